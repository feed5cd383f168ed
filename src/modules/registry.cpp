#include "modules/registry.h"

#include "eval/native.h"
#include "modules/fs.h"
#include "modules/http_module.h"
#include "modules/json.h"
#include "modules/math_module.h"
#include "modules/net_module.h"
#include "modules/os.h"
#include "modules/proc.h"
#include "modules/re_module.h"
#include "modules/time_module.h"

namespace roriv::modules {

void RegisterAllModules() {
  static bool done = false;
  if (done) return;
  done = true;
  // In the order of the registry's table; a module's line is added when its file lands.
  eval::RegisterNativeModule("fs", NewFsModule);
  eval::RegisterNativeModule("math", NewMathModule);
  eval::RegisterNativeModule("os", NewOsModule);
  eval::RegisterNativeModule("json", NewJsonModule);
  eval::RegisterNativeModule("time", NewTimeModule);
  eval::RegisterNativeModule("re", NewReModule);
  eval::RegisterNativeModule("http", NewHttpModule);
  eval::RegisterNativeModule("proc", NewProcModule);
  eval::RegisterNativeModule("net", NewNetModule);
}

}  // namespace roriv::modules
