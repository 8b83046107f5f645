# The text tests compare with stb_truetype's own metrics, so they link its implementation too.
target_link_libraries(ttext_test PRIVATE kz7_stbtt)

# The font is searched for once per process, so each search case runs in a process of its own:
# ttext_search with one test selected, the case's folder in TTEXT_ROOT and its working folder below it
# (the program's folder the case passes is TTEXT_ROOT/prog/bin/).
add_executable(ttext_search ${CMAKE_CURRENT_SOURCE_DIR}/ttext_search.cpp)
target_link_libraries(ttext_search PRIVATE kz7_shell kz7_kit GTest::gtest_main)
kz7_warnings(ttext_search)

function(kz7_ttext_search_case name)
  set(dir ${CMAKE_BINARY_DIR}/test-tmp/ttext_search.${name})
  file(MAKE_DIRECTORY ${dir}/work/bin)
  set(test ttext_search.${name})
  add_test(NAME ${test} COMMAND ttext_search --gtest_filter=TTextSearch.${name})
  set_tests_properties(${test} PROPERTIES
    ENVIRONMENT "${KZ7_TEST_ENV};TTEXT_ROOT=${dir}"
    WORKING_DIRECTORY ${dir}/work/bin
    TIMEOUT ${KZ7_TEST_TIMEOUT}
    # A filter that selects nothing must not pass; a skipped case is reported as skipped.
    FAIL_REGULAR_EXPRESSION "Running 0 tests"
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()

foreach(name ProgramFolder ProgramParent ProgramResources WorkingFolder WorkingParent WorkingResources
    NullBaseSkipsTheProgramFolder DamagedCandidatesArePassedOver SystemFontsLast LoadsOnce
    PathsThatDoNotFitAreNotTried)
  kz7_ttext_search_case(${name})
endforeach()
