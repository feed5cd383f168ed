# Cross-builds the 64-bit Windows program with MinGW-w64 (Debian's g++-mingw-w64-x86-64-posix,
# the variant with POSIX threads, which std::thread and std::mutex need).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RORIV_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RORIV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RORIV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${RORIV_MINGW_PREFIX}-windres)

# Libraries and headers come from the cross compiler's own tree (and from the sources the
# build adds); programs run during the build are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${RORIV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One executable that needs only the DLLs every Windows has: the C++ and thread run-times are
# linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
