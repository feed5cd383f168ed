// import in the tree-walker: the shared loader, running a source module in a fresh
// environment under the built-ins.
#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/internal.h"

namespace roriv::eval {

using object::Environment;
using object::Value;

Value evalImport(const ast::ImportStatement* node, Environment* env) {
  object::ModuleCache* cache = env->Modules();
  if (cache == nullptr) return errorfAt(node->line, "imports are not available here");
  Value root(env->Root());
  auto run = [&root](std::unique_ptr<ast::Program> program, ModuleMembers* members) {
    // Kept for the rest of the process: the module's functions point into the tree.
    const ast::Program* kept = program.release();
    Value module_env = object::New<Environment>(root);
    Value result = evalProgram(*kept, module_env.As<Environment>());
    if (result.IsError()) return result;
    *members = module_env.As<Environment>()->Snapshot();
    return Value();
  };
  Value m = LoadModule(*cache, node->path, node->line, run);
  if (m.IsError()) return m;
  env->Set(util::Intern(node->Bind()), std::move(m));
  return Value();
}

}  // namespace roriv::eval
