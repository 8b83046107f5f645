# The cases that run the options screen start the software Vulkan (the screen probes the GPU back ends): the
# GPU tests' environment, and in the Windows build one more run under Xvfb, where Wine's Vulkan reaches the
# software driver (headless Wine has none, and the GPU row's case skips there).
kz7_gpu_test(PROGRAM vkrshell_menu_test MATCH "^ShellOptionsScreen\\." XVFB)
