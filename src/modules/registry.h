// Registration of the native modules in the evaluator's registry.
#pragma once

namespace roriv::modules {

// Registers every native module's constructor (fs, math, os, json, time, re, http, proc, net,
// in that order). Call once at start-up, before any script runs; calling it again is harmless.
// Each module's file adds one line here when it lands.
void RegisterAllModules();

}  // namespace roriv::modules
