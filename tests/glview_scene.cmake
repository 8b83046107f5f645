# The reference pictures of the scripted look runs live beside the test.
target_compile_definitions(glview_scene_test PRIVATE KZ7_SCENE_REF_DIR="${CMAKE_CURRENT_SOURCE_DIR}/glview_scene")

# Under AddressSanitizer the scripted runs load the software Vulkan driver and
# run without the leak check (its one-time allocations, see rb_gpu.cmake).
if(KZ7_SANITIZE)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/glview_scene_asan.cmake)
  file(WRITE ${script}
    "if(DEFINED glview_scene_test_TESTS)\n"
    "  foreach(t \${glview_scene_test_TESTS})\n"
    "    if(t MATCHES \"^GlviewLookRunTest\\\\.\")\n"
    "      set_tests_properties(\${t} PROPERTIES ENVIRONMENT \"${KZ7_TEST_ENV};${KZ7_GPU_ASAN}\")\n"
    "    endif()\n"
    "  endforeach()\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endif()
