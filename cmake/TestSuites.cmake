# corvane_test_suites(<target> [FILTER <gtest filter>] [ENVIRONMENT <var=value>]
#                     [FIXTURES_REQUIRED <fixture>] [LABELS <label>])
#
# Registers one CTest test per test suite of the GoogleTest program <target>:
# the suite's tests run together in one process, named after the suite
# ("DigestPrompt", "Cases/InputRecords"). A process per test cost a program
# start for each of nearly two thousand tests, more than the short tests
# themselves; a failing suite's output names the test that failed.
#
# The suites are read from the program itself each time CTest reads the test
# list, so a new suite needs no new line here. FILTER chooses the tests as
# GoogleTest's own --gtest_filter does; only suites it leaves in are
# registered, and a negative part (after "-") is kept for every suite.
function(corvane_test_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "FILTER;ENVIRONMENT;FIXTURES_REQUIRED;LABELS" "")
  set(filter "${ARG_FILTER}")
  if(filter STREQUAL "")
    set(filter "*")
  endif()
  set(negative "")
  string(FIND "${filter}" "-" dash)
  if(dash GREATER -1)
    string(SUBSTRING "${filter}" ${dash} -1 negative)
  endif()
  set(properties "")
  foreach(property ENVIRONMENT FIXTURES_REQUIRED LABELS)
    if(NOT "${ARG_${property}}" STREQUAL "")
      string(APPEND properties " ${property} [==[${ARG_${property}}]==]")
    endif()
  endforeach()
  string(MAKE_C_IDENTIFIER "${target}_${filter}" key)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${key}_suites.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT "\
set(program [==[$<TARGET_FILE:${target}>]==])
if(NOT EXISTS \"\${program}\")
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
  return()
endif()
execute_process(COMMAND \"\${program}\" --gtest_list_tests [==[--gtest_filter=${filter}]==]
  OUTPUT_VARIABLE listing RESULT_VARIABLE listed TIMEOUT 60)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR \"\${program} --gtest_list_tests ended with \${listed}\")
endif()
# A suite's line starts in the first column and ends its name with a dot.
string(REGEX MATCHALL \"\\n[A-Za-z_][A-Za-z0-9_/]*\\\\.\" suites \"\\n\${listing}\")
foreach(suite IN LISTS suites)
  string(STRIP \"\${suite}\" suite)
  string(REGEX REPLACE \"\\\\.$\" \"\" suite \"\${suite}\")
  add_test(\"\${suite}\" \"\${program}\" \"--gtest_filter=\${suite}.*${negative}\")
  set_tests_properties(\"\${suite}\" PROPERTIES${properties})
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
