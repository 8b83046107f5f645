# The text layer in a real window: TrueType text fitted to the bitmap fonts, read back from a 1280x960
# window under Xvfb (natively only: the test finds the system's Liberation Sans).
if(NOT CMAKE_CROSSCOMPILING)
  add_executable(vkrshell_text_window ${CMAKE_CURRENT_SOURCE_DIR}/vkrshell_text_window.cpp)
  target_link_libraries(vkrshell_text_window PRIVATE kz7_shell kz7_kit GTest::gtest_main)
  kz7_warnings(vkrshell_text_window)
  kz7_xvfb_test(vkrshell_text_window vkrshell_text_window)
endif()
