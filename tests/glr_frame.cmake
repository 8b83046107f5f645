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

# The uniform blocks as the shader compiler laid them out, for the test that
# holds WorldFrame and WorldDraw against them.
set(blocks_dir ${CMAKE_CURRENT_BINARY_DIR}/glr_blocks)
file(MAKE_DIRECTORY ${blocks_dir})
add_custom_command(OUTPUT ${blocks_dir}/world_vs.json
  COMMAND ${KZ7_SPIRV_CROSS} ${CMAKE_BINARY_DIR}/src/shaders/world_vs.spv --reflect --output ${blocks_dir}/world_vs.json
  DEPENDS ${CMAKE_BINARY_DIR}/src/shaders/world_vs.spv VERBATIM)
add_custom_command(OUTPUT ${blocks_dir}/glr_block_offsets.h
  COMMAND ${CMAKE_COMMAND} -DJSON=${blocks_dir}/world_vs.json -DOUT=${blocks_dir}/glr_block_offsets.h
          -P ${CMAKE_CURRENT_SOURCE_DIR}/helpers/world_block_offsets.cmake
  DEPENDS ${blocks_dir}/world_vs.json ${CMAKE_CURRENT_SOURCE_DIR}/helpers/world_block_offsets.cmake VERBATIM)
target_sources(glr_frame_test PRIVATE ${blocks_dir}/glr_block_offsets.h)
target_include_directories(glr_frame_test PRIVATE ${blocks_dir})
