# Helpers shared by src/, tests/ and bench/.

# kz7_add_library(NAME module...) builds one subsystem library from src/<module>.cpp
# and records which library holds each module, so tests/<module>_test.cpp links
# the right one.
function(kz7_add_library name)
  set(sources)
  foreach(module ${ARGN})
    list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${module}.cpp)
    set_property(GLOBAL PROPERTY KZ7_MODULE_LIB_${module} ${name})
    set_property(GLOBAL APPEND PROPERTY KZ7_MODULES ${module})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  kz7_warnings(${name})
endfunction()

function(kz7_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# kz7_module_library(FILE_NAME OUT): the library of the module that prefixes
# FILE_NAME ("prj_test" -> kz7_data): the longest module name followed by "_".
function(kz7_module_library file_name out)
  get_property(modules GLOBAL PROPERTY KZ7_MODULES)
  set(best "")
  foreach(m ${modules})
    string(LENGTH "${m}" mlen)
    string(LENGTH "${best}" blen)
    string(FIND "${file_name}" "${m}_" pos)
    if(pos EQUAL 0 AND mlen GREATER blen)
      set(best ${m})
    endif()
  endforeach()
  if(best STREQUAL "")
    message(FATAL_ERROR "${file_name} names no module of src/CMakeLists.txt")
  endif()
  get_property(lib GLOBAL PROPERTY KZ7_MODULE_LIB_${best})
  set(${out} ${lib} PARENT_SCOPE)
endfunction()
