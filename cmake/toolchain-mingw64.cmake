# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (x86_64-w64-mingw32).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake ...
# The program ships as a 32-bit build (toolchain-mingw32.cmake); this 64-bit
# build of the same code exists so that it can be run under wine64 on hosts
# that cannot execute 32-bit programs (scripts/windows_check.sh).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLE x86_64-w64-mingw32)
set(MINGW_PACKAGE g++-mingw-w64-x86-64)
set(MINGW_THREAD_MODELS posix win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw_common.cmake)
