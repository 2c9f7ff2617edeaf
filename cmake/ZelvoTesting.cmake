# zelvo_add_test(<name> LABEL <unit|integration|e2e> SOURCES ... LIBS ...)
# One gtest executable; its cases are discovered and labelled for ctest -L.
function(zelvo_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
endfunction()

# zelvo_require_targets(<target>...)
# A suite that needs targets this build did not define fails the configure step, naming them:
# a suite never drops out of the run unnoticed. Parts a build leaves out on purpose
# (ZELVO_BUILD_UI=OFF) are skipped in tests/CMakeLists.txt before their folder is read.
function(zelvo_require_targets)
  set(missing)
  foreach(target ${ARGN})
    if(NOT TARGET ${target})
      list(APPEND missing ${target})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing)
    message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR} needs ${missing}, which this build does not define")
  endif()
endfunction()
