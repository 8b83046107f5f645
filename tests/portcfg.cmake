# The program's start-up: a game folder given on the command line is reported,
# and no game folder ends with the message and exit code 2.
set(kz7_run_vkrport
  ${CMAKE_COMMAND} -DPROG=$<TARGET_FILE:vkrport> "-DEMU=${CMAKE_CROSSCOMPILING_EMULATOR}"
  -DDIR=${CMAKE_BINARY_DIR}/test-tmp/vkrport-main)
add_test(NAME vkrport_main.reports_the_game_folder
  COMMAND ${kz7_run_vkrport} -DCASE=found -DEXPECT_RC=0
    "-DEXPECT_OUT=^vkr: game=[^\n]*VKR-game\nvkr: install=[^\n]*install\nvkr: cd=[^\n]*cd\nvkr: music=[^\n]*music\nvkr: quorvane=\nvkr: models=[^\n]*KZ7.PRJ\nvkr: textures=[^\n]*KZ7.PRJ\n$"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/helpers/run_vkrport.cmake)
add_test(NAME vkrport_main.no_game_folder_exits_2
  COMMAND ${kz7_run_vkrport} -DCASE=none -DEXPECT_RC=2 "-DEXPECT_OUT=^$"
    "-DEXPECT_ERR=^Cinderfall: no game folder found.\nRun:  vkr <folder>\n"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/helpers/run_vkrport.cmake)
set_tests_properties(vkrport_main.reports_the_game_folder vkrport_main.no_game_folder_exits_2
  PROPERTIES TIMEOUT ${KZ7_TEST_TIMEOUT})
