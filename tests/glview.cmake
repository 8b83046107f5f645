# A real window needs a display: natively the window test runs under Xvfb, which it starts itself; the
# Windows build's simulator tests run once more under Xvfb, where Wine's Vulkan reaches the software driver
# (headless Wine has none, so its GPU cases skip there).
find_program(KZ7_XVFB_RUN xvfb-run REQUIRED)
if(CMAKE_CROSSCOMPILING)
  add_test(NAME glview_test.xvfb
    COMMAND ${KZ7_XVFB_RUN} -a -s "-screen 0 1280x960x24" ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:glview_test>)
  set_tests_properties(glview_test.xvfb PROPERTIES
    ENVIRONMENT "${KZ7_TEST_ENV};KZ7_WINE_DISPLAY=1"
    LABELS xvfb
    RESOURCE_LOCK wine_x11
    TIMEOUT ${KZ7_TEST_TIMEOUT}
    FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
else()
  add_executable(glview_window ${CMAKE_CURRENT_SOURCE_DIR}/glview_window.cpp)
  target_link_libraries(glview_window PRIVATE kz7_host kz7_kit GTest::gtest_main)
  kz7_warnings(glview_window)
  add_test(NAME glview_window
    COMMAND ${KZ7_XVFB_RUN} -a -s "-screen 0 1280x960x24" $<TARGET_FILE:glview_window>)
  set_tests_properties(glview_window PROPERTIES
    ENVIRONMENT "SDL_AUDIODRIVER=dummy;SDL_VIDEODRIVER=x11;KZ7_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp"
    LABELS xvfb
    TIMEOUT ${KZ7_TEST_TIMEOUT})
endif()

# Under AddressSanitizer the cases that load the software Vulkan driver run without the leak check (its
# one-time allocations, see rb_gpu.cmake); every other case keeps it, so an archive or buffer left open
# by a failed start-up is still reported.
if(KZ7_SANITIZE)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/glview_asan.cmake)
  file(WRITE ${script}
    "if(DEFINED glview_test_TESTS)\n"
    "  foreach(t \${glview_test_TESTS})\n"
    "    if(t MATCHES \"^(GlviewRunTest\\\\.|GlviewFrameTest\\\\.AScreenshot|GlviewTest\\\\.AGpu)\")\n"
    "      set_tests_properties(\${t} PROPERTIES ENVIRONMENT \"${KZ7_TEST_ENV};${KZ7_GPU_ASAN}\")\n"
    "    endif()\n"
    "  endforeach()\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  set_property(TEST glview_window APPEND PROPERTY ENVIRONMENT "${KZ7_GPU_ASAN}")
endif()
