# The shell: the kit folder's tests, and the program run from the command line.

# The kit folder's test runs the tool on a folder of its own.
target_compile_definitions(vkrshell_kitfolder_test PRIVATE KZ7_KIT_GAME_FOLDER="$<TARGET_FILE:kit_game_folder>")
add_dependencies(vkrshell_kitfolder_test kit_game_folder)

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
# No game folder of the player's, but the kit's folder VKR-kit beside the program (the Windows zip): the
# shell runs on it, says so and writes its exit record there.
kz7_shell_run(runs_on_the_kit_folder_beside_the_program -DCASE=shipped-kit -DENV=VKR_MAX_FRAMES=3 -DEXPECT_RC=0
  "-DEXPECT_ERR=^Cinderfall: no game folder found, so running on the test kit's folder next to the program \\(invented test data\\): [^\n]*VKR-kit\n$"
  -DEXPECT_FILE=prog/VKR-kit/install/KZ7PRM.CFG)
# A start screen that is no screen ends the program at once, with code 0 and without the exit record.
kz7_shell_run(unknown_transition_ends_at_once -DCASE=kit -DENV=VKR_SCREEN=4 -DEXPECT_RC=0
  "-DEXPECT_ERR=^Unknown Transition Requested: 4\n$" -DEXPECT_NO_FILE=VKR-game/install/KZ7PRM.CFG)
# A disc image remembered in the settings: the shell starts on it and ends normally.
kz7_shell_run(a_disc_image_as_the_disc -DCASE=kit-iso "-DENV=VKR_MAX_FRAMES=2" -DEXPECT_RC=0 "-DEXPECT_ERR=^$")
# The exit record KZ7PRM.CFG of a normal end: state -3, the context, the pilot-confirmed flag (the title
# clears it; a forced start screen sets it), no current pilot, the text "exittos -b=" and the mission file.
set(kz7_exit_text 65786974746f73202d623d78787878787878782e78787800)
kz7_shell_run(writes_the_exit_record -DCASE=kit -DENV=VKR_MAX_FRAMES=3 -DEXPECT_RC=0
  -DEXPECT_BYTES=VKR-game/install/KZ7PRM.CFG|0|fdffffff0000000000)
kz7_shell_run(writes_the_exit_record_text -DCASE=kit -DENV=VKR_MAX_FRAMES=3 -DEXPECT_RC=0
  -DEXPECT_BYTES=VKR-game/install/KZ7PRM.CFG|444|ffffffff${kz7_exit_text})
kz7_shell_run(quit_as_start_screen_writes_the_exit_record -DCASE=kit "-DENV=VKR_SCREEN=-3|VKR_CTX=2" -DEXPECT_RC=0
  -DEXPECT_BYTES=VKR-game/install/KZ7PRM.CFG|0|fdffffff0200000001)
# VKR_PILOT outside 0..19, or naming a record not in use, leaves no current pilot.
kz7_shell_run(a_pilot_out_of_range_is_none -DCASE=kit "-DENV=VKR_PILOT=20|VKR_SCREEN=-3" -DEXPECT_RC=0
  -DEXPECT_BYTES=VKR-game/install/KZ7PRM.CFG|444|ffffffff)
kz7_shell_run(a_pilot_not_in_use_is_none -DCASE=kit "-DENV=VKR_PILOT=3|VKR_SCREEN=-3" -DEXPECT_RC=0
  -DEXPECT_BYTES=VKR-game/install/KZ7PRM.CFG|444|ffffffff)

