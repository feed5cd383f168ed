/*
 * Prepares the process, registers the native modules, runs the command-line front end on the
 * standard streams and exits with its status.
 */
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "modules/registry.h"
#include "object/gc.h"
#include "platform/allocator.h"
#include "platform/fdio.h"
#include "platform/system.h"
#include "repl/cli.h"

int main(int argc, char** argv) {
  roriv::platform::TuneAllocator();
  roriv::platform::OpenMissingStandardDescriptors();
  roriv::platform::IgnoreBrokenPipeSignal();
  std::ios::sync_with_stdio(false);
  roriv::modules::RegisterAllModules();
  std::vector<std::string> args = roriv::platform::ProgramArguments(argc, argv);
  int status = roriv::repl::run(args, std::cin, std::cout, std::cerr);
  std::cout.flush();
  roriv::object::ReportGcStatsAtExit(stderr);
  std::cerr.flush();
  std::fflush(nullptr);
  // std::_Exit skips static destructors and atexit handlers, so every stream is flushed above
  // first or its buffered output would be lost.
  std::_Exit(status);
}
