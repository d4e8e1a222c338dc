# Run at build time (cmake -P) after a test executable is linked: lists its suites and writes a
# CTest file that runs each suite in one process of its own. For executables whose cases share no
# state between them (they pass in any order in one process): a process per case costs far more
# than the cases themselves, above all under the sanitizers.
#
#   -D EXECUTABLE=<test program> -D OUTPUT=<CTest file> -D LABEL=<CTest label>
# Cases named *_in_namespace broadcast: they never run here, only through namespace_tests.
include("${CMAKE_CURRENT_LIST_DIR}/gtest_listing.cmake")
read_gtest_listing("${EXECUTABLE}" "-*_in_namespace.*" suites cases)
set(script "")
foreach(suite IN LISTS suites)
  string(APPEND script
    "add_test([==[${suite}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*:-*_in_namespace.*]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES LABELS [==[${LABEL}]==])\n")
endforeach()
file(WRITE "${OUTPUT}" "${script}")
