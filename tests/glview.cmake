# A real window needs a display: natively the window test runs under Xvfb, which it starts itself; the
# Windows build's simulator tests run once more under Xvfb, where Wine's Vulkan reaches the software driver
# (headless Wine has none, so its GPU cases skip there).
if(CMAKE_CROSSCOMPILING)
  # Here a skip is a failure: left out is the run that needs sox (no external tools under Wine). All the
  # cases run in one process here, so every simulator run must start from its own environment (its data
  # roots, its install folder).
  kz7_xvfb_test(glview_test.xvfb glview_test
    ENV "GTEST_FILTER=-GlviewRunTest.SoundCuesRadioClipsAndMessagesOfAMission")
  # One process runs every case here, so the time allowed is that of the whole program, not of one case.
  set_tests_properties(glview_test.xvfb PROPERTIES TIMEOUT 1200)
else()
  add_executable(glview_window ${CMAKE_CURRENT_SOURCE_DIR}/glview_window.cpp)
  target_link_libraries(glview_window PRIVATE kz7_host kz7_kit GTest::gtest_main)
  kz7_warnings(glview_window)
  kz7_xvfb_test(glview_window glview_window)
endif()

# Under AddressSanitizer the cases that load the software Vulkan driver run without the leak check (its
# one-time allocations, see rb_gpu.cmake); every other case keeps it, so an archive or buffer left open
# by a failed start-up is still reported.
kz7_gpu_test(PROGRAM glview_test MATCH "^(GlviewRunTest\\.|GlviewFrameTest\\.AScreenshot|GlviewTest\\.AGpu)"
  TESTS glview_window)
target_compile_definitions(glview_test PRIVATE KZ7_TESTS_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
