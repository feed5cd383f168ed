// The fs module: files and directories.
#pragma once

#include "object/value.h"

namespace roriv::modules {

// Builds the module (members read, write, append, read_lines, write_lines, exists, size,
// remove, rename, mkdir, list_dir, is_dir, cwd).
object::Value NewFsModule();

}  // namespace roriv::modules
