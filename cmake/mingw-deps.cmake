# Libraries of the Windows cross build. Debian packages no mingw builds of spdlog, fmt or
# nlohmann-json, so their Debian headers are used in header-only form through targets of the
# usual names; only those three folders are exposed, never the host's /usr/include itself.
# GoogleTest is built from Debian's source package with the cross compiler; the compiled
# libraries come from scripts/build-win-deps (cmake/win-deps.cmake).
set(_zelvo_host_headers ${CMAKE_BINARY_DIR}/host-headers)
foreach(_lib spdlog fmt nlohmann)
  if(NOT EXISTS /usr/include/${_lib})
    message(FATAL_ERROR "/usr/include/${_lib} is missing: run scripts/install-deps")
  endif()
  file(MAKE_DIRECTORY ${_zelvo_host_headers})
  file(CREATE_LINK /usr/include/${_lib} ${_zelvo_host_headers}/${_lib} SYMBOLIC)
endforeach()

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt INTERFACE ${_zelvo_host_headers})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

# Without SPDLOG_COMPILED_LIB spdlog is header-only; Debian's tweakme.h selects external fmt.
add_library(spdlog::spdlog INTERFACE IMPORTED)
target_link_libraries(spdlog::spdlog INTERFACE fmt::fmt)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${_zelvo_host_headers})

include(${CMAKE_CURRENT_LIST_DIR}/win-deps.cmake)

if(ZELVO_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
