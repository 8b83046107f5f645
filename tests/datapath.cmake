# The data roots from the environment are added once per process, so each
# environment case runs in a process of its own: datapath_env with one test
# selected and that case's KZ7_* variables ("@" stands for the case's folder);
# the variables a case does not name are unset.
add_executable(datapath_env ${CMAKE_CURRENT_SOURCE_DIR}/datapath_env.cpp)
target_link_libraries(datapath_env PRIVATE kz7_data kz7_kit GTest::gtest_main)
kz7_warnings(datapath_env)

set(KZ7_DPENV_VARS KZ7_INSTALL_DIR KZ7_CD_DIR KZ7_CD_IMAGE KZ7_CD_DATA)

function(kz7_datapath_env_case name)
  set(dir ${CMAKE_BINARY_DIR}/test-tmp/datapath_env.${name})
  set(env ${KZ7_TEST_ENV} DPENV_ROOT=${dir})
  set(given)
  foreach(kv ${ARGN})
    string(REPLACE "@" "${dir}" kv "${kv}")
    list(APPEND env "${kv}")
    string(REGEX REPLACE "=.*" "" var "${kv}")
    list(APPEND given ${var})
  endforeach()
  set(unset)
  foreach(var ${KZ7_DPENV_VARS})
    if(NOT var IN_LIST given)
      list(APPEND unset "${var}=unset:")
    endif()
  endforeach()
  set(test datapath_env.${name})
  add_test(NAME ${test} COMMAND datapath_env --gtest_filter=DataRootsEnv.${name})
  set_tests_properties(${test} PROPERTIES
    ENVIRONMENT "${env}"
    TIMEOUT ${KZ7_TEST_TIMEOUT}
    # A filter that selects nothing must not pass; a skipped case is reported as skipped.
    FAIL_REGULAR_EXPRESSION "Running 0 tests"
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  if(unset)
    set_tests_properties(${test} PROPERTIES ENVIRONMENT_MODIFICATION "${unset}")
  endif()
endfunction()

kz7_datapath_env_case(NoVariables)
kz7_datapath_env_case(InstallOnly KZ7_INSTALL_DIR=@/install)
kz7_datapath_env_case(InstallAndDiscCopy KZ7_INSTALL_DIR=@/install KZ7_CD_DIR=@/cd)
kz7_datapath_env_case(NamedDataFolderAndMissingInstall KZ7_INSTALL_DIR=@/none KZ7_CD_DIR=@/cd KZ7_CD_DATA=VKR)
kz7_datapath_env_case(MissingDiscCopy KZ7_INSTALL_DIR=@/install KZ7_CD_DIR=@/nodisc)
kz7_datapath_env_case(DiscImageWithFolders KZ7_INSTALL_DIR=@/install KZ7_CD_IMAGE=@/GAME.ISO KZ7_CD_DATA=VKR)
kz7_datapath_env_case(MissingImage KZ7_CD_DIR=@/cd KZ7_CD_IMAGE=@/NONE.ISO)
kz7_datapath_env_case(AResetTakesTheEnvironmentsRootsAgain KZ7_INSTALL_DIR=@/install)
