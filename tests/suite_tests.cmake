# Run at build time (cmake -P) after a test executable is linked: lists its cases and writes a
# CTest file that runs them a few at a time, each group of one suite in a process of its own. A
# process per case costs far more than most cases themselves, above all under the sanitizers
# (about 0.5 s of processor time to start and end a sanitizer test program); groups of a few
# cases keep each test short enough that the cores stay evenly busy and a hang is soon found.
# For executables whose cases share no state between them (they pass in any order in one process).
#
#   -D EXECUTABLE=<test program> -D OUTPUT=<CTest file> -D LABEL=<CTest label>
#   [-D ENVIRONMENT=<VAR=value|...>]
#
# A suite of up to eight cases is one test named after the suite; a longer one is split into
# tests named <suite>/1, <suite>/2 ... Cases named *_in_namespace broadcast: they never run here,
# only through namespace_tests. Disabled cases (DISABLED_) are left out, as GoogleTest leaves them.
include("${CMAKE_CURRENT_LIST_DIR}/gtest_listing.cmake")
set(group_size 8)
# A group's time-out: a case's own (300 s, as every other test has) and a minute more per further case.
set(case_timeout 300)
read_gtest_listing("${EXECUTABLE}" "-*_in_namespace.*" suites cases)
string(REPLACE "|" ";" ENVIRONMENT "${ENVIRONMENT}")

set(script "")
function(add_group name members)
  list(LENGTH members count)
  math(EXPR timeout "${case_timeout} + 60 * (${count} - 1)")
  list(JOIN members ":" filter)
  string(APPEND script
    "add_test([==[${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${LABEL}]==] TIMEOUT ${timeout}"
    " ENVIRONMENT [==[${ENVIRONMENT}]==])\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

# The listing gives each suite's cases together: one pass groups them.
function(add_suite suite members)
  list(LENGTH members count)
  if(count EQUAL 0)
    return()
  elseif(count LESS_EQUAL group_size)
    add_group("${suite}" "${members}")
  else()
    set(part 0)
    set(group "")
    foreach(name IN LISTS members)
      list(APPEND group "${name}")
      list(LENGTH group taken)
      if(taken EQUAL group_size)
        math(EXPR part "${part} + 1")
        add_group("${suite}/${part}" "${group}")
        set(group "")
      endif()
    endforeach()
    if(group)
      math(EXPR part "${part} + 1")
      add_group("${suite}/${part}" "${group}")
    endif()
  endif()
  set(script "${script}" PARENT_SCOPE)
endfunction()

set(suite "")
set(members "")
foreach(name IN LISTS cases)
  string(REGEX REPLACE "\\..*" "" case_suite "${name}")
  if(NOT case_suite STREQUAL suite)
    add_suite("${suite}" "${members}")
    set(suite "${case_suite}")
    set(members "")
  endif()
  if(NOT name MATCHES "(^|\\.|/)DISABLED_")
    list(APPEND members "${name}")
  endif()
endforeach()
add_suite("${suite}" "${members}")
file(WRITE "${OUTPUT}" "${script}")
