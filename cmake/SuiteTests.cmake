# ctest's tests as one process per test suite instead of one per test: each process of a
# program linking the core costs a start-up, and under the sanitizers a leak scan at its end,
# about 0.4 s of CPU, more than most tests themselves. Run at ctest time (as the per-test
# discovery is), from the include file that talvane_suite_tests writes.
# Reads: PROGRAM, WORKDIR, LABELS, TIMEOUT, NAME_PREFIX.
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}" OUTPUT_VARIABLE listing ERROR_VARIABLE listing_error
  RESULT_VARIABLE listed TIMEOUT 60)
if(NOT listed EQUAL 0)
  # A program that cannot list its tests is one failing test, not none.
  add_test("${NAME_PREFIX}listing" "${PROGRAM}" --gtest_list_tests)
  set_tests_properties("${NAME_PREFIX}listing" PROPERTIES LABELS "${LABELS}" WORKING_DIRECTORY "${WORKDIR}")
  return()
endif()
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # A suite's line starts in the first column and ends its name with a dot (a typed or
  # parameterised suite's may carry a comment after it); its tests' lines are indented.
  if(NOT line MATCHES "^([^ #]+)\\.( .*)?$")
    continue()
  endif()
  set(suite "${CMAKE_MATCH_1}")
  if(suite MATCHES "(^|/)DISABLED_")
    continue()
  endif()
  set(name "${NAME_PREFIX}${suite}.*")
  add_test("${name}" "${PROGRAM}" "--gtest_filter=${suite}.*")
  # No skip expression: a suite whose one test skips would hide another's failure.
  set_tests_properties("${name}" PROPERTIES LABELS "${LABELS}" TIMEOUT "${TIMEOUT}"
    WORKING_DIRECTORY "${WORKDIR}")
endforeach()
