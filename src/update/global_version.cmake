# Writes global_version.cpp with the informational version major.minor.patch.build-branch+shortcommit.
# Run at every build (not only at configure time) so that a new commit or branch shows up
# without reconfiguring; configure_file leaves the file untouched when nothing changed.
# Inputs: SOURCE_DIR, TEMPLATE, OUTPUT, VERSION_PREFIX (major.minor.patch.build).
find_package(Git QUIET)
set(ZELVO_GIT_BRANCH "unknown")
set(ZELVO_GIT_COMMIT "0000000")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --abbrev-ref HEAD WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE _branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rb)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short HEAD WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE _commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc)
  if(_rb EQUAL 0 AND _branch)
    set(ZELVO_GIT_BRANCH "${_branch}")
  endif()
  if(_rc EQUAL 0 AND _commit)
    set(ZELVO_GIT_COMMIT "${_commit}")
  endif()
endif()
# A branch name may hold characters that would end the C++ string literal ("), so only
# letters, digits and . _ / - pass; anything else becomes '-'.
string(REGEX REPLACE "[^A-Za-z0-9._/-]" "-" ZELVO_GIT_BRANCH "${ZELVO_GIT_BRANCH}")
string(REGEX REPLACE "^.*\\." "" ZELVO_VERSION_BUILD "${VERSION_PREFIX}")
set(ZELVO_INFORMATIONAL_VERSION "${VERSION_PREFIX}-${ZELVO_GIT_BRANCH}+${ZELVO_GIT_COMMIT}")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
