# The scripted runs of the navigation instruments start the software Vulkan: the GPU tests' environment,
# and in the Windows build one more run under Xvfb.
kz7_gpu_test(PROGRAM glview_hud_nav_test MATCH "^HudNavRunTest\\." XVFB)
