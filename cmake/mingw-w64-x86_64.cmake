# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads).
# The libraries Debian ships no mingw build of come from the dependency cache that
# scripts/windows-deps fills; pass its folder as TOVRA_WIN_DEPS. Test programs run
# under Wine through scripts/wine-run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOVRA_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TOVRA_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOVRA_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TOVRA_TRIPLE}-windres)

# Try-compile projects see these too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOVRA_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${TOVRA_TRIPLE})
if(TOVRA_WIN_DEPS)
  file(GLOB _tovra_dep_prefixes LIST_DIRECTORIES true "${TOVRA_WIN_DEPS}/*")
  list(APPEND CMAKE_FIND_ROOT_PATH ${_tovra_dep_prefixes})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs link the C and C++ runtimes and winpthread in, so that they need no DLL
# beside them, under Wine or on the shop PC.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

get_filename_component(_tovra_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_tovra_root}/scripts/wine-run")
set(ZLIB_USE_STATIC_LIBS ON)

# The window's Qt (in the dependency cache) runs Debian's own Qt tools of the same
# version (moc, rcc) on the build machine.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
