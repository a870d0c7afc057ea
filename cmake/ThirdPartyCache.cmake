# Third-party libraries built once per version and recipe, kept in a folder
# outside the build tree, so that a new clone or a clean build on the same
# machine takes them from there instead of compiling them again.
#
# A library's entry is a folder named after the library and a key: the SHA-256
# of what decides the build (the pinned version, the hashes of the given files,
# the recipe, the compiler and its flags). An entry is written whole or not at
# all (written aside, then renamed into place), and its files are checked
# against the hashes it lists before they are used; an entry that does not
# match is ignored and built anew.
#
#   corvane_third_party_key(<out-var> <name> [VALUES v...] [FILES f...])
#   corvane_third_party_lookup(<out-var> <name> <key> <file>...)
#       <out-var> is a folder of the build tree holding the entry's files
#       (copied there, so the build needs the cache no longer), or empty.
#   corvane_third_party_store(<target> <name> <key> <file>...)
#       After <target> builds, its files (generator expressions allowed) are
#       stored as the entry.
#
# The folder is CORVANE_THIRD_PARTY_CACHE (from the environment variable of the
# same name when set), by default $XDG_CACHE_HOME/corvane/third-party or
# ~/.cache/corvane/third-party; OFF (or an empty value) turns the cache off.

if(DEFINED ENV{CORVANE_THIRD_PARTY_CACHE})
  set(corvane_third_party_cache_default "$ENV{CORVANE_THIRD_PARTY_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(corvane_third_party_cache_default "$ENV{XDG_CACHE_HOME}/corvane/third-party")
elseif(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
  set(corvane_third_party_cache_default "$ENV{HOME}/.cache/corvane/third-party")
else()
  set(corvane_third_party_cache_default OFF)
endif()
set(CORVANE_THIRD_PARTY_CACHE "${corvane_third_party_cache_default}" CACHE STRING
  "folder of third-party libraries built per version (OFF: none)")

set(CORVANE_THIRD_PARTY_STORE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ThirdPartyStore.cmake)

function(corvane_third_party_enabled out)
  if(CORVANE_THIRD_PARTY_CACHE STREQUAL "" OR NOT CORVANE_THIRD_PARTY_CACHE)
    set(${out} FALSE PARENT_SCOPE)
  else()
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

function(corvane_third_party_key out name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "VALUES;FILES")
  string(TOUPPER "${CMAKE_BUILD_TYPE}" type)
  set(text "${name}\n${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}\n${CMAKE_BUILD_TYPE}\n")
  foreach(lang C CXX)
    string(APPEND text "${CMAKE_${lang}_COMPILER_ID} ${CMAKE_${lang}_COMPILER_VERSION}\n"
      "${CMAKE_${lang}_FLAGS} ${CMAKE_${lang}_FLAGS_${type}}\n")
  endforeach()
  # Options every target of the calling folder gets (the line-table debug
  # information among them).
  get_property(folder_options DIRECTORY PROPERTY COMPILE_OPTIONS)
  string(APPEND text "options ${folder_options}\n")
  foreach(value IN LISTS arg_VALUES)
    string(APPEND text "value ${value}\n")
  endforeach()
  foreach(file IN LISTS arg_FILES)
    file(SHA256 "${file}" hash)
    get_filename_component(file_name "${file}" NAME)
    string(APPEND text "file ${file_name} ${hash}\n")
  endforeach()
  string(SHA256 key "${text}")
  string(SUBSTRING "${key}" 0 24 key)
  set(${out} ${key} PARENT_SCOPE)
endfunction()

function(corvane_third_party_lookup out name key)
  set(${out} "" PARENT_SCOPE)
  corvane_third_party_enabled(enabled)
  if(NOT enabled)
    return()
  endif()
  set(entry "${CORVANE_THIRD_PARTY_CACHE}/${name}-${key}")
  if(NOT EXISTS "${entry}/files.sha256")
    message(STATUS "${name}: not in the third-party cache yet (${entry}); building it")
    return()
  endif()
  file(STRINGS "${entry}/files.sha256" lines)
  set(local "${CMAKE_CURRENT_BINARY_DIR}/third-party-cache/${name}-${key}")
  file(REMOVE_RECURSE "${local}")
  foreach(file_name IN LISTS ARGN)
    set(found FALSE)
    foreach(line IN LISTS lines)
      if(line MATCHES "^([0-9a-f]+)  (.+)$" AND CMAKE_MATCH_2 STREQUAL file_name)
        set(want ${CMAKE_MATCH_1})
        set(found TRUE)
      endif()
    endforeach()
    if(NOT found OR NOT EXISTS "${entry}/${file_name}")
      message(STATUS "${name}: the third-party cache entry ${entry} lacks ${file_name}; building it")
      return()
    endif()
    file(SHA256 "${entry}/${file_name}" got)
    if(NOT got STREQUAL want)
      message(STATUS "${name}: ${entry}/${file_name} does not match its hash; building it")
      return()
    endif()
    file(COPY "${entry}/${file_name}" DESTINATION "${local}")
  endforeach()
  message(STATUS "${name}: taken from the third-party cache (${entry})")
  set(${out} "${local}" PARENT_SCOPE)
endfunction()

function(corvane_third_party_store target name key)
  corvane_third_party_enabled(enabled)
  if(NOT enabled)
    return()
  endif()
  string(REPLACE ";" "|" file_list "${ARGN}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} "-DCACHE=${CORVANE_THIRD_PARTY_CACHE}" "-DNAME=${name}" "-DKEY=${key}"
            "-DFILES=${file_list}" -P "${CORVANE_THIRD_PARTY_STORE_SCRIPT}"
    VERBATIM)
endfunction()
