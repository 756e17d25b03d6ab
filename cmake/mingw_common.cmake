# The part of the mingw-w64 toolchain files that 32 and 64 bits share. The
# including file sets CMAKE_SYSTEM_PROCESSOR, MINGW_TRIPLE (the compiler's
# target triple) and MINGW_PACKAGE (the Debian package that provides it).
#
# The posix thread model is preferred (full std::thread and std::mutex); the
# win32 one is taken when only it is installed. libgcc, libstdc++ and
# winpthread are linked statically, so the .exe needs no mingw DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)

find_program(MINGW_CXX NAMES ${MINGW_TRIPLE}-g++-posix ${MINGW_TRIPLE}-g++-win32 ${MINGW_TRIPLE}-g++)
find_program(MINGW_CC NAMES ${MINGW_TRIPLE}-gcc-posix ${MINGW_TRIPLE}-gcc-win32 ${MINGW_TRIPLE}-gcc)
find_program(MINGW_WINDRES NAMES ${MINGW_TRIPLE}-windres)
if(NOT MINGW_CXX)
  message(FATAL_ERROR "${MINGW_TRIPLE}-g++ not found: apt-get install ${MINGW_PACKAGE}")
endif()

set(CMAKE_CXX_COMPILER ${MINGW_CXX})
if(MINGW_CC)
  set(CMAKE_C_COMPILER ${MINGW_CC})
endif()
if(MINGW_WINDRES)
  set(CMAKE_RC_COMPILER ${MINGW_WINDRES})
endif()

# Headers and libraries come from the mingw sysroot only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
