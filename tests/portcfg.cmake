# The program's start-up: a game folder given on the command line replaces every path the settings file
# remembers, and a remembered folder that is gone its install folder and disc, which shows in the install
# folder where the shell looks for its database (ShellGameFolder in vkrshell_test checks the paths that
# stay); no game folder ends with the message and exit code 2.
# The program's name as the player starts it, in the no-folder text.
if(WIN32)
  set(kz7_program vkrport.exe)
else()
  set(kz7_program vkrport)
endif()
set(kz7_run_vkrport
  ${CMAKE_COMMAND} -DPROG=$<TARGET_FILE:vkrport> "-DEMU=${CMAKE_CROSSCOMPILING_EMULATOR}"
  -DKIT=$<TARGET_FILE:kit_game_folder> -DDIR=${CMAKE_BINARY_DIR}/test-tmp/vkrport-main)
add_test(NAME vkrport_main.a_game_folder_without_the_database_exits_1
  COMMAND ${kz7_run_vkrport} -DTAG=vkrport_main.a_game_folder_without_the_database_exits_1 -DCASE=found -DEXPECT_RC=1
    "-DEXPECT_OUT=^$" "-DEXPECT_ERR=^vkr: cannot open DATABASE.KZ7 \\([^\n]*/VKR-game/install/DATABASE.KZ7\\)\n$"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/helpers/run_vkrport.cmake)
add_test(NAME vkrport_main.no_game_folder_exits_2
  COMMAND ${kz7_run_vkrport} -DTAG=vkrport_main.no_game_folder_exits_2 -DCASE=none -DEXPECT_RC=2 "-DEXPECT_OUT=^$"
    "-DEXPECT_ERR=^Cinderfall: no game folder found.\nRun:  ${kz7_program} <folder>\nwhere <folder> is the VKR-game folder \\(cd/ = a copy of the Cinderfall disc, install/, music/\\). See FOLDER_SETUP.md.\n$"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/helpers/run_vkrport.cmake)
add_test(NAME vkrport_main.a_new_game_folder_replaces_the_remembered_paths
  COMMAND ${kz7_run_vkrport} -DTAG=vkrport_main.a_new_game_folder_replaces_the_remembered_paths -DCASE=replace -DEXPECT_RC=1
    "-DEXPECT_ERR=^vkr: cannot open DATABASE.KZ7 \\([^\n]*/VKR-game/install/DATABASE.KZ7\\)\n$"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/helpers/run_vkrport.cmake)
add_test(NAME vkrport_main.a_gone_game_folder_forgets_its_install_and_disc
  COMMAND ${kz7_run_vkrport} -DTAG=vkrport_main.a_gone_game_folder_forgets_its_install_and_disc -DCASE=gone -DEXPECT_RC=1
    "-DEXPECT_ERR=^Cinderfall: the remembered game folder [^\n]*/missing is gone\nvkr: cannot open DATABASE.KZ7 \\([^\n]*work/install/DATABASE.KZ7\\)\n$"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/helpers/run_vkrport.cmake)
set_tests_properties(vkrport_main.a_game_folder_without_the_database_exits_1 vkrport_main.no_game_folder_exits_2
  vkrport_main.a_new_game_folder_replaces_the_remembered_paths vkrport_main.a_gone_game_folder_forgets_its_install_and_disc
  PROPERTIES TIMEOUT ${KZ7_TEST_TIMEOUT})

# The simulator through the program entry: "--sim" with too few arguments gives the usage line and code
# 2, an archive that does not open its error text and code 1.
add_test(NAME vkrport_main.sim_usage_exits_2
  COMMAND ${kz7_run_vkrport} -DTAG=vkrport_main.sim_usage_exits_2 -DCASE=none "-DARGS=--sim|KZ7.PRJ|TEXTURES.PRJ" -DEXPECT_RC=2 "-DEXPECT_OUT=^$"
    "-DEXPECT_ERR=^usage: --sim KZ7.PRJ TEXTURES.PRJ dos\\|quorvane \\[RECORD MISSION\\]\n$"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/helpers/run_vkrport.cmake)
add_test(NAME vkrport_main.sim_missing_archive_exits_1
  COMMAND ${kz7_run_vkrport} -DTAG=vkrport_main.sim_missing_archive_exits_1 -DCASE=none "-DARGS=--sim|missing.prj|missing.prj|dos|@|KGAM" -DEXPECT_RC=1
    "-DEXPECT_ERR=^cannot open archive\n$"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/helpers/run_vkrport.cmake)
add_test(NAME vkrport_main.sim_alone_runs_the_simulator
  COMMAND ${kz7_run_vkrport} -DTAG=vkrport_main.sim_alone_runs_the_simulator -DCASE=none "-DARGS=--sim" -DEXPECT_RC=2 "-DEXPECT_OUT=^$"
    "-DEXPECT_ERR=^usage: --sim KZ7.PRJ TEXTURES.PRJ dos\\|quorvane \\[RECORD MISSION\\]\n$"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/helpers/run_vkrport.cmake)
set_tests_properties(vkrport_main.sim_usage_exits_2 vkrport_main.sim_missing_archive_exits_1 vkrport_main.sim_alone_runs_the_simulator
  PROPERTIES TIMEOUT ${KZ7_TEST_TIMEOUT})
