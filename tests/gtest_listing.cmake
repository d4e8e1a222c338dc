# read_gtest_listing(<test program> <gtest filter> <suites variable> <cases variable>): the suites
# and the cases ("suite.case") that the program lists for the filter, in its order. For the scripts
# that write CTest files at build time (cmake -P).
function(read_gtest_listing executable filter suites_var cases_var)
  execute_process(
    COMMAND "${executable}" --gtest_list_tests "--gtest_filter=${filter}"
    OUTPUT_VARIABLE listing
    RESULT_VARIABLE listed
    TIMEOUT 60)
  if(NOT listed EQUAL 0)
    message(FATAL_ERROR "${executable} --gtest_list_tests failed (${listed}):\n${listing}")
  endif()
  set(suites "")
  set(cases "")
  set(suite "")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # A suite line ends with '.'; its cases follow indented. Comments (type or value parameters)
    # follow a '#'.
    string(REGEX REPLACE " *#.*" "" line "${line}")
    if(line MATCHES "^([^ ]+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
    elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "")
      list(APPEND cases "${suite}.${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${suites_var} "${suites}" PARENT_SCOPE)
  set(${cases_var} "${cases}" PARENT_SCOPE)
endfunction()
