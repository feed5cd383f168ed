// The os module: script arguments, environment variables, the platform's name, the clock.
#pragma once

#include "object/value.h"

namespace roriv::modules {

// Builds the module (members args, env, setenv, platform, time).
object::Value NewOsModule();

}  // namespace roriv::modules
