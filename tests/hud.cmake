# The HUD's GPU tests run on the software Vulkan like the backend's: without
# the leak check under AddressSanitizer (the driver's one-time allocations,
# see rb_gpu.cmake), and in the Windows build once more under Xvfb, where
# Wine's Vulkan reaches the software driver (headless Wine skips them; there
# the GPU must be there: a skip is a failure).
kz7_gpu_test(PROGRAM hud_gpu_test XVFB)
