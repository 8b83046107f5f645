# The replay check: the committed trace of the kit's replay mission (replay_golden.txt), which
# simhash_test compares in its own process and simhash_replay in two more runs of another. Regenerate the
# file after a deliberate change of the simulation with
#   scripts/replay-check --update    (KZ7_REPLAY_UPDATE=1 set for simhash_test)
# scripts/replay-check builds simhash_replay with other compilers and levels and checks them too.
set(KZ7_REPLAY_GOLDEN ${CMAKE_CURRENT_SOURCE_DIR}/replay_golden.txt)
target_compile_definitions(simhash_test PRIVATE KZ7_REPLAY_GOLDEN="${KZ7_REPLAY_GOLDEN}")

add_executable(simhash_replay ${CMAKE_CURRENT_SOURCE_DIR}/simhash_replay.cpp)
target_link_libraries(simhash_replay PRIVATE kz7_sim kz7_kit)
kz7_warnings(simhash_replay)
add_test(NAME simhash_replay.two_runs COMMAND simhash_replay --runs 2 --check ${KZ7_REPLAY_GOLDEN})
set_tests_properties(simhash_replay.two_runs PROPERTIES
  ENVIRONMENT "${KZ7_TEST_ENV}" TIMEOUT ${KZ7_TEST_TIMEOUT})