# With a window (Xvfb, SDL's software renderer, full screen at 1280 x 960): the picture is shown at twice
# its size and the script's "S" reads the whole window back: the title's EXIT asks in a message box, whose
# art at (172, 165) lands at (344, 330), with the title's background left of and above it.
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME vkrshell_main.window_picture_at_window_size
    COMMAND ${KZ7_XVFB_RUN} -a -s "-screen 0 1280x960x24" ${kz7_run_vkrport} -DTAG=vkrshell_main.window_picture_at_window_size
      -DCASE=kit "-DENV=SDL_VIDEODRIVER=x11|SDL_RENDER_DRIVER=software|KZ7_NO_INTRO=1|VKR_EVENTS=1:m 320 450\\;1:c\\;3:S @/shot.ppm\\;5:q" -DEXPECT_RC=0
      "-DEXPECT_ERR=vkr: menus drawn with SDL's software renderer\n"
      "-DEXPECT_BYTES=shot.ppm|0|50360a31323830203936300a3235350a|shot.ppm|1268248|283c8c283c8c|shot.ppm|1264405|005aa0"
      -P ${CMAKE_CURRENT_SOURCE_DIR}/helpers/run_vkrport.cmake)
  set_tests_properties(vkrshell_main.window_picture_at_window_size PROPERTIES LABELS xvfb TIMEOUT ${KZ7_TEST_TIMEOUT})
  if(KZ7_SANITIZE)
    set_tests_properties(vkrshell_main.window_picture_at_window_size PROPERTIES ENVIRONMENT "${KZ7_GPU_ASAN}")
  endif()
endif()
# VKR_LAB_DUMP runs the design lab's mass dump instead of the screens: no intro, no screen, no exit record.
kz7_shell_run(lab_dump_instead_of_the_screens -DCASE=kit -DENV=VKR_LAB_DUMP=nosuch -DEXPECT_RC=0
  "-DEXPECT_OUT=^nosuch missing\n$" -DEXPECT_NO_FILE=VKR-game/install/KZ7PRM.CFG)

# The frame in a real window under Xvfb (events in picture coordinates, paced scripts, video fits and
# the message box's own event loop) and the text layer in a 1280x960 one (TrueType text fitted to the
# bitmap fonts); natively only: the text test finds the system's Liberation Sans.
if(NOT CMAKE_CROSSCOMPILING)
  foreach(name vkrshell_frame_window vkrshell_text_window)
    add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
    target_link_libraries(${name} PRIVATE kz7_shell kz7_kit GTest::gtest_main)
    kz7_warnings(${name})
    kz7_xvfb_test(${name} ${name})
  endforeach()
endif()

# With a window, a game folder found without an argument is remembered: the settings file is written
# with the folder and without its install folder (found anew at every start).
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME vkrshell_main.window_remembers_the_game_folder
    COMMAND ${KZ7_XVFB_RUN} -a -s "-screen 0 1280x960x24" ${kz7_run_vkrport} -DTAG=vkrshell_main.window_remembers_the_game_folder
      -DCASE=kit-remembered "-DENV=SDL_VIDEODRIVER=x11|SDL_RENDER_DRIVER=software|KZ7_NO_INTRO=1|VKR_EVENTS=2:q" -DEXPECT_RC=0
      "-DEXPECT_CONFIG=game=[^\n]*/VKR-game\n" "-DEXPECT_NO_CONFIG=install=" -P ${CMAKE_CURRENT_SOURCE_DIR}/helpers/run_vkrport.cmake)
  set_tests_properties(vkrshell_main.window_remembers_the_game_folder PROPERTIES LABELS xvfb TIMEOUT ${KZ7_TEST_TIMEOUT})
  if(KZ7_SANITIZE)
    set_tests_properties(vkrshell_main.window_remembers_the_game_folder PROPERTIES ENVIRONMENT "${KZ7_GPU_ASAN}")
  endif()
endif()

# Name tables that do not match the game data say so at start-up: one line per table, naming the first
# record or clip the game lacks and the remedy (the kit's own folder matches the shipped tables: see
# runs_until_the_frame_limit, whose standard error stays empty).
set(kz7_remedy "which your game data lacks: copy vkrtables.txt into your game folder and give the names of your copy\n")
kz7_shell_run(tables_naming_a_missing_scenario_say_so -DCASE=kit-renamed "-DRENAME=TR01SCN1>XX01SCN1"
  -DENV=VKR_MAX_FRAMES=3 -DEXPECT_RC=0
  "-DEXPECT_ERR=^vkr: tables: VKR_MISSIONS names the scenario record XX01SCN1, ${kz7_remedy}$")
# The kit's own mission record KGAMSCN1 is there, its briefing KGAMBRF1 is not.
kz7_shell_run(tables_naming_a_missing_briefing_say_so -DCASE=kit-renamed "-DRENAME=TR01SCN1>KGAMSCN1"
  -DENV=VKR_MAX_FRAMES=3 -DEXPECT_RC=0
  "-DEXPECT_ERR=^vkr: tables: VKR_MISSIONS names the briefing record KGAMBRF1, ${kz7_remedy}$")
