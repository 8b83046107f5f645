# The world renderer on the GPU. Its probe shaders (tests/shaders) stand in for
# the world program to show what the shaders receive; they are compiled like
# the program's own (glr_probe_code.h, byte arrays as shaders/embed.cmake
# writes them). The software Vulkan's one-time allocations stay out of the
# leak check under AddressSanitizer, as for the backend's own tests.
set(probe_dir ${CMAKE_CURRENT_BINARY_DIR}/glr_probe)
file(MAKE_DIRECTORY ${probe_dir})
set(probe_products)
foreach(src glr_probe_vs.vert glr_probe_fs.frag)
  get_filename_component(name ${src} NAME_WE)
  add_custom_command(OUTPUT ${probe_dir}/${name}.spv
    COMMAND ${KZ7_GLSLANG} -V --target-env vulkan1.0 -I${PROJECT_SOURCE_DIR}/shaders
            -o ${probe_dir}/${name}.spv ${CMAKE_CURRENT_SOURCE_DIR}/shaders/${src}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/shaders/${src} ${PROJECT_SOURCE_DIR}/shaders/world_blocks.glsl
            ${PROJECT_SOURCE_DIR}/shaders/world_vertex.glsl
    COMMENT "GLSL to SPIR-V: ${src}" VERBATIM)
  add_custom_command(OUTPUT ${probe_dir}/${name}.msl
    COMMAND ${KZ7_SPIRV_CROSS} ${probe_dir}/${name}.spv --msl --msl-version 20100 --output ${probe_dir}/${name}.msl
    DEPENDS ${probe_dir}/${name}.spv VERBATIM)
  list(APPEND probe_products ${probe_dir}/${name}.spv ${probe_dir}/${name}.msl)
endforeach()
add_custom_command(OUTPUT ${probe_dir}/glr_probe_code.h
  COMMAND ${CMAKE_COMMAND} -DDIR=${probe_dir} "-DSHADERS=glr_probe_vs.vert,glr_probe_fs.frag"
          -DOUT=${probe_dir}/glr_probe_code.h -P ${PROJECT_SOURCE_DIR}/shaders/embed.cmake
  DEPENDS ${probe_products} ${PROJECT_SOURCE_DIR}/shaders/embed.cmake VERBATIM)
target_sources(glr_gpu_test PRIVATE ${probe_dir}/glr_probe_code.h)
target_include_directories(glr_gpu_test PRIVATE ${probe_dir})

# The same holds for the GPU tests of the dos-look program (glr_dos_test) and
# of the high-colour shaders (glr_qv_gpu_test); in the Windows build all three
# run once more under Xvfb.
foreach(prog glr_gpu_test glr_dos_test glr_qv_gpu_test)
  kz7_gpu_test(PROGRAM ${prog} XVFB)
endforeach()
