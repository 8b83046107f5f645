# The reference pictures of the scripted look runs live beside the test.
target_compile_definitions(glview_scene_test PRIVATE KZ7_SCENE_REF_DIR="${CMAKE_CURRENT_SOURCE_DIR}/glview_scene")
