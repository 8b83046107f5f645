# The HUD's GPU tests run on the software Vulkan like the backend's: without
# the leak check under AddressSanitizer (the driver's one-time allocations,
# see rb_gpu.cmake), and in the Windows build once more under Xvfb, where
# Wine's Vulkan reaches the software driver (headless Wine skips them).
if(KZ7_SANITIZE)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/hud_gpu_asan.cmake)
  file(WRITE ${script}
    "if(DEFINED hud_gpu_test_TESTS)\n  set_tests_properties(\${hud_gpu_test_TESTS} PROPERTIES ENVIRONMENT \"${KZ7_TEST_ENV};ASAN_OPTIONS=detect_leaks=0:abort_on_error=0\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endif()

if(CMAKE_CROSSCOMPILING)
  find_program(KZ7_XVFB_RUN xvfb-run REQUIRED)
  add_test(NAME hud_gpu_test.xvfb
    COMMAND ${KZ7_XVFB_RUN} -a -s "-screen 0 1280x960x24" ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:hud_gpu_test>)
  set_tests_properties(hud_gpu_test.xvfb PROPERTIES
    ENVIRONMENT "${KZ7_TEST_ENV};KZ7_WINE_DISPLAY=1"
    LABELS xvfb
    RESOURCE_LOCK wine_x11
    TIMEOUT ${KZ7_TEST_TIMEOUT}
    # Here the GPU must be there: a skip is a failure.
    FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endif()
