# The scripted runs of the HUD's report start the software Vulkan: the GPU tests' environment, and in the
# Windows build one more run under Xvfb.
kz7_gpu_test(PROGRAM glview_hud_test MATCH "^HudRectsRunTest\\." XVFB)
