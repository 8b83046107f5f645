# The controls end to end: the shell's controls screen writes the map the simulator then reads, so the test
# links the shell too; its runs start the software Vulkan (and run once more under Xvfb in the Windows build).
target_link_libraries(glview_controls_test PRIVATE kz7_shell)
kz7_gpu_test(PROGRAM glview_controls_test XVFB)
