# Fails when PROGRAM imports a DLL that is not part of Windows, such as a compiler runtime or a
# library that was meant to be linked statically. Lists the imports either way.
#   cmake -DOBJDUMP=<objdump> -DPROGRAM=<exe> -P check_system_imports.cmake
cmake_minimum_required(VERSION 3.25)
set(system_dlls advapi32 bcrypt crypt32 d2d1 dwrite gdi32 iphlpapi kernel32 msvcrt normaliz ole32 oleaut32
    secur32 shell32 shlwapi user32 userenv version winhttp winmm ws2_32)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
set(foreign)
foreach(line IN LISTS imports)
  string(REGEX REPLACE "DLL Name: (.+)\\.[dD][lL][lL]$" "\\1" name "${line}")
  string(TOLOWER "${name}" name)
  message(STATUS "${line}")
  if(NOT name IN_LIST system_dlls AND NOT name MATCHES "^api-ms-win-")
    list(APPEND foreign ${name})
  endif()
endforeach()
if(NOT imports)
  message(FATAL_ERROR "no imports found in ${PROGRAM}")
elseif(foreign)
  message(FATAL_ERROR "${PROGRAM} imports DLLs that Windows does not ship: ${foreign}")
endif()
