# The scripted runs at the controls start the software Vulkan: the GPU tests' environment, and in the
# Windows build one more run under Xvfb, where Wine's Vulkan reaches the software driver.
kz7_gpu_test(PROGRAM glview_player_test MATCH "^PilotRunTest\\." XVFB)
