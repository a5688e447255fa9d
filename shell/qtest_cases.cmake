# Lists the test functions of one built Qt Test program (its -functions output) as a CTest
# script of one test per function, so that a failure names its case. Run after each build:
#   cmake -D TEST_EXECUTABLE=... -D TEST_PREFIX=... -D TEST_TIMEOUT=... -D OUTPUT=... -P this
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${TEST_EXECUTABLE} -functions
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} -functions failed (${result}):\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(script "# Written by qtest_cases.cmake from ${TEST_EXECUTABLE} -functions.\n")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
    set(function ${CMAKE_MATCH_1})
    set(name "${TEST_PREFIX}.${function}")
    string(APPEND script
      "add_test([=[${name}]=] [=[${TEST_EXECUTABLE}]=] [=[${function}]=])\n"
      "set_tests_properties([=[${name}]=] PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen"
      " TIMEOUT ${TEST_TIMEOUT} LABELS shell)\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} -functions listed no test functions:\n${listing}")
endif()
file(WRITE ${OUTPUT} "${script}")
