# The tour of every shell screen runs the program itself on the kit's game folder (twice, the second time
# with fonts that ink nothing), the mission included, which loads the software Vulkan driver; natively
# only, as the other roads through the program.
if(NOT CMAKE_CROSSCOMPILING)
  add_dependencies(vkrshell_tour_test vkrport)
  target_compile_definitions(vkrshell_tour_test PRIVATE KZ7_VKRPORT="$<TARGET_FILE:vkrport>")
  kz7_gpu_test(PROGRAM vkrshell_tour_test MATCH "Tour\\.")
endif()
