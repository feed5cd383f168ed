#include "modules/registry.h"

namespace roriv::modules {

void RegisterAllModules() {
  static bool done = false;
  if (done) return;
  done = true;
  // One call per module, e.g. RegisterFs(); (each module's file declares its function in
  // registry.h).
}

}  // namespace roriv::modules
