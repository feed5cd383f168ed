# The libraries that the Windows build compiles from source: Debian packages RE2, utf8proc and
# libcurl for Linux only. Each is pinned by its upstream repository and commit; when a copy of
# those sources sits in ../shared/vendor (beside the project's folder), the build takes it from
# there and downloads nothing. They are built inside the build folder with the program, so a
# second build only relinks what changed.
include(FetchContent)

set(RORIV_VENDOR_DIR "${CMAKE_SOURCE_DIR}/../shared/vendor"
    CACHE PATH "Folder with upstream copies of the Windows build's libraries (used when present)")

function(roriv_dependency name folder repository commit)
  string(TOUPPER "${name}" upper)
  if(EXISTS "${RORIV_VENDOR_DIR}/${folder}/CMakeLists.txt"
     AND NOT DEFINED FETCHCONTENT_SOURCE_DIR_${upper})
    get_filename_component(dir "${RORIV_VENDOR_DIR}/${folder}" ABSOLUTE)
    set(FETCHCONTENT_SOURCE_DIR_${upper} "${dir}" CACHE PATH "Sources of ${name}")
  endif()
  FetchContent_Declare(${name} GIT_REPOSITORY ${repository} GIT_TAG ${commit} GIT_SHALLOW FALSE)
  FetchContent_GetProperties(${name})
  if(NOT ${name}_POPULATED)
    FetchContent_Populate(${name})
  endif()
  set(${name}_SOURCE_DIR "${${name}_SOURCE_DIR}" PARENT_SCOPE)
  set(${name}_BINARY_DIR "${${name}_BINARY_DIR}" PARENT_SCOPE)
endfunction()

roriv_dependency(absl abseil-cpp https://github.com/abseil/abseil-cpp.git
                 926f1d05a4f85663e4ca057f70f1a7f0a7d6b762)
roriv_dependency(re2 re2 https://github.com/google/re2.git
                 972a15cedd008d846f1a39b2e88ce48d7f166cbd)
roriv_dependency(utf8proc utf8proc https://github.com/JuliaStrings/utf8proc.git
                 26dbf597ffa8167ef5edcc7f2da905500a5aa3c2)
roriv_dependency(curl curl https://github.com/curl/curl.git
                 5c61e168698a72b87437d58ed728bcdea6d5db42)

# Static libraries, no tests, nothing installed; only the targets the program links are built
# (EXCLUDE_FROM_ALL).
set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(BUILD_TESTING OFF CACHE BOOL "" FORCE)

set(ABSL_PROPAGATE_CXX_STD ON CACHE BOOL "" FORCE)
set(ABSL_BUILD_TESTING OFF CACHE BOOL "" FORCE)
set(ABSL_ENABLE_INSTALL OFF CACHE BOOL "" FORCE)
add_subdirectory(${absl_SOURCE_DIR} ${absl_BINARY_DIR} EXCLUDE_FROM_ALL SYSTEM)

set(RE2_INSTALL OFF CACHE BOOL "" FORCE)
set(RE2_BUILD_TESTING OFF CACHE BOOL "" FORCE)
add_subdirectory(${re2_SOURCE_DIR} ${re2_BINARY_DIR} EXCLUDE_FROM_ALL SYSTEM)

set(UTF8PROC_INSTALL OFF CACHE BOOL "" FORCE)
add_subdirectory(${utf8proc_SOURCE_DIR} ${utf8proc_BINARY_DIR} EXCLUDE_FROM_ALL SYSTEM)

# libcurl with TLS through Windows' own Schannel and no optional libraries.
# The program asks it for HTTP and HTTPS only. Nothing is looked up with pkg-config, which
# would find the build machine's Linux libraries. gzip answers are decoded with zlib (Debian's
# libz-mingw-w64-dev), linked from its static archive.
set(ZLIB_USE_STATIC_LIBS ON)
foreach(off BUILD_CURL_EXE BUILD_LIBCURL_DOCS BUILD_MISC_DOCS ENABLE_CURL_MANUAL BUILD_EXAMPLES
            CURL_USE_LIBPSL CURL_USE_LIBSSH2 CURL_USE_LIBSSH USE_LIBIDN2 USE_NGHTTP2
            CURL_BROTLI CURL_ZSTD CURL_USE_OPENSSL CURL_USE_GSSAPI CURL_ENABLE_EXPORT_TARGET
            CURL_USE_PKGCONFIG CURL_WERROR)
  set(${off} OFF CACHE BOOL "" FORCE)
endforeach()
foreach(on CURL_USE_SCHANNEL BUILD_STATIC_LIBS CURL_DISABLE_INSTALL HTTP_ONLY CURL_DISABLE_LDAP CURL_ZLIB)
  set(${on} ON CACHE BOOL "" FORCE)
endforeach()
add_subdirectory(${curl_SOURCE_DIR} ${curl_BINARY_DIR} EXCLUDE_FROM_ALL SYSTEM)

# Boost (Asio, Beast) and nlohmann/json are header-only: the build machine's Debian packages
# serve the cross build as well. Only their folders are put on the include path (a folder of
# links), never /usr/include as a whole, whose C library headers are Linux's.
set(RORIV_HOST_HEADERS "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${RORIV_HOST_HEADERS}")
foreach(dir boost nlohmann)
  if(NOT EXISTS "/usr/include/${dir}")
    message(FATAL_ERROR "/usr/include/${dir} is missing (run scripts/install-deps)")
  endif()
  if(NOT EXISTS "${RORIV_HOST_HEADERS}/${dir}")
    file(CREATE_LINK "/usr/include/${dir}" "${RORIV_HOST_HEADERS}/${dir}" SYMBOLIC)
  endif()
endforeach()

# GoogleTest for the unit tests, from the sources that Debian's libgtest-dev ships.
if(RORIV_TESTS AND EXISTS /usr/src/googletest/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
