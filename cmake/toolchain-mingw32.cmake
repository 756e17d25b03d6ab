# Cross-compiling for 32-bit Windows with Debian's mingw-w64 (i686-w64-mingw32).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake ...
# The posix thread model is preferred (full std::thread and std::mutex); the
# win32 one is taken when only it is installed. libgcc, libstdc++ and
# winpthread are linked statically, so the .exe needs no mingw DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(MINGW32_TRIPLE i686-w64-mingw32)

find_program(MINGW32_CXX NAMES ${MINGW32_TRIPLE}-g++-posix ${MINGW32_TRIPLE}-g++-win32 ${MINGW32_TRIPLE}-g++)
find_program(MINGW32_CC NAMES ${MINGW32_TRIPLE}-gcc-posix ${MINGW32_TRIPLE}-gcc-win32 ${MINGW32_TRIPLE}-gcc)
find_program(MINGW32_WINDRES NAMES ${MINGW32_TRIPLE}-windres)
if(NOT MINGW32_CXX)
  message(FATAL_ERROR "${MINGW32_TRIPLE}-g++ not found: apt-get install g++-mingw-w64-i686")
endif()

set(CMAKE_CXX_COMPILER ${MINGW32_CXX})
if(MINGW32_CC)
  set(CMAKE_C_COMPILER ${MINGW32_CC})
endif()
if(MINGW32_WINDRES)
  set(CMAKE_RC_COMPILER ${MINGW32_WINDRES})
endif()

# Headers and libraries come from the mingw sysroot only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW32_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
