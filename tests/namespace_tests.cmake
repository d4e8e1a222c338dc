# Run at build time (cmake -P) after a test executable is linked: lists its cases named
# *_in_namespace.* and writes a CTest file that runs each case on its own under tools/netns-run,
# so that every case gets a private network namespace of its own and the cases run side by side.
#
#   -D EXECUTABLE=<test program> -D NETNS_RUN=<tools/netns-run> -D OUTPUT=<CTest file>
#   -D LABEL=<CTest label> -D TIMEOUT=<seconds per case> [-D ENVIRONMENT=<VAR=value|...>]
#
# Cases are skipped (exit 77) where no namespace can be made, as netns-run says.
include("${CMAKE_CURRENT_LIST_DIR}/gtest_listing.cmake")
read_gtest_listing("${EXECUTABLE}" "*_in_namespace.*" suites cases)
string(REPLACE "|" ";" ENVIRONMENT "${ENVIRONMENT}")
set(script "")
foreach(name IN LISTS cases)
  string(APPEND script
    "add_test([==[${name}]==] [==[${NETNS_RUN}]==] -- [==[${EXECUTABLE}]==] [==[--gtest_filter=${name}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${LABEL}]==] SKIP_RETURN_CODE 77 "
    "TIMEOUT ${TIMEOUT} ENVIRONMENT [==[${ENVIRONMENT}]==])\n")
endforeach()
file(WRITE "${OUTPUT}" "${script}")
