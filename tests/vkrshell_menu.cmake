# Under AddressSanitizer the cases that run the options screen load the software Vulkan driver (the screen
# probes the GPU back ends), whose one-time allocations cannot be suppressed (see rb_gpu.cmake): they run
# without the leak check; the menu's other cases keep it.
if(KZ7_SANITIZE)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/vkrshell_menu_asan.cmake)
  file(WRITE ${script}
    "if(DEFINED vkrshell_menu_test_TESTS)\n"
    "  foreach(t \${vkrshell_menu_test_TESTS})\n"
    "    if(t MATCHES \"^ShellOptionsScreen\\\\.\")\n"
    "      set_tests_properties(\${t} PROPERTIES ENVIRONMENT \"${KZ7_TEST_ENV};${KZ7_GPU_ASAN}\")\n"
    "    endif()\n"
    "  endforeach()\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endif()
