# The scripted runs of the HUD's information displays start the software Vulkan: the GPU tests' environment,
# and in the Windows build one more run under Xvfb.
kz7_gpu_test(PROGRAM glview_hud_info_test MATCH "^HudInfo(Run|Gpu)Test\\." XVFB)
