# Run at build time (cmake -P) after a test executable is linked: lists its cases named
# *_in_namespace.* and writes a CTest file that runs each case on its own under tools/netns-run,
# so that every case gets a private network namespace of its own and the cases run side by side.
#
#   -D EXECUTABLE=<test program> -D NETNS_RUN=<tools/netns-run> -D OUTPUT=<CTest file>
#   -D LABEL=<CTest label> -D TIMEOUT=<seconds per case> [-D ENVIRONMENT=<VAR=value|...>]
#
# Cases are skipped (exit 77) where no namespace can be made, as netns-run says.
execute_process(
  COMMAND "${EXECUTABLE}" --gtest_list_tests "--gtest_filter=*_in_namespace.*"
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE listed
  TIMEOUT 60)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${listed}):\n${listing}")
endif()

string(REPLACE "|" ";" ENVIRONMENT "${ENVIRONMENT}")
set(script "")
set(suite "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # A suite line ends with '.'; its cases follow indented. Comments (type or value parameters)
  # follow a '#'.
  string(REGEX REPLACE " *#.*" "" line "${line}")
  if(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "")
    set(name "${suite}.${CMAKE_MATCH_1}")
    string(APPEND script
      "add_test([==[${name}]==] [==[${NETNS_RUN}]==] -- [==[${EXECUTABLE}]==] [==[--gtest_filter=${name}]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${LABEL}]==] SKIP_RETURN_CODE 77 "
      "TIMEOUT ${TIMEOUT} ENVIRONMENT [==[${ENVIRONMENT}]==])\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${script}")
