# Cross-compiling for 32-bit Windows with Debian's mingw-w64 (i686-w64-mingw32).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake ...
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MINGW_TRIPLE i686-w64-mingw32)
set(MINGW_PACKAGE g++-mingw-w64-i686-win32)
set(MINGW_THREAD_MODELS win32)
# The oldest Windows it claims are 98 SE and NT 4.0 (4.0): the loader refuses
# a program whose subsystem version is newer than the system, and the 9x
# family loads 4.x only (scripts/check_pe_imports.py holds the build to it).
set(MINGW_WINDOWS_VERSION 4.0)
include(${CMAKE_CURRENT_LIST_DIR}/mingw_common.cmake)
