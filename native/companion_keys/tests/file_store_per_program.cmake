# cmake -DSHIPPED=<corvane> -DTESTS=<corvane_tests> -P file_store_per_program.cmake
#
# The pairing record's file store is compiled into test programs only: the
# shipped program holds none of its texts, so it has no way to write the
# pairing key to a file.
foreach(text "test pairing store" "pairing file store")
  file(STRINGS ${SHIPPED} found REGEX "${text}" LIMIT_COUNT 1)
  if(found)
    message(FATAL_ERROR "${SHIPPED} holds the text ${text}: ${found}")
  endif()
endforeach()
file(STRINGS ${TESTS} found REGEX "test pairing store" LIMIT_COUNT 1)
if(NOT found)
  message(FATAL_ERROR "${TESTS} lacks the file store's text: the check above would prove nothing")
endif()
message(STATUS "only the test programs hold the pairing file store")
