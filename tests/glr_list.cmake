# The painter's list reads KZ7_DOS_LIST_DUMP once per process: the dump test
# runs in an entry of its own with the variable set (elsewhere it skips).
add_test(NAME glr_list_test.dump COMMAND glr_list_test --gtest_filter=DosListTrace.*)
set_tests_properties(glr_list_test.dump PROPERTIES
  ENVIRONMENT "${KZ7_TEST_ENV};KZ7_DOS_LIST_DUMP=2"
  TIMEOUT ${KZ7_TEST_TIMEOUT}
  FAIL_REGULAR_EXPRESSION "Running 0 tests|\\[  SKIPPED \\]")
