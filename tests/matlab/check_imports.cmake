# Checks that a Windows build of the extension exports mexFunction and
# imports from nothing but the system, the C runtime and MATLAB's libraries:
# MATLAB finds no MinGW runtime DLL beside it; and that the m-files M_FILES
# (comma-separated names) lie beside it, where a release picks them up.
# cmake -DOBJDUMP=... -DMODULE=... [-DM_FILES=a.m,b.m] -P check_imports.cmake
# -DPROGRAM=ON for a program (server.exe, client.exe): the system and the C
# runtime only, and no export asked for; -DSYSTEM_DLLS=a.dll,b.dll names the
# system libraries beyond kernel32.dll that it takes (advapi32.dll for the
# registry). From MATLAB's libraries a module
# imports the seven calls of the MEX interface it uses, and nothing else
# (MATLAB's own libraries have many versions; each call more is one more
# that must exist in all of them).
if(PROGRAM)
  string(REPLACE "," ";" system_dlls "${SYSTEM_DLLS}")
  set(expected kernel32.dll msvcrt.dll ${system_dlls})
  list(SORT expected)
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
if(NOT PROGRAM)
  set(expected_calls mexPrintf mxCreateDoubleMatrix_730 mxGetM mxGetN mxGetPr mxIsDouble
      mxIsSparse)
  set(calls)
  foreach(library libmx.dll libmex.dll)
    string(FIND "${dump}" "DLL Name: ${library}" at)
    if(at EQUAL -1)
      continue()
    endif()
    string(SUBSTRING "${dump}" ${at} -1 rest)
    string(FIND "${rest}" "\n\n" end)
    string(SUBSTRING "${rest}" 0 ${end} block)
    string(REGEX MATCHALL "[0-9a-fA-F]+[ \t]+[0-9]+[ \t]+[A-Za-z_0-9]+" entries "${block}")
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE ".*[ \t]([A-Za-z_0-9]+)$" "\\1" call "${entry}")
      list(APPEND calls ${call})
    endforeach()
  endforeach()
  list(SORT calls)
  if(NOT calls STREQUAL expected_calls)
    message(FATAL_ERROR "${MODULE} imports [${calls}] from MATLAB's libraries, expected "
                        "[${expected_calls}]")
  endif()
endif()
if(export AND NOT dump MATCHES "\\[ *0\\] ${export}")
  message(FATAL_ERROR "${MODULE} does not export ${export}")
endif()
get_filename_component(module_dir ${MODULE} DIRECTORY)
string(REPLACE "," ";" m_files "${M_FILES}")
foreach(m_file IN LISTS m_files)
  if(NOT EXISTS ${module_dir}/${m_file})
    message(FATAL_ERROR "${m_file} is not beside ${MODULE}")
  endif()
endforeach()
message(STATUS "${MODULE}: imports ${imported}, exports ${export}")
