# The child program that the process tests start. Its path reaches the test
# as a compile definition.
add_executable(kz7_exit_helper ${CMAKE_CURRENT_SOURCE_DIR}/helpers/kz7_exit_helper.cpp)
kz7_warnings(kz7_exit_helper)
# The helper starts its own children as the shell does, through kz7_system.
target_link_libraries(kz7_exit_helper PRIVATE kz7_data)
add_dependencies(wincompat_test kz7_exit_helper)
target_compile_definitions(wincompat_test PRIVATE
  KZ7_EXIT_HELPER="$<TARGET_FILE:kz7_exit_helper>")
