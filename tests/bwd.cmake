# The mission loader adds the data roots from the environment once per
# process, so each layout of roots runs the mission tests in a process of its
# own. The default layout (the install folder) is the automatic registration
# of bwd_mission_test; these add a disc copy, an ISO image and no roots at all.
foreach(roots disc iso none)
  add_test(NAME bwd_mission_test.roots_${roots} COMMAND bwd_mission_test)
  set_tests_properties(bwd_mission_test.roots_${roots} PROPERTIES
    ENVIRONMENT "${KZ7_TEST_ENV};BWD_TEST_ROOTS=${roots}"
    TIMEOUT ${KZ7_TEST_TIMEOUT})
endforeach()
