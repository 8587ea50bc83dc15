# Checks that a Windows build of the extension exports mexFunction and
# imports from nothing but the system, the C runtime and MATLAB's libraries:
# MATLAB finds no MinGW runtime DLL beside it.
# cmake -DOBJDUMP=... -DMODULE=... -P check_imports.cmake
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${MODULE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
set(imported)
foreach(line IN LISTS lines)
  string(REPLACE "DLL Name: " "" name "${line}")
  string(TOLOWER "${name}" name)
  list(APPEND imported ${name})
endforeach()
list(SORT imported)
set(expected kernel32.dll libmex.dll libmx.dll msvcrt.dll)
if(NOT imported STREQUAL expected)
  message(FATAL_ERROR "${MODULE} imports from [${imported}], expected [${expected}]")
endif()
if(NOT dump MATCHES "\\[ *0\\] mexFunction")
  message(FATAL_ERROR "${MODULE} does not export mexFunction")
endif()
message(STATUS "${MODULE}: imports ${imported}, exports mexFunction")
