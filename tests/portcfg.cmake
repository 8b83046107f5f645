# The program's start-up: a game folder given on the command line is reported
# and replaces every path the settings file remembers (as does a remembered
# folder that is gone), and no game folder ends with the message and exit code 2.
set(kz7_run_vkrport
  ${CMAKE_COMMAND} -DPROG=$<TARGET_FILE:vkrport> "-DEMU=${CMAKE_CROSSCOMPILING_EMULATOR}"
  -DDIR=${CMAKE_BINARY_DIR}/test-tmp/vkrport-main)
add_test(NAME vkrport_main.reports_the_game_folder
  COMMAND ${kz7_run_vkrport} -DTAG=vkrport_main.reports_the_game_folder -DCASE=found -DEXPECT_RC=0
    "-DEXPECT_OUT=^vkr: game=[^\n]*VKR-game\nvkr: install=[^\n]*install\nvkr: cd=[^\n]*cd\nvkr: music=[^\n]*music\nvkr: quorvane=\nvkr: models=[^\n]*KZ7.PRJ\nvkr: textures=[^\n]*KZ7.PRJ\n$"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/helpers/run_vkrport.cmake)
add_test(NAME vkrport_main.no_game_folder_exits_2
  COMMAND ${kz7_run_vkrport} -DTAG=vkrport_main.no_game_folder_exits_2 -DCASE=none -DEXPECT_RC=2 "-DEXPECT_OUT=^$"
    "-DEXPECT_ERR=^Cinderfall: no game folder found.\nRun:  vkr <folder>\n"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/helpers/run_vkrport.cmake)
add_test(NAME vkrport_main.a_new_game_folder_replaces_the_remembered_paths
  COMMAND ${kz7_run_vkrport} -DTAG=vkrport_main.a_new_game_folder_replaces_the_remembered_paths -DCASE=replace -DEXPECT_RC=0
    "-DEXPECT_OUT=^vkr: game=[^\n]*/VKR-game\nvkr: install=[^\n]*/VKR-game/install\nvkr: cd=[^\n]*/VKR-game/cd\nvkr: music=[^\n]*/VKR-game/music\nvkr: quorvane=\nvkr: models=[^\n]*/VKR-game/install/KZ7.PRJ\nvkr: textures=[^\n]*/VKR-game/install/KZ7.PRJ\n$"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/helpers/run_vkrport.cmake)
add_test(NAME vkrport_main.a_gone_game_folder_forgets_its_paths
  COMMAND ${kz7_run_vkrport} -DTAG=vkrport_main.a_gone_game_folder_forgets_its_paths -DCASE=gone -DEXPECT_RC=0
    "-DEXPECT_OUT=\nvkr: quorvane=\nvkr: models=[^\n]*work/install/KZ7.PRJ\nvkr: textures=[^\n]*work/install/KZ7.PRJ\n$"
    "-DEXPECT_ERR=^Cinderfall: the remembered game folder [^\n]*/missing is gone\n$"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/helpers/run_vkrport.cmake)
set_tests_properties(vkrport_main.reports_the_game_folder vkrport_main.no_game_folder_exits_2
  vkrport_main.a_new_game_folder_replaces_the_remembered_paths vkrport_main.a_gone_game_folder_forgets_its_paths
  PROPERTIES TIMEOUT ${KZ7_TEST_TIMEOUT})

# The simulator through the program entry: "--sim" with too few arguments gives the usage line and code
# 2, an archive that does not open its path, its error text and code 1.
add_test(NAME vkrport_main.sim_usage_exits_2
  COMMAND ${kz7_run_vkrport} -DTAG=vkrport_main.sim_usage_exits_2 -DCASE=none "-DARGS=--sim|KZ7.PRJ|TEXTURES.PRJ" -DEXPECT_RC=2 "-DEXPECT_OUT=^$"
    "-DEXPECT_ERR=^usage: --sim KZ7.PRJ TEXTURES.PRJ dos\\|quorvane \\[RECORD MISSION\\]\n$"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/helpers/run_vkrport.cmake)
add_test(NAME vkrport_main.sim_missing_archive_exits_1
  COMMAND ${kz7_run_vkrport} -DTAG=vkrport_main.sim_missing_archive_exits_1 -DCASE=none "-DARGS=--sim|missing.prj|missing.prj|dos|@|KGAM" -DEXPECT_RC=1
    "-DEXPECT_ERR=^missing.prj: cannot open archive\n$"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/helpers/run_vkrport.cmake)
set_tests_properties(vkrport_main.sim_usage_exits_2 vkrport_main.sim_missing_archive_exits_1
  PROPERTIES TIMEOUT ${KZ7_TEST_TIMEOUT})
