# The GPU backend's statistics line is switched on once per process
# (KZ7_GPU_STATS), so its tests run in a program of their own with the
# variable set; the window test needs a display and runs under Xvfb, which it
# starts itself (natively only). Headless Wine has no Vulkan, so the Windows
# build's GPU tests skip there and run once more under Xvfb, where Wine's
# Vulkan reaches the software driver.
add_executable(rb_gpu_stats ${CMAKE_CURRENT_SOURCE_DIR}/rb_gpu_stats.cpp)
target_link_libraries(rb_gpu_stats PRIVATE kz7_render kz7_kit GTest::gtest_main)
kz7_warnings(rb_gpu_stats)
add_test(NAME rb_gpu_stats COMMAND rb_gpu_stats)
set_tests_properties(rb_gpu_stats PROPERTIES
  ENVIRONMENT "${KZ7_TEST_ENV};KZ7_GPU_STATS=1"
  TIMEOUT ${KZ7_TEST_TIMEOUT}
  SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")

if(CMAKE_CROSSCOMPILING)
  kz7_xvfb_test(rb_gpu_test.xvfb rb_gpu_test)
  kz7_xvfb_test(rb_gpu_stats.xvfb rb_gpu_stats ENV KZ7_GPU_STATS=1)
else()
  add_executable(rb_gpu_window ${CMAKE_CURRENT_SOURCE_DIR}/rb_gpu_window.cpp)
  target_link_libraries(rb_gpu_window PRIVATE kz7_render kz7_kit GTest::gtest_main)
  kz7_warnings(rb_gpu_window)
  kz7_xvfb_test(rb_gpu_window rb_gpu_window)
endif()

# Under AddressSanitizer the software Vulkan driver leaves small one-time
# allocations behind each time it is loaded, in a library that is unloaded
# before the leak check runs, so the reports cannot be told apart or
# suppressed: the GPU test processes run without the leak check (every other
# check stays on; rb_test_counts covers the backend's own GPU objects).
kz7_gpu_test(PROGRAM rb_gpu_test TESTS rb_gpu_stats rb_gpu_window)
