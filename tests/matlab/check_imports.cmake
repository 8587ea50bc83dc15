# Checks that a Windows build of the extension exports mexFunction and
# imports from nothing but the system, the C runtime and MATLAB's libraries:
# MATLAB finds no MinGW runtime DLL beside it.
# cmake -DOBJDUMP=... -DMODULE=... -P check_imports.cmake
# -DPROGRAM=ON for a program (server.exe, client.exe): the system and the C
# runtime only, and no export asked for.
if(PROGRAM)
  set(expected kernel32.dll msvcrt.dll)
  set(export "")
else()
  set(expected kernel32.dll libmex.dll libmx.dll msvcrt.dll)
  set(export mexFunction)
endif()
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
if(NOT imported STREQUAL expected)
  message(FATAL_ERROR "${MODULE} imports from [${imported}], expected [${expected}]")
endif()
if(export AND NOT dump MATCHES "\\[ *0\\] ${export}")
  message(FATAL_ERROR "${MODULE} does not export ${export}")
endif()
message(STATUS "${MODULE}: imports ${imported}")