kz7_shell_run(tables_naming_a_missing_stock_variant_say_so -DCASE=kit-renamed "-DRENAME=ts|tar|>ts|tqx|"
  -DENV=VKR_MAX_FRAMES=3 -DEXPECT_RC=0
  "-DEXPECT_ERR=^vkr: tables: VKR_MECHS names the stock variant record tqx00std, ${kz7_remedy}$")
kz7_shell_run(tables_naming_a_missing_clip_say_so -DCASE=kit-renamed "-DRENAME=mcb03|>mcq03|"
  -DENV=VKR_MAX_FRAMES=3 -DEXPECT_RC=0
  "-DEXPECT_ERR=^vkr: tables: VKR_MX names the clip mcq03, ${kz7_remedy}$")

# With a window the same is said once in a message box over the title's picture (its art at (172, 165)
# lands at (344, 330) of the 1280 x 960 window); Return closes it and the title goes on.
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME vkrshell_main.window_box_for_tables_that_do_not_match
    COMMAND ${KZ7_XVFB_RUN} -a -s "-screen 0 1280x960x24" ${kz7_run_vkrport} -DTAG=vkrshell_main.window_box_for_tables_that_do_not_match
      -DCASE=kit-renamed "-DRENAME=TR01SCN1>XX01SCN1"
      "-DENV=SDL_VIDEODRIVER=x11|SDL_RENDER_DRIVER=software|KZ7_NO_INTRO=1|VKR_EVENTS=2:S @/box.ppm\;3:k Return\;5:S @/title.ppm\;6:q"
      -DEXPECT_RC=0 "-DEXPECT_ERR=vkr: tables: VKR_MISSIONS names the scenario record XX01SCN1, ${kz7_remedy}"
      "-DEXPECT_BYTES=box.ppm|1268248|283c8c|title.ppm|1268248|005aa0"
      -P ${CMAKE_CURRENT_SOURCE_DIR}/helpers/run_vkrport.cmake)
  set_tests_properties(vkrshell_main.window_box_for_tables_that_do_not_match PROPERTIES LABELS xvfb TIMEOUT ${KZ7_TEST_TIMEOUT})
  if(KZ7_SANITIZE)
    set_tests_properties(vkrshell_main.window_box_for_tables_that_do_not_match PROPERTIES ENVIRONMENT "${KZ7_GPU_ASAN}")
  endif()
endif()

