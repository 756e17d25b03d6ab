# The build's version: the project's version, and from a git checkout the
# commit it was built from, so that two builds of different commits can be
# told apart ("0.1.0+g26c6aa5"); from a source tarball without git, the
# project's version alone ("0.1.0"). PELKO_BUILD_VERSION given on the
# command line wins (a packager's own build name).
#
# Sets PELKO_BUILD_VERSION (the text of --version, the version strings of the
# Windows resources and the setup's entry in the installed programs) and
# PELKO_BUILD_NUMBER (the fourth field of the Windows version resource: the
# number of commits up to the one built, at most 65535; 0 without git).
#
# The commit is read when CMake configures; CMake configures again when
# HEAD or the branch it names moves (a commit, a checkout), so that a build
# never names a commit it was not built from. Changes not yet committed are
# not named.
set(PELKO_BUILD_NUMBER 0)
if(NOT PELKO_BUILD_VERSION)
  set(_pelko_version ${PROJECT_VERSION})
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE _pelko_commit
      RESULT_VARIABLE _pelko_git_result OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_pelko_git_result EQUAL 0 AND _pelko_commit)
      set(_pelko_version "${PROJECT_VERSION}+g${_pelko_commit}")
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE _pelko_count
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(_pelko_count MATCHES "^[0-9]+$")
        if(_pelko_count GREATER 65535)
          set(_pelko_count 65535)
        endif()
        set(PELKO_BUILD_NUMBER ${_pelko_count})
      endif()
      # Configure again when HEAD moves: HEAD itself (a checkout) and the
      # file of the branch it names, or the packed refs (a commit).
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE _pelko_git_dir
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-common-dir
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE _pelko_common_dir
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      execute_process(COMMAND ${GIT_EXECUTABLE} symbolic-ref -q HEAD
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE _pelko_branch
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      foreach(_pelko_file ${_pelko_git_dir}/HEAD ${_pelko_common_dir}/${_pelko_branch} ${_pelko_common_dir}/packed-refs)
        if(_pelko_branch OR NOT _pelko_file MATCHES "/$")
          if(EXISTS ${_pelko_file} AND NOT IS_DIRECTORY ${_pelko_file})
            set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_pelko_file})
          endif()
        endif()
      endforeach()
    endif()
  endif()
  set(PELKO_BUILD_VERSION ${_pelko_version})
endif()
# Kept in the cache for the packaging scripts (scripts/package_windows.sh).
set(PELKO_BUILD_VERSION_USED ${PELKO_BUILD_VERSION} CACHE INTERNAL "the version this tree was configured with")
set(PELKO_BUILD_NUMBER_USED ${PELKO_BUILD_NUMBER} CACHE INTERNAL "the fourth field of the Windows version resource")
message(STATUS "Build version: ${PELKO_BUILD_VERSION} (build number ${PELKO_BUILD_NUMBER})")
