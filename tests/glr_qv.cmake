# KZ7_DEBUG_QVSHADE is read once per process: its test runs in an entry of its
# own with the variable set (and skips elsewhere).
add_test(NAME glr_qv_test.debug_qvshade
  COMMAND glr_qv_test --gtest_filter=QvDebug.*)
set_tests_properties(glr_qv_test.debug_qvshade PROPERTIES
  ENVIRONMENT "${KZ7_TEST_ENV};KZ7_DEBUG_QVSHADE=1"
  TIMEOUT ${KZ7_TEST_TIMEOUT}
  FAIL_REGULAR_EXPRESSION "Running 0 tests|\\[  SKIPPED \\]")
