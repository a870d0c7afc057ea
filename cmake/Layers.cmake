# The native layers: each is a library that links only to the layers below
# it. A layer is declared with its rank (1 = lowest) and the folders of
# native/ that hold its sources; corvane_check_layers, called once every
# layer exists, stops the configuration when a layer links to a layer of
# the same or a higher rank, and writes the table that the include check
# (scripts/check-layer-includes.py) reads.

# The warnings of our own code are errors. Some stay warnings, where g++ 12
# reports what the code does on purpose: its flow-based reports of possibly
# uninitialised or overlapping memory misfire inside the standard library's
# optional and string at -O2; warn_unused_result (nlohmann's parse) cannot be
# silenced by a cast to void, the way this code drops a result on purpose;
# and it reports designated initializers that leave members to their
# defaults as missing.
set(CORVANE_WARNING_OPTIONS -Wall -Wextra -Werror -Wno-error=maybe-uninitialized -Wno-error=restrict
  -Wno-error=unused-result -Wno-error=missing-field-initializers)

function(corvane_layer target rank)
  cmake_parse_arguments(PARSE_ARGV 2 layer "" "" "FOLDERS")
  set_property(GLOBAL APPEND PROPERTY CORVANE_LAYER_TARGETS ${target})
  set_property(GLOBAL PROPERTY CORVANE_LAYER_RANK_${target} ${rank})
  set_property(GLOBAL PROPERTY CORVANE_LAYER_FOLDERS_${target} ${layer_FOLDERS})
endfunction()

# The layers `target` links to, directly or through another layer.
function(corvane_layer_links target out)
  get_property(layers GLOBAL PROPERTY CORVANE_LAYER_TARGETS)
  set(found)
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    get_target_property(type ${current} TYPE)
    set(links)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(link IN_LIST layers AND NOT link IN_LIST found)
        list(APPEND found ${link})
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(corvane_check_layers table_file)
  get_property(layers GLOBAL PROPERTY CORVANE_LAYER_TARGETS)
  set(table "# layer rank folders... : layers it links to\n")
  foreach(target IN LISTS layers)
    get_property(rank GLOBAL PROPERTY CORVANE_LAYER_RANK_${target})
    get_property(folders GLOBAL PROPERTY CORVANE_LAYER_FOLDERS_${target})
    corvane_layer_links(${target} below)
    foreach(link IN LISTS below)
      get_property(link_rank GLOBAL PROPERTY CORVANE_LAYER_RANK_${link})
      if(NOT link_rank LESS rank)
        message(FATAL_ERROR "layer ${target} (rank ${rank}) links to ${link} (rank ${link_rank}): "
          "a layer links only to the layers below it. Give the lower layer an interface or a "
          "callback that the higher one installs instead.")
      endif()
    endforeach()
    list(JOIN folders " " folder_text)
    list(JOIN below " " below_text)
    string(APPEND table "${target} ${rank} ${folder_text} : ${below_text}\n")
  endforeach()
  file(GENERATE OUTPUT ${table_file} CONTENT "${table}")
endfunction()
