# cmake -DSHIPPED=<corvane> -DLOOPBACK=<corvane-loopback> -P deployment_per_program.cmake
#
# Each program holds one deployment: the shipped program no reader of a
# test's deployment file (neither its variable nor its messages), the loopback
# program that reader, which it runs before anything else and which refuses
# to start without the file. (Both definitions in one program would not link.)
function(expect_text program pattern present)
  file(STRINGS ${program} found REGEX "${pattern}" LIMIT_COUNT 1)
  if(present AND NOT found)
    message(FATAL_ERROR "${program} lacks the text ${pattern}")
  elseif(NOT present AND found)
    message(FATAL_ERROR "${program} holds the text ${pattern}: ${found}")
  endif()
endfunction()

foreach(text "CORVANE_LOOPBACK_DEPLOYMENT" "corvane-loopback: " "model_base_url must be given")
  expect_text(${SHIPPED} "${text}" FALSE)
  expect_text(${LOOPBACK} "${text}" TRUE)
endforeach()

# Without its file the loopback program ends at once with the reason.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=CORVANE_LOOPBACK_DEPLOYMENT ${LOOPBACK}
                RESULT_VARIABLE status ERROR_VARIABLE errors OUTPUT_QUIET TIMEOUT 60)
if(NOT status EQUAL 2 OR NOT errors MATCHES "corvane-loopback: CORVANE_LOOPBACK_DEPLOYMENT names no deployment file")
  message(FATAL_ERROR "corvane-loopback without its file: status ${status}, ${errors}")
endif()
# With a file that points elsewhere than this computer it refuses as well.
function(expect_refused what document reason)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/deployment-elsewhere.json)
  file(WRITE ${file} "${document}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env CORVANE_LOOPBACK_DEPLOYMENT=${file} ${LOOPBACK}
                  RESULT_VARIABLE status ERROR_VARIABLE errors OUTPUT_QUIET TIMEOUT 60)
  file(REMOVE ${file})
  if(NOT status EQUAL 2 OR NOT errors MATCHES "${reason}")
    message(FATAL_ERROR "corvane-loopback ${what}: status ${status}, ${errors}")
  endif()
endfunction()
expect_refused("pointed elsewhere" "{\"model_base_url\": \"https://models.example\"}"
               "model_base_url must be an https address on this computer")
# So does a registry whose prompt pack would be fetched from elsewhere.
expect_refused("with a registry pointed elsewhere"
  "{\"model_base_url\": \"https://127.0.0.1:9/models\", \"adapter_registry\": {\"schema_version\": 1, \"adapters\": [], \"composites\": [], \"policy_packs\": [{\"name\": \"corvane-policy-pack:p\", \"url\": \"https://packs.example/p.pack\"}]}}"
  "adapter_registry: the address of corvane-policy-pack:p must be an https address on this computer")
message(STATUS "each program holds its own deployment only")
