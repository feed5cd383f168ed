// The module loader of both engines: native modules by name, source modules by path with one
// cache per program. The engine only runs the parsed program (ModuleRunner).
#include <string>

#include "ast/ast.h"
#include "eval/errors.h"
#include "eval/runtime.h"
#include "parser/parser.h"
#include "platform/file.h"
#include "platform/path.h"
#include "util/utf8.h"

namespace roriv::eval {

using object::ModuleCache;
using object::Value;

namespace {

// Marks `abs` as loading and points the base directory at the module's own directory for the
// life of the scope; both are restored on every way out.
class LoadingScope {
 public:
  LoadingScope(ModuleCache& cache, const std::string& abs)
      : cache_(cache), abs_(abs), saved_base_(cache.base_dir) {
    cache_.loading[abs_] = true;
    cache_.base_dir = platform::DirPath(abs_);
  }
  ~LoadingScope() {
    cache_.base_dir = std::move(saved_base_);
    cache_.loading.erase(abs_);
  }
  LoadingScope(const LoadingScope&) = delete;
  LoadingScope& operator=(const LoadingScope&) = delete;

 private:
  ModuleCache& cache_;
  const std::string& abs_;
  std::string saved_base_;
};

}  // namespace

Value LoadModule(ModuleCache& cache, std::string_view path, int line, const ModuleRunner& run) {
  Value native = NativeModule(path);
  if (native.IsError()) return errorfAt(line, "%s", native.As<object::Error>()->message.c_str());
  if (!native.IsNull()) return native;

  std::string quoted = util::Quote(path);
  // An absolute path names its file wherever the importer lives.
  std::string abs = platform::AbsPath(
      platform::IsAbsPath(path) ? std::string(path) : platform::JoinPath(cache.base_dir, path));
  if (auto it = cache.loaded.find(abs); it != cache.loaded.end()) return it->second;
  if (cache.loading.count(abs) != 0) return errorfAt(line, "circular import: %s", quoted.c_str());

  std::string text;
  if (auto err = platform::ReadFile(abs, &text)) {
    return errorfAt(line, "cannot import %s: %s", quoted.c_str(), err->c_str());
  }
  parser::ParseResult parsed = parser::Parse(text);
  if (!parsed.errors.empty()) {
    std::string joined;
    for (const std::string& e : parsed.errors) {
      if (!joined.empty()) joined += "; ";
      joined += e;
    }
    return errorfAt(line, "import %s: parse error: %s", quoted.c_str(), joined.c_str());
  }

  // Hold the cache: the module's own code could otherwise drop the last reference to it.
  Value cache_ref(&cache);
  ModuleMembers members;
  Value result;
  {
    LoadingScope loading(cache, abs);
    result = run(std::move(parsed.program), &members);
  }
  if (result.IsError()) {
    return errorfAt(line, "import %s: %s", quoted.c_str(),
                    result.As<object::Error>()->message.c_str());
  }
  Value mv = object::New<object::Module>(std::string(ast::ModuleNameOf(path)), abs);
  auto* m = mv.As<object::Module>();
  m->members = std::move(members);
  m->SortMembers();
  cache.loaded[abs] = mv;
  return mv;
}

}  // namespace roriv::eval
