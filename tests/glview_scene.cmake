# The reference pictures of the scripted look runs live beside the test.
target_compile_definitions(glview_scene_test PRIVATE KZ7_SCENE_REF_DIR="${CMAKE_CURRENT_SOURCE_DIR}/glview_scene")

# Under AddressSanitizer the scripted runs load the software Vulkan driver and
# run without the leak check (its one-time allocations, see rb_gpu.cmake).
kz7_gpu_test(PROGRAM glview_scene_test MATCH "^GlviewLookRunTest\\.")
