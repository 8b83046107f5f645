# The golden INPUT.MAP texts of cockpitcfg_test, one file per case in cockpitcfg_maps/ (CRLF lines, as the
# shell writes them). After a deliberate change of the map generation, rewrite them with
#   KZ7_CC_MAPS_UPDATE=1 build/bin/cockpitcfg_test
# and read every changed file before committing it.
target_compile_definitions(cockpitcfg_test PRIVATE KZ7_CC_MAPS="${CMAKE_CURRENT_SOURCE_DIR}/cockpitcfg_maps")
# The simulator's map parser reads every golden map back.
target_compile_definitions(glview_ccmap_test PRIVATE KZ7_CC_MAPS="${CMAKE_CURRENT_SOURCE_DIR}/cockpitcfg_maps")
