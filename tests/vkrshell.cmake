# The shell: the kit's game folder for scripts/run, and the program run from the command line.

# scripts/run writes the kit's game folder with this tool when the program finds none.
add_executable(kit_game_folder ${CMAKE_CURRENT_SOURCE_DIR}/helpers/kit_game_folder.cpp)
target_link_libraries(kit_game_folder PRIVATE kz7_kit kz7_data)
kz7_warnings(kit_game_folder)
