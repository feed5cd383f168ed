// The registry of native modules (fs, math, os, ...), shared by both engines.
//
// The modules live in src/modules/, above this folder, so they register themselves: each
// module's source file provides a registration function that calls RegisterNativeModule, and
// src/modules/registry.cpp's RegisterAllModules() calls them all. The command line calls
// RegisterAllModules() once at start-up, before any script runs (a static library drops
// self-registering objects that nothing refers to, so registration is an explicit call).
// Registration happens before any thread runs script code and never afterwards, so the
// constructor table needs no lock; the table of built modules is used under the interpreter
// lock only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "eval/runtime.h"
#include "object/function.h"

namespace roriv::eval {

// Builds a module: a Module value whose name and path are the module's name and whose members
// are its functions and values, or an Error when the module cannot work here (the import
// fails with its message).
using NativeModuleConstructor = std::function<object::Value()>;

// Adds (or replaces) the constructor for `name`. Call before any script runs.
void RegisterNativeModule(std::string name, NativeModuleConstructor constructor);

// Makes a module value with the given name (as both name and path) and members, for
// constructors. NativeModule (eval/runtime.h) builds and hands out the modules.
object::Value MakeNativeModule(std::string_view name,
                               std::vector<std::pair<std::string, object::Value>> members);

}  // namespace roriv::eval
