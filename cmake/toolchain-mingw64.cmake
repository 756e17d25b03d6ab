# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (x86_64-w64-mingw32).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake ...
# The program ships as a 32-bit build (toolchain-mingw32.cmake); this 64-bit
# build of the same code exists so that it can be run under wine64 on hosts
# that cannot execute 32-bit programs (scripts/windows_check.sh).
# The posix thread model is preferred (full std::thread and std::mutex); the
# win32 one is taken when only it is installed. libgcc, libstdc++ and
# winpthread are linked statically, so the .exe needs no mingw DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW64_TRIPLE x86_64-w64-mingw32)

find_program(MINGW64_CXX NAMES ${MINGW64_TRIPLE}-g++-posix ${MINGW64_TRIPLE}-g++-win32 ${MINGW64_TRIPLE}-g++)
find_program(MINGW64_CC NAMES ${MINGW64_TRIPLE}-gcc-posix ${MINGW64_TRIPLE}-gcc-win32 ${MINGW64_TRIPLE}-gcc)
find_program(MINGW64_WINDRES NAMES ${MINGW64_TRIPLE}-windres)
if(NOT MINGW64_CXX)
  message(FATAL_ERROR "${MINGW64_TRIPLE}-g++ not found: apt-get install g++-mingw-w64-x86-64")
endif()

set(CMAKE_CXX_COMPILER ${MINGW64_CXX})
if(MINGW64_CC)
  set(CMAKE_C_COMPILER ${MINGW64_CC})
endif()
if(MINGW64_WINDRES)
  set(CMAKE_RC_COMPILER ${MINGW64_WINDRES})
endif()

# Headers and libraries come from the mingw sysroot only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW64_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
