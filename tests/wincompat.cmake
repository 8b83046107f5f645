# The child program that the process tests start. Its path reaches the test
# as a compile definition.
add_executable(kz7_exit_helper ${CMAKE_CURRENT_SOURCE_DIR}/helpers/kz7_exit_helper.cpp)
kz7_warnings(kz7_exit_helper)
add_dependencies(wincompat_test kz7_exit_helper)
target_compile_definitions(wincompat_test PRIVATE
  KZ7_EXIT_HELPER="$<TARGET_FILE:kz7_exit_helper>")
