# The scripted run through the display's cycle starts the software Vulkan: the GPU tests' environment.
kz7_gpu_test(PROGRAM glview_hud_views_test MATCH "^HudViewsRunTest\\.")
