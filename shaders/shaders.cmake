# The shader table's code, built on the build host: each GLSL source becomes
# SPIR-V (glslangValidator) and Metal Shading Language text (spirv-cross), and
# embed.cmake writes both as byte arrays into rb_shader_code.h, which
# rb_shaders.cpp includes. No DXIL compiler exists here: the DXIL entries stay
# empty, so the Direct3D 12 probe fails and the backend draws through Vulkan.
#
# kz7_shader_code(TARGET) compiles the shaders and adds the generated header to
# TARGET's sources and include path.

find_program(KZ7_GLSLANG glslangValidator REQUIRED)
find_program(KZ7_SPIRV_CROSS spirv-cross REQUIRED)

set(KZ7_SHADER_DIR ${CMAKE_CURRENT_LIST_DIR})
# In the order of the shader table.
set(KZ7_SHADERS
  world_vs.vert world_fs.frag world_dos_vs.vert world_dos_fs.frag world_dosdbg_fs.frag
  hud_vs.vert hud_fs.frag clear_vs.vert clear_fs.frag blit_fs.frag
  world_dosshade_fs.frag world_dosflat_fs.frag world_dosflattc_fs.frag world_dostex_fs.frag
  world_dostextc_fs.frag world_dosgour_fs.frag world_dosunlit_fs.frag world_dosunlittc_fs.frag
  world_dosline_fs.frag world_dosplain_vs.vert world_dostab_vs.vert world_doshz_fs.frag
  world_doshz_vs.vert world_env_fs.frag world_ground_fs.frag world_qv_fs.frag world_qvplain_fs.frag world_qvsun_fs.frag world_qvplainsun_fs.frag
  world_env_vs.vert)

function(kz7_shader_code target)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/shaders)
  file(MAKE_DIRECTORY ${out_dir})
  file(GLOB includes CONFIGURE_DEPENDS ${KZ7_SHADER_DIR}/*.glsl)
  set(products)
  foreach(src ${KZ7_SHADERS})
    get_filename_component(name ${src} NAME_WE)
    set(spv ${out_dir}/${name}.spv)
    set(msl ${out_dir}/${name}.msl)
    add_custom_command(OUTPUT ${spv}
      COMMAND ${KZ7_GLSLANG} -V --target-env vulkan1.0 -I${KZ7_SHADER_DIR}
              -o ${spv} ${KZ7_SHADER_DIR}/${src}
      DEPENDS ${KZ7_SHADER_DIR}/${src} ${includes}
      COMMENT "GLSL to SPIR-V: ${src}" VERBATIM)
    add_custom_command(OUTPUT ${msl}
      COMMAND ${KZ7_SPIRV_CROSS} ${spv} --msl --msl-version 20100 --output ${msl}
      DEPENDS ${spv}
      COMMENT "SPIR-V to MSL: ${name}" VERBATIM)
    list(APPEND products ${spv} ${msl})
  endforeach()
  set(header ${out_dir}/rb_shader_code.h)
  string(REPLACE ";" "," names "${KZ7_SHADERS}")
  add_custom_command(OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -DDIR=${out_dir} "-DSHADERS=${names}" -DOUT=${header}
            -P ${KZ7_SHADER_DIR}/embed.cmake
    DEPENDS ${products} ${KZ7_SHADER_DIR}/embed.cmake
    COMMENT "Shader table code" VERBATIM)
  target_sources(${target} PRIVATE ${header})
  target_include_directories(${target} PRIVATE ${out_dir})
endfunction()
