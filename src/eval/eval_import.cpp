// import: source modules with a per-program cache, and the native modules by name.
#include <algorithm>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/internal.h"
#include "eval/native.h"
#include "eval/source.h"
#include "platform/file.h"
#include "platform/path.h"
#include "util/utf8.h"

namespace roriv::eval {

using object::Environment;
using object::ModuleCache;
using object::Value;

std::string moduleName(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  std::string_view base = cut == std::string_view::npos ? path : path.substr(cut + 1);
  constexpr std::string_view kExt = ".roriv";
  if (base.size() >= kExt.size() && base.substr(base.size() - kExt.size()) == kExt) {
    base.remove_suffix(kExt.size());
  }
  return std::string(base);
}

namespace {

Value loadModule(ModuleCache* cache, std::string_view path, int line, Environment* root) {
  Value native = NativeModule(path);
  if (!native.IsNull()) return native;

  std::string quoted = util::Quote(path);
  // An absolute path names its file wherever the importer lives.
  std::string abs = platform::AbsPath(
      platform::IsAbsPath(path) ? std::string(path) : platform::JoinPath(cache->base_dir, path));
  if (auto it = cache->loaded.find(abs); it != cache->loaded.end()) return it->second;
  if (cache->loading.count(abs) != 0) return errorfAt(line, "circular import: %s", quoted.c_str());

  std::string text;
  if (auto err = platform::ReadFile(abs, &text)) {
    return errorfAt(line, "cannot import %s: %s", quoted.c_str(), err->c_str());
  }
  ParsedSource parsed = ParseSource(std::move(text));
  if (!parsed.errors.empty()) {
    std::string joined;
    for (const std::string& e : parsed.errors) {
      if (!joined.empty()) joined += "; ";
      joined += e;
    }
    return errorfAt(line, "import %s: parse error: %s", quoted.c_str(), joined.c_str());
  }

  cache->loading[abs] = true;
  std::string saved_base = cache->base_dir;
  cache->base_dir = platform::DirPath(abs);
  Value module_env = object::New<Environment>(Value(root));
  Value result = evalProgram(*parsed.program, module_env.As<Environment>());
  // The cache may have been replaced meanwhile only if the program's environments were
  // dropped, which cannot happen while this import runs; restore what was saved.
  cache->base_dir = std::move(saved_base);
  cache->loading.erase(abs);

  if (result.IsError()) {
    return errorfAt(line, "import %s: %s", quoted.c_str(),
                    result.As<object::Error>()->message.c_str());
  }
  Value mv = object::New<object::Module>(moduleName(path), abs);
  auto* m = mv.As<object::Module>();
  m->members = module_env.As<Environment>()->Snapshot();
  std::sort(m->members.begin(), m->members.end(),
            [](const auto& a, const auto& b) { return a.first->id < b.first->id; });
  cache->loaded[abs] = mv;
  return mv;
}

}  // namespace

Value evalImport(const ast::ImportStatement* node, Environment* env) {
  ModuleCache* cache = env->Modules();
  if (cache == nullptr) return errorfAt(node->line, "imports are not available here");
  Value m = loadModule(cache, node->path, node->line, env->Root());
  if (m.IsError()) return m;
  env->Set(util::Intern(node->Bind()), std::move(m));
  return Value();
}

}  // namespace roriv::eval
