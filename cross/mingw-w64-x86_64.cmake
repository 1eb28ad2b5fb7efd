# CMake toolchain for the Windows x86_64 build, cross-compiled on Debian with mingw-w64.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cross/mingw-w64-x86_64.cmake -DTESSALINE_WIN_DEPS=<prefix> ...
#
# <prefix> holds the Windows builds of Tcl/Tk, expat, minizip, libxlsxwriter and GoogleTest made by
# cross/deps.sh. The "-posix" compilers are used because the "-win32" ones have no std::thread.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TESSALINE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TESSALINE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSALINE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSALINE_MINGW_TRIPLET}-windres)

# The prefix of the Windows dependencies; try_compile projects see it through the environment.
if(TESSALINE_WIN_DEPS)
  set(ENV{TESSALINE_WIN_DEPS} "${TESSALINE_WIN_DEPS}")
else()
  set(TESSALINE_WIN_DEPS "$ENV{TESSALINE_WIN_DEPS}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${TESSALINE_MINGW_TRIPLET})
if(TESSALINE_WIN_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${TESSALINE_WIN_DEPS}")
  # pkg-config looks only at the Windows prefix, never at the host's .pc files.
  set(ENV{PKG_CONFIG_LIBDIR} "${TESSALINE_WIN_DEPS}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained exe: the C and C++ runtimes, winpthread and zlib linked in statically.
# Only Tcl and Tk (and the zlib1.dll that Tcl uses) stay DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test and tool executables run under wine (cross/wine-run.sh sets up the environment), with the
# Tcl/Tk DLLs of the prefix on the DLL search path.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
if(TESSALINE_WIN_DEPS)
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR "--dll-path=${TESSALINE_WIN_DEPS}/bin")
endif()
