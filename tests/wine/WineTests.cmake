# Wine fixture for the native build: a private 64-bit WoW64 prefix under the
# build tree, made once and reused, one wineserver for every test, and the
# Windows builds found beside this one.
set(VANTRIX_WIN32_BUILD_DIR "${PROJECT_SOURCE_DIR}/build/win32" CACHE PATH "i686 MinGW build tree")
set(VANTRIX_WIN64_BUILD_DIR "${PROJECT_SOURCE_DIR}/build/win64" CACHE PATH "x86_64 MinGW build tree")
option(VANTRIX_WINE_TESTS "Run the Windows builds under Wine" ON)
set(VANTRIX_WINE_PREFIX "${CMAKE_BINARY_DIR}/wineprefix")
set(VANTRIX_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/wine-run")
set(VANTRIX_WINE_ENVIRONMENT "WINEPREFIX=${VANTRIX_WINE_PREFIX}" "WINEDEBUG=-all"
    "VANTRIX_WINE_RUN=${VANTRIX_WINE_RUN}")

if(VANTRIX_WINE_TESTS)
  add_test(NAME wine.setup COMMAND ${CMAKE_CURRENT_LIST_DIR}/wine-prefix start)
  set_tests_properties(wine.setup PROPERTIES FIXTURES_SETUP wine
                       ENVIRONMENT "${VANTRIX_WINE_ENVIRONMENT}" TIMEOUT 300)
  add_test(NAME wine.cleanup COMMAND ${CMAKE_CURRENT_LIST_DIR}/wine-prefix stop)
  set_tests_properties(wine.cleanup PROPERTIES FIXTURES_CLEANUP wine
                       ENVIRONMENT "${VANTRIX_WINE_ENVIRONMENT}")
endif()

# Gives a test the Wine fixture: the prefix and wineserver, and one Wine
# test at a time (they share the named objects and the COM port links).
function(vantrix_wine_test_properties test)
  set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK wine TIMEOUT 600
                       ENVIRONMENT "${VANTRIX_WINE_ENVIRONMENT}")
endfunction()

# vantrix_add_wine_test(NAME <name> COMMAND <windows program> [args...])
# runs a Windows program under Wine as one test.
function(vantrix_add_wine_test)
  cmake_parse_arguments(ARG "" "NAME" "COMMAND" ${ARGN})
  if(NOT VANTRIX_WINE_TESTS)
    return()
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${VANTRIX_WINE_RUN} ${ARG_COMMAND})
  vantrix_wine_test_properties(${ARG_NAME})
endfunction()
