# The frame's switches (KZ7_DOS_EXACT, KZ7_DOS_ORDER, KZ7_DOS_LIST, KZ7_QV_ORDER)
# and the GPU error gate (KZ7_GL_CHECK) are read once per process: their tests
# run again in entries of their own with the variables set (the gate test
# skips elsewhere).
add_test(NAME glr_frame_test.switches_off
  COMMAND glr_frame_test --gtest_filter=FrameSwitches.*:FrameGate.*)
set_tests_properties(glr_frame_test.switches_off PROPERTIES
  ENVIRONMENT "${KZ7_TEST_ENV};KZ7_DOS_EXACT=0;KZ7_DOS_LIST=0;KZ7_QV_ORDER=0;KZ7_GL_CHECK=1"
  TIMEOUT ${KZ7_TEST_TIMEOUT}
  FAIL_REGULAR_EXPRESSION "Running 0 tests|\\[  SKIPPED \\]")
add_test(NAME glr_frame_test.order_off
  COMMAND glr_frame_test --gtest_filter=FrameSwitches.*)
set_tests_properties(glr_frame_test.order_off PROPERTIES
  ENVIRONMENT "${KZ7_TEST_ENV};KZ7_DOS_ORDER=0"
  TIMEOUT ${KZ7_TEST_TIMEOUT}
  FAIL_REGULAR_EXPRESSION "Running 0 tests|\\[  SKIPPED \\]")