# The newcomer's road on the kit's folder, headless, with the program itself as the simulator child:
# the title's REGISTRATION, a new pilot typed on line 0 and accepted, the hall's MISSION COMPUTER, its
# LAUNCH, the mission flown by the autopilot walking to the goal, and the debriefing, which scores the
# won mission into the career file (the pilot's mission index becomes 1) and is on screen at frame 60
# (its picture's fill at 300, 100).
if(NOT CMAKE_CROSSCOMPILING)
  set(kz7_road "3:m 320 318\\;4:c\\;5:u\\;12:m 100 95\\;13:c\\;14:u\\;16:t PILOT\\;17:k Return\\;20:m 344 460\\;21:c\\;22:u")
  set(kz7_road "${kz7_road}\\;28:m 311 300\\;29:c\\;30:u\\;40:m 596 110\\;41:c\\;42:u\\;60:s @/debriefing.ppm\\;70:q")
  kz7_shell_run(road_from_the_title_to_the_debriefing -DCASE=kit
    "-DENV=SDL_VIDEODRIVER=offscreen|KZ7_NO_INTRO=1|KZ7_SIZE=64x48|KZ7_AUTOPILOT=30,1,0,0,@/sim.ppm|VKR_EVENTS=${kz7_road}"
    -DEXPECT_RC=0 "-DEXPECT_OUT=vkr: launch TR01SCN1 [^\n]*\n(.*\n)*results: [^\n]*KZ7MSN.CFG \\(Mission successful\\)\n"
    "-DEXPECT_NO_ERR=vkr: tables:|launch refused"
    "-DEXPECT_BYTES=VKR-game/install/KZ7REG.CFG|12|01000000|debriefing.ppm|192915|145aa0")
  # The other way in: the hall's COMBAT SIMULATOR and its LAUNCH fly one of its scenarios, and the combat
  # simulator is back on screen at frame 60 (its picture's fill at 300, 100).
  set(kz7_sim_road "3:m 320 318\\;4:c\\;5:u\\;12:m 100 95\\;13:c\\;14:u\\;16:t PILOT\\;17:k Return\\;20:m 344 460")
  set(kz7_sim_road "${kz7_sim_road}\\;21:c\\;22:u\\;28:m 462 320\\;29:c\\;30:u\\;40:m 540 40\\;41:c\\;42:u\\;60:s @/sim.ppm\\;70:q")
  kz7_shell_run(road_through_the_combat_simulator -DCASE=kit
    "-DENV=SDL_VIDEODRIVER=offscreen|KZ7_NO_INTRO=1|KZ7_SIZE=64x48|KZ7_AUTOPILOT=30,1,0,0,@/flown.ppm|VKR_EVENTS=${kz7_sim_road}"
    -DEXPECT_RC=0 "-DEXPECT_OUT=vkr: launch SIM[1-9]SCN1 [^\n]*\n(.*\n)*results: [^\n]*KZ7MSN.CFG \\(Mission successful\\)\n"
    "-DEXPECT_NO_ERR=vkr: tables:|launch refused" "-DEXPECT_BYTES=sim.ppm|192915|085aa0")
  # The same road without a working sound device: SDL's audio does not start (a driver that does not
  # exist), or it starts and the device does not open (the disk driver with nowhere to write); the won
  # mission's ending begins when the goal is reached, as with sound (the radio clips it queued are
  # dropped, not waited for), and the mission is scored.
  kz7_shell_run(road_without_an_audio_driver -DCASE=kit
    "-DENV=SDL_VIDEODRIVER=offscreen|SDL_AUDIODRIVER=nosuch|KZ7_NO_INTRO=1|KZ7_SIZE=64x48|KZ7_AUTOPILOT=30,1,0,0,@/sim.ppm|VKR_EVENTS=${kz7_road}"
    -DEXPECT_RC=0 "-DEXPECT_OUT=vkr: launch TR01SCN1 [^\n]*\n(.*\n)*  10\\.1s Mission successful\n(.*\n)*results: [^\n]*KZ7MSN.CFG \\(Mission successful\\)\n"
    "-DEXPECT_ERR=audio unavailable: "
    "-DEXPECT_NO_ERR=vkr: tables:|launch refused|did not end normally"
    "-DEXPECT_BYTES=VKR-game/install/KZ7REG.CFG|12|01000000|debriefing.ppm|192915|145aa0")
  kz7_shell_run(road_without_an_audio_device -DCASE=kit
    "-DENV=SDL_VIDEODRIVER=offscreen|SDL_AUDIODRIVER=disk|SDL_AUDIO_DISK_OUTPUT_FILE=@/no/such/folder/out.raw|KZ7_NO_INTRO=1|KZ7_SIZE=64x48|KZ7_AUTOPILOT=30,1,0,0,@/sim.ppm|VKR_EVENTS=${kz7_road}"
    -DEXPECT_RC=0 "-DEXPECT_OUT=vkr: launch TR01SCN1 [^\n]*\n(.*\n)*  10\\.1s Mission successful\n(.*\n)*results: [^\n]*KZ7MSN.CFG \\(Mission successful\\)\n"
    "-DEXPECT_ERR=vkr: the sound device does not open \\([^\n]*\\); the menus run without sound\n(.*\n)*audio: the sound device does not open \\([^\n]*\\); the mission runs without sound\n"
    "-DEXPECT_NO_ERR=vkr: tables:|launch refused|did not end normally"
    "-DEXPECT_BYTES=VKR-game/install/KZ7REG.CFG|12|01000000|debriefing.ppm|192915|145aa0")
  # These roads run the real simulator, which loads the software Vulkan driver.
  kz7_gpu_test(TESTS vkrshell_main.road_from_the_title_to_the_debriefing vkrshell_main.road_through_the_combat_simulator
    vkrshell_main.road_without_an_audio_driver vkrshell_main.road_without_an_audio_device)
endif()
