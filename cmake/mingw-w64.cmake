# Cross-build of the portable code for Windows with Debian's mingw-w64 compiler (posix
# threads). Only mingw's own headers and libraries are searched, never this machine's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/x86_64-w64-mingw32/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
# The libraries Debian has no mingw-w64 build of (RE2, brotli, libpng), built from Debian's
# sources by scripts/windows-libraries into this prefix. The compiler checks read this file
# again in the same process, so they are handed the prefix too, or they would reset the search.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ONDRA_WINDOWS_LIBRARIES)
if(ONDRA_WINDOWS_LIBRARIES)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ONDRA_WINDOWS_LIBRARIES})
  set(ENV{PKG_CONFIG_LIBDIR} "${ONDRA_WINDOWS_LIBRARIES}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
endif()
# zlib from Debian's libz-mingw-w64-dev, linked in whole: no zlib1.dll to find under Wine.
set(ZLIB_LIBRARY /usr/x86_64-w64-mingw32/lib/libz.a)
set(ZLIB_INCLUDE_DIR /usr/x86_64-w64-mingw32/include)

# Header-only libraries taken from Debian's packages: each is reached through a folder of
# its own in the build tree, so their neighbours in /usr/include stay out of sight.
set(ONDRA_HEADER_ONLY_JSON /usr/include/nlohmann)
# GoogleTest built from Debian's sources with this compiler.
set(ONDRA_GOOGLETEST_SOURCE /usr/src/googletest)

# Tests run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
# One self-contained executable per test: no mingw DLLs to find under Wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
