# The Windows program's resources: the application manifest and the version information,
# compiled by windres as UTF-8. The informational version is regenerated at every build, as
# the engine's is (src/update/global_version.cmake).
set(ZELVO_MANIFEST_FILE ${CMAKE_CURRENT_LIST_DIR}/ZelvoChat_Setup.manifest)
set(ZELVO_VERSION_INFO_H ${CMAKE_CURRENT_BINARY_DIR}/win/version_info.h)
set(ZELVO_PROGRAM_RC ${CMAKE_CURRENT_BINARY_DIR}/win/program.rc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/program.rc.in ${ZELVO_PROGRAM_RC} @ONLY)
set(_version_info_args
  -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
  -DTEMPLATE=${CMAKE_CURRENT_LIST_DIR}/version_info.h.in
  -DOUTPUT=${ZELVO_VERSION_INFO_H}
  -DVERSION_PREFIX=${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${ZELVO_BUILD_NUMBER})
execute_process(COMMAND ${CMAKE_COMMAND} ${_version_info_args} -P ${PROJECT_SOURCE_DIR}/src/update/global_version.cmake)
add_custom_target(zelvo_version_info
  COMMAND ${CMAKE_COMMAND} ${_version_info_args} -P ${PROJECT_SOURCE_DIR}/src/update/global_version.cmake
  BYPRODUCTS ${ZELVO_VERSION_INFO_H}
  VERBATIM)
set_source_files_properties(${ZELVO_PROGRAM_RC} PROPERTIES OBJECT_DEPENDS "${ZELVO_MANIFEST_FILE};${ZELVO_VERSION_INFO_H}")

# A GUI program (no console window) with the resources above.
function(zelvo_add_program_resources target)
  target_sources(${target} PRIVATE ${ZELVO_PROGRAM_RC})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:RC>:-c65001>)
  set_property(TARGET ${target} APPEND PROPERTY INCLUDE_DIRECTORIES ${CMAKE_CURRENT_BINARY_DIR}/win)
  add_dependencies(${target} zelvo_version_info)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
endfunction()
