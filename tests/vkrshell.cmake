# The shell: the kit's game folder for scripts/run, and the program run from the command line.

# scripts/run writes the kit's game folder with this tool when the program finds none.
add_executable(kit_game_folder ${CMAKE_CURRENT_SOURCE_DIR}/helpers/kit_game_folder.cpp)
target_link_libraries(kit_game_folder PRIVATE kz7_kit kz7_data)
kz7_warnings(kit_game_folder)

# The shell from the command line, headless (SDL_VIDEODRIVER=dummy), on the kit's game folder.
function(kz7_shell_run name)
  add_test(NAME vkrshell_main.${name}
    COMMAND ${kz7_run_vkrport} -DTAG=vkrshell_main.${name} ${ARGN}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/helpers/run_vkrport.cmake)
  set_tests_properties(vkrshell_main.${name} PROPERTIES TIMEOUT ${KZ7_TEST_TIMEOUT}
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()
# The title screen until VKR_MAX_FRAMES ends the run: a normal end.
kz7_shell_run(runs_until_the_frame_limit -DCASE=kit -DENV=VKR_MAX_FRAMES=3 -DEXPECT_RC=0 "-DEXPECT_OUT=^$" "-DEXPECT_ERR=^$")
# A start screen that is no screen ends the program at once, with code 0 and without the exit record.
kz7_shell_run(unknown_transition_ends_at_once -DCASE=kit -DENV=VKR_SCREEN=4 -DEXPECT_RC=0
  "-DEXPECT_ERR=^Unknown Transition Requested: 4\n$" -DEXPECT_NO_FILE=VKR-game/install/KZ7PRM.CFG)
# A disc image remembered in the settings: the shell starts on it and ends normally.
kz7_shell_run(a_disc_image_as_the_disc -DCASE=kit-iso "-DENV=VKR_MAX_FRAMES=2" -DEXPECT_RC=0 "-DEXPECT_ERR=^$")
