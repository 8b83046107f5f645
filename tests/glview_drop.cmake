# The launch picture's draw reads the software Vulkan's target back: the GPU tests' environment, and in the
# Windows build one more run under Xvfb.
kz7_gpu_test(PROGRAM glview_drop_test MATCH "^GlviewDropGpu\\." XVFB)
