# The part of the mingw-w64 toolchain files that 32 and 64 bits share. The
# including file sets CMAKE_SYSTEM_PROCESSOR, MINGW_TRIPLE (the compiler's
# target triple) and MINGW_PACKAGE (the Debian package that provides it).
#
# The posix thread model is preferred (full std::thread and std::mutex); the
# win32 one is taken when only it is installed. libgcc, libstdc++ and
# winpthread are linked statically, so the .exe needs no mingw DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)

set(_cxx_names)
set(_cc_names)
foreach(_model ${MINGW_THREAD_MODELS})
  list(APPEND _cxx_names ${MINGW_TRIPLE}-g++-${_model})
  list(APPEND _cc_names ${MINGW_TRIPLE}-gcc-${_model})
endforeach()
find_program(MINGW_CXX NAMES ${_cxx_names})
find_program(MINGW_CC NAMES ${_cc_names})
find_program(MINGW_WINDRES NAMES ${MINGW_TRIPLE}-windres)
if(NOT MINGW_CXX)
  message(FATAL_ERROR "${_cxx_names} not found: apt-get install ${MINGW_PACKAGE}")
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

# The oldest Windows the build claims (MINGW_WINDOWS_VERSION, e.g. 5.1 for
# XP): the headers show only what that Windows has, and the PE header names
# it, so that an older loader refuses the program with its own message
# instead of failing on a missing function.
if(MINGW_WINDOWS_VERSION)
  string(REPLACE "." ";" _version "${MINGW_WINDOWS_VERSION}")
  list(GET _version 0 _major)
  list(GET _version 1 _minor)
  math(EXPR _winnt "${_major} * 256 + ${_minor}" OUTPUT_FORMAT HEXADECIMAL)
  set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=${_winnt} -DWINVER=${_winnt}")
  set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=${_winnt} -DWINVER=${_winnt}")
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT
    " -Wl,--major-os-version,${_major},--minor-os-version,${_minor}"
    " -Wl,--major-subsystem-version,${_major},--minor-subsystem-version,${_minor}")
endif()
