# Builds a deliverable's libraries from its direction table (tavrine/areas.txt, sdk/areas.txt):
# one library per area, linking exactly the areas it may use. tests/layers/check_layers.py reads
# the same table and fails the tests on an include against it.
#
# Table lines: "folder library [areas it may use]", lowest area first; "#" starts a comment and
# lines starting with "@" are settings for the checker only. The library column is
#   a name     a static library of the area's sources (the folder's CMakeLists.txt adds them);
#   -          a folder of files that other areas build in, with no library of its own;
#   public     the deliverable's public headers: no library, every area may use it;
#   NAME:executable  the program NAME itself, made of the area's sources (the tool's top area).
# A folder written with "../" lies outside the table's folder: when its library exists already
# it was built by its own CMakeLists.txt (platform/sys); otherwise it is made here like any area.
# Areas whose folder does not exist yet are skipped, and so are the uses of them.
#
# areas_build(<table> [PROPERTIES <target properties for every library made here>])
# Sets in the caller's scope: <prefix>_libraries, the libraries of the areas present, lowest
# first (executables left out), where <prefix> is the table's folder name (tavrine_libraries, sdk_libraries).
function(areas_build table)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROPERTIES")
  get_filename_component(base ${table} DIRECTORY)
  get_filename_component(prefix ${base} NAME)
  file(STRINGS ${table} lines REGEX "^[a-z.]")
  # A changed table configures the build again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  set(made "")
  set(present "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(POP_FRONT fields folder library)
    if(NOT library)
      message(FATAL_ERROR "${table}: \"${folder}\" needs a library column")
    endif()
    set(kind library)
    if(library MATCHES "^(.+):executable$")
      set(library ${CMAKE_MATCH_1})
      set(kind executable)
    endif()
    string(MAKE_C_IDENTIFIER "${folder}" key)
    set(area_${key} ${library})
    get_filename_component(dir ${base}/${folder} ABSOLUTE)
    if(library STREQUAL "-" OR library STREQUAL "public")
      continue()
    elseif(NOT IS_DIRECTORY ${dir})
      continue()
    elseif(TARGET ${library} AND folder MATCHES "^\\.\\./")
      list(APPEND present ${library})
      continue()
    endif()
    if(kind STREQUAL "executable")
      add_executable(${library})
      set(scope PRIVATE)
    else()
      add_library(${library} STATIC)
      set(scope PUBLIC)
      list(APPEND present ${library})
    endif()
    target_include_directories(${library} ${scope} ${base})
    if(arg_PROPERTIES)
      set_target_properties(${library} PROPERTIES ${arg_PROPERTIES})
    endif()
    foreach(used IN LISTS fields)
      string(MAKE_C_IDENTIFIER "${used}" used_key)
      if(NOT DEFINED area_${used_key})
        message(FATAL_ERROR "${table}: ${folder} uses ${used}, which is not an area listed before it")
      elseif(TARGET ${area_${used_key}})
        target_link_libraries(${library} ${scope} ${area_${used_key}})
      endif()
    endforeach()
    list(APPEND made ${folder})
  endforeach()

  file(GLOB entries LIST_DIRECTORIES true RELATIVE ${base} ${base}/*)
  foreach(entry IN LISTS entries)
    string(MAKE_C_IDENTIFIER "${entry}" key)
    if(IS_DIRECTORY ${base}/${entry} AND NOT DEFINED area_${key})
      message(FATAL_ERROR "${prefix}/${entry} is not an area of ${table}: add it there with the areas it may use")
    endif()
  endforeach()

  foreach(folder IN LISTS made)
    if(folder MATCHES "^\\.\\./")
      get_filename_component(dir ${base}/${folder} ABSOLUTE)
      file(RELATIVE_PATH from_root ${PROJECT_SOURCE_DIR} ${dir})
      add_subdirectory(${dir} ${PROJECT_BINARY_DIR}/${from_root})
    else()
      add_subdirectory(${folder})
    endif()
  endforeach()
  set(${prefix}_libraries ${present} PARENT_SCOPE)
endfunction()
