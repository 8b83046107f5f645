# The launch tests start the process tests' helper as a stand-in simulator (KZ7_SIM).
add_dependencies(vkrshell_launch_test kz7_exit_helper)
target_compile_definitions(vkrshell_launch_test PRIVATE
  KZ7_EXIT_HELPER="$<TARGET_FILE:kz7_exit_helper>")
# The road through the real simulator: the program itself is the child.
add_dependencies(vkrshell_launch_test vkrport)
target_compile_definitions(vkrshell_launch_test PRIVATE
  KZ7_VKRPORT="$<TARGET_FILE:vkrport>")
# The roads through the real simulator load the software Vulkan driver in the child.
kz7_gpu_test(PROGRAM vkrshell_launch_test MATCH "RoadThrough")
