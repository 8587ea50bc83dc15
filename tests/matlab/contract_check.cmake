# vantrix_write_contract (matlab/contract.cmake): the constants of a header
# as MATLAB reads them (a row place counted from 1), and a header it cannot
# write out whole refused, so that the m-file never lacks a code.
# cmake -DSOURCE_DIR=<source tree> -DWORK_DIR=<scratch folder> -P contract_check.cmake
if(DEFINED HEADER)
  # One writing, in a process of its own: a refusal ends only it.
  include(${SOURCE_DIR}/matlab/contract.cmake)
  vantrix_write_contract(${HEADER} ${OUTPUT})
  return()
endif()

set(failures 0)
# write_case(NAME HEADER-TEXT EXPECT-RESULT TEXT...): EXPECT-RESULT 0 for a
# header written out, else refused; each TEXT must be in the m-file or, for
# a refusal, in the message.
function(write_case name text expected)
  set(header ${WORK_DIR}/${name}.h)
  set(output ${WORK_DIR}/${name}.m)
  file(WRITE ${header} "${text}")
  file(REMOVE ${output})
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DHEADER=${header}
                          -DOUTPUT=${output} -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE result ERROR_VARIABLE said OUTPUT_QUIET)
  set(seen "${said}")
  if(expected EQUAL 0 AND EXISTS ${output})
    file(READ ${output} seen)
  endif()
  # CMake wraps its messages: every run of white space as one space.
  string(REGEX REPLACE "[ \t\r\n]+" " " seen "${seen}")
  set(problem "")
  if(expected EQUAL 0 AND NOT result EQUAL 0)
    set(problem "refused: ${said}")
  elseif(NOT expected EQUAL 0 AND result EQUAL 0)
    set(problem "written, not refused")
  endif()
  foreach(wanted IN LISTS ARGN)
    string(FIND "${seen}" "${wanted}" at)
    if(at EQUAL -1)
      string(APPEND problem " no '${wanted}' in: ${seen}")
    endif()
  endforeach()
  if(problem)
    message(SEND_ERROR "FAIL ${name}: ${problem}")
  else()
    message(STATUS "ok ${name}")
  endif()
endfunction()

file(MAKE_DIRECTORY ${WORK_DIR})
write_case(groups
  "// a comment\nconstexpr std::int32_t ModeStatus = 6;\nconstexpr std::uint32_t kExchangeSliceMs = 90;\nconstexpr std::int32_t ExchangeNotPosted = 2;  // a note\nconstexpr std::int32_t RuleTooLong = 3;\nconstexpr std::int32_t StatusNoRecord = 2;\nconstexpr int kStatusUptime = 2;\nconstexpr int kStatusNumberCount = 19;\n"
  0 "codes.mode.status = 6;" "codes.sliceMs = 90;" "codes.exchange.notPosted = 2;"
  "codes.rule.tooLong = 3;" "codes.look.noRecord = 2;" "codes.row.uptime = 3;"
  "codes.row.count = 19;")
write_case(no_group "constexpr std::int32_t RuleTooLong = 3;\nconstexpr int kLateMs = 5;\n"
  1 "kLateMs belongs to no group")
write_case(other_form "constexpr int kStatusUptime = 0x2;\n"
  1 "not a constant of the contract's form")
