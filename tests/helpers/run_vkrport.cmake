# Runs the program once in a fresh folder and checks its exit code and output.
#   -DPROG=<program> [-DEMU=<emulator>] -DDIR=<scratch folder> -DCASE=<name>
#   -DEXPECT_RC=<code> -DEXPECT_OUT=<regex> -DEXPECT_ERR=<regex> [-DARGS=<arg>|<arg>...]
#   [-DTAG=<name>]
# TAG names the run's own scratch folder (default: the case), so runs of one
# case in parallel do not share it.
# ARGS, when given, replaces the arguments the case passes ("|" separates them).
# CASE "found" makes a game folder and passes it as the argument; CASE "none"
# runs in an empty folder with an empty home and settings folder. CASE
# "replace" passes a new game folder while the settings file still holds every
# path of an old game; CASE "gone" remembers a game folder that no longer
# exists (with the old game's archive) and runs in a folder that is a game
# folder.
if(NOT DEFINED TAG)
  set(TAG "${CASE}")
endif()
set(root "${DIR}/${TAG}")
file(REMOVE_RECURSE "${root}")
file(MAKE_DIRECTORY "${root}/work" "${root}/home" "${root}/config")
set(args)
if(CASE STREQUAL "found" OR CASE STREQUAL "replace")
  file(MAKE_DIRECTORY "${root}/VKR-game/install" "${root}/VKR-game/cd" "${root}/VKR-game/music")
  file(WRITE "${root}/VKR-game/install/KZ7.PRJ" "")
  set(args "${root}/VKR-game")
endif()
if(CASE STREQUAL "replace" OR CASE STREQUAL "gone")
  set(old "${root}/old")
  file(MAKE_DIRECTORY "${old}/install" "${old}/cd" "${old}/music" "${old}/quorvane")
  file(WRITE "${old}/install/KZ7.PRJ" "")
  file(WRITE "${old}/quorvane/KZ7.PRJ" "")
endif()
if(CASE STREQUAL "replace")
  file(WRITE "${root}/config/vkrport.cfg"
    "install=${old}/install\ncd=${old}/cd\nmusic=${old}/music\nmodels=${old}/install/KZ7.PRJ\n"
    "textures=${old}/install/KZ7.PRJ\nquorvane=${old}/quorvane\n")
elseif(CASE STREQUAL "gone")
  file(MAKE_DIRECTORY "${root}/work/install")
  file(WRITE "${root}/work/install/KZ7.PRJ" "")
  file(WRITE "${root}/config/vkrport.cfg"
    "game=${root}/missing\nmodels=${old}/install/KZ7.PRJ\nquorvane=${old}/quorvane\n")
endif()
if(DEFINED ARGS)
  string(REPLACE "|" ";" args "${ARGS}")
endif()
# The emulator finds its prefix through HOME: pin it before HOME changes.
if(NOT DEFINED ENV{KZ7_WINEPREFIX})
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(ENV{KZ7_WINEPREFIX} "$ENV{XDG_CACHE_HOME}/vkrport-wine")
  else()
    set(ENV{KZ7_WINEPREFIX} "$ENV{HOME}/.cache/vkrport-wine")
  endif()
endif()
set(ENV{HOME} "${root}/home")
set(ENV{KZ7_CONFIG} "${root}/config/vkrport.cfg")
set(ENV{SDL_VIDEODRIVER} "dummy")
execute_process(COMMAND ${EMU} "${PROG}" ${args}
  WORKING_DIRECTORY "${root}/work"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
# A Windows program writes CR LF line ends.
string(REPLACE "\r" "" out "${out}")
string(REPLACE "\r" "" err "${err}")
if(NOT rc EQUAL EXPECT_RC)
  message(FATAL_ERROR "exit code ${rc}, expected ${EXPECT_RC}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(DEFINED EXPECT_OUT AND NOT out MATCHES "${EXPECT_OUT}")
  message(FATAL_ERROR "stdout does not match ${EXPECT_OUT}:\n${out}")
endif()
if(DEFINED EXPECT_ERR AND NOT err MATCHES "${EXPECT_ERR}")
  message(FATAL_ERROR "stderr does not match ${EXPECT_ERR}:\n${err}")
endif()
file(REMOVE_RECURSE "${root}")
