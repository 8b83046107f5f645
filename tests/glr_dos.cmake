# The dos-look program's tests draw on the GPU like the backend's own: under
# AddressSanitizer without the leak check (the software Vulkan driver's
# one-time allocations cannot be told apart), and in the Windows build once
# more under Xvfb, where Wine's Vulkan reaches the software driver (headless
# they skip).
if(KZ7_SANITIZE)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/glr_dos_asan.cmake)
  file(WRITE ${script}
    "if(DEFINED glr_dos_test_TESTS)\n  set_tests_properties(\${glr_dos_test_TESTS} PROPERTIES ENVIRONMENT \"${KZ7_TEST_ENV};ASAN_OPTIONS=detect_leaks=0:abort_on_error=0\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endif()
if(CMAKE_CROSSCOMPILING)
  find_program(KZ7_XVFB_RUN xvfb-run REQUIRED)
  add_test(NAME glr_dos_test.xvfb
    COMMAND ${KZ7_XVFB_RUN} -a -s "-screen 0 1280x960x24" ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:glr_dos_test>)
  set_tests_properties(glr_dos_test.xvfb PROPERTIES
    ENVIRONMENT "${KZ7_TEST_ENV};KZ7_WINE_DISPLAY=1"
    LABELS xvfb
    RESOURCE_LOCK wine_x11
    TIMEOUT ${KZ7_TEST_TIMEOUT}
    FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endif()
