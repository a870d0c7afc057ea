# The embedded configuration's build settings and the generated table of
# front-end files, added to corvane_config.

# Outside addresses are build settings; each defaults to empty, which leaves
# its policy source, link or update endpoint out.
set(CORVANE_ANALYTICS_ORIGIN "" CACHE STRING "usage-analytics capture origin (connect-src)")
set(CORVANE_FEEDBACK_ORIGIN "" CACHE STRING "feedback submission origin (connect-src)")
set(CORVANE_CRASH_REPORT_ORIGINS "" CACHE STRING "crash-report origins, blank-separated, e.g. https://*.reports.example (connect-src)")
set(CORVANE_SURVEY_FORM_ORIGIN "" CACHE STRING "embedded survey-form origin (frame-src)")
set(CORVANE_WEBSITE_ORIGIN "" CACHE STRING "the maker's website, https://host without a trailing /")
set(CORVANE_DOCS_ORIGIN "" CACHE STRING "the documentation site, https://host without a trailing /")
set(CORVANE_LICENCE_URL "" CACHE STRING "the platform vendor's end-user licence page (https)")
set(CORVANE_SUPPORT_EMAIL "" CACHE STRING "support e-mail address for mailto: links")
set(CORVANE_UPDATE_ENDPOINT "" CACHE STRING "update manifest address, https://…/latest.json")
set(CORVANE_UPDATE_PUBLIC_KEY "" CACHE STRING "minisign public key of updates (base64 of the two-line key file)")
set(CORVANE_MODEL_BASE_URL "" CACHE STRING "model server folder, https://host/path without a trailing /; a model's address is this, /, its file name")
set(CORVANE_SPEECH_MODEL_HUB_URL "" CACHE STRING "public hub of the speech models at their pinned revision, https://host/path without a trailing /; a file's address is this, /, its relative path")
set(CORVANE_MODEL_DIGESTS "" CACHE STRING "SHA-256 of each model file the model server holds, blank-separated name=digest, e.g. qwen3.5:4b=<64 hex>")

foreach(setting WEBSITE_ORIGIN DOCS_ORIGIN LICENCE_URL UPDATE_ENDPOINT MODEL_BASE_URL SPEECH_MODEL_HUB_URL)
  if(NOT CORVANE_${setting} STREQUAL "" AND NOT CORVANE_${setting} MATCHES "^https://[^ \t]+$")
    message(FATAL_ERROR "CORVANE_${setting} must be one https:// address, got \"${CORVANE_${setting}}\"")
  endif()
endforeach()
foreach(setting WEBSITE_ORIGIN DOCS_ORIGIN MODEL_BASE_URL SPEECH_MODEL_HUB_URL)
  if(CORVANE_${setting} MATCHES "/$")
    message(FATAL_ERROR "CORVANE_${setting} must not end in /")
  endif()
endforeach()
if(NOT CORVANE_UPDATE_ENDPOINT STREQUAL "" AND NOT CORVANE_UPDATE_ENDPOINT MATCHES "/latest\\.json$")
  message(FATAL_ERROR "CORVANE_UPDATE_ENDPOINT must end in /latest.json")
endif()
# A model named without a digest is not downloaded: every model file is pinned.
if(NOT CORVANE_MODEL_DIGESTS STREQUAL "" AND NOT CORVANE_MODEL_DIGESTS MATCHES "^[ \t]*([^ \t=]+=[0-9a-f]+[ \t]*)+$")
  message(FATAL_ERROR "CORVANE_MODEL_DIGESTS must be blank-separated name=digest pairs (lower-case hex)")
endif()
string(REGEX MATCHALL "=[0-9a-f]+" model_digests "${CORVANE_MODEL_DIGESTS}")
foreach(digest IN LISTS model_digests)
  string(LENGTH "${digest}" digest_length)
  if(NOT digest_length EQUAL 65)
    message(FATAL_ERROR "CORVANE_MODEL_DIGESTS: each digest is 64 lower-case hexadecimal characters")
  endif()
endforeach()
# A minisign public-key file (comment line and key line) in standard base64.
if(NOT CORVANE_UPDATE_PUBLIC_KEY STREQUAL "" AND NOT CORVANE_UPDATE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "CORVANE_UPDATE_PUBLIC_KEY must be the base64 text of a minisign public-key file")
endif()

foreach(setting ANALYTICS_ORIGIN FEEDBACK_ORIGIN CRASH_REPORT_ORIGINS SURVEY_FORM_ORIGIN WEBSITE_ORIGIN
                DOCS_ORIGIN LICENCE_URL SUPPORT_EMAIL UPDATE_ENDPOINT UPDATE_PUBLIC_KEY MODEL_BASE_URL MODEL_DIGESTS SPEECH_MODEL_HUB_URL)
  if(CORVANE_${setting} MATCHES "[\"\\\\;']")
    message(FATAL_ERROR "CORVANE_${setting} must not contain quotes, backslashes or semicolons")
  endif()
  set(CORVANE_CFG_${setting} "${CORVANE_${setting}}")
endforeach()

set(CORVANE_CONFIG_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/config/build_settings.h.in
               ${CORVANE_CONFIG_GENERATED_DIR}/config/build_settings.h @ONLY)

# The table of embedded files, regenerated whenever the front end is rebuilt.
find_program(CORVANE_NODE node REQUIRED)
set(CORVANE_EMBEDDED_TABLE ${CORVANE_CONFIG_GENERATED_DIR}/embedded_files_table.cpp)
# The compressed files, kept by their content for the next table (below, and
# the next front-end build).
set(CORVANE_EMBEDDED_PACK_CACHE ${CORVANE_CONFIG_GENERATED_DIR}/embedded-files-packed)
add_custom_command(
  OUTPUT ${CORVANE_EMBEDDED_TABLE}
  COMMAND ${CORVANE_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/config/gen_embedded_files.mjs
          ${CORVANE_WEB_DIST} ${CORVANE_EMBEDDED_TABLE} ${CORVANE_EMBEDDED_PACK_CACHE}
  DEPENDS ${CORVANE_WEB_STAMP} web_dist ${CMAKE_CURRENT_SOURCE_DIR}/config/gen_embedded_files.mjs
  COMMENT "Embedding the front-end files"
  VERBATIM)
# The table is a library of its own, after the core library on every link
# line (as the deployment is): a program that links a table of its own ahead
# of it, corvane-interview-workspace below, never pulls this one in. It
# changes with every front-end build and compiles alone, so that no batch of
# other sources compiles again with it.
add_library(corvane_embedded_front_end STATIC ${CORVANE_EMBEDDED_TABLE})
target_include_directories(corvane_embedded_front_end PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
add_dependencies(corvane_embedded_front_end web_dist)
target_link_libraries(corvane_config PUBLIC corvane_embedded_front_end)
add_dependencies(corvane_config web_dist)
target_include_directories(corvane_config PRIVATE ${CORVANE_CONFIG_GENERATED_DIR})
foreach(layer IN LISTS CORVANE_CORE_LAYERS)
  target_include_directories(${layer} PRIVATE ${CORVANE_CONFIG_GENERATED_DIR})
endforeach()

# The same table of the front end built with the interview workspace switch
# on (web/CMakeLists.txt), for the test program that shows those screens.
if(TARGET web_dist_interview_workspace)
  set(CORVANE_EMBEDDED_TABLE_INTERVIEW_WORKSPACE ${CORVANE_CONFIG_GENERATED_DIR}/embedded_files_table_interview_workspace.cpp)
  add_custom_command(
    OUTPUT ${CORVANE_EMBEDDED_TABLE_INTERVIEW_WORKSPACE}
    COMMAND ${CORVANE_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/config/gen_embedded_files.mjs
            ${CORVANE_WEB_DIST_INTERVIEW_WORKSPACE} ${CORVANE_EMBEDDED_TABLE_INTERVIEW_WORKSPACE} ${CORVANE_EMBEDDED_PACK_CACHE}
    # After the application's table, whose compressed files it then shares.
    DEPENDS ${CORVANE_WEB_STAMP_INTERVIEW_WORKSPACE} web_dist_interview_workspace ${CORVANE_EMBEDDED_TABLE}
            ${CMAKE_CURRENT_SOURCE_DIR}/config/gen_embedded_files.mjs
    COMMENT "Embedding the front-end files with the interview workspace"
    VERBATIM)
endif()

pkg_check_modules(CORVANE_BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(CORVANE_PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
target_link_libraries(corvane_config PUBLIC PkgConfig::CORVANE_BROTLIDEC PkgConfig::CORVANE_PCRE2)

if(CORVANE_BUILD_TESTS)
  add_test(NAME embedded_files_generator
           COMMAND ${CORVANE_NODE} --test ${CMAKE_CURRENT_SOURCE_DIR}/config/tests/gen_embedded_files.test.mjs)
  set_tests_properties(embedded_files_generator PROPERTIES ENVIRONMENT "CORVANE_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
endif()

# The built pages as served, checked in headless Chromium.
if(CORVANE_BUILD_TESTS)
  add_executable(corvane_embedded_files_probe ${CMAKE_CURRENT_SOURCE_DIR}/config/tests/embedded_files_probe.cpp)
  target_link_libraries(corvane_embedded_files_probe PRIVATE corvane_config)
  add_test(NAME embedded_files_in_chromium
           COMMAND ${CORVANE_NODE} --test ${CMAKE_CURRENT_SOURCE_DIR}/config/tests/embedded_files_csp.test.mjs)
  set_tests_properties(embedded_files_in_chromium PROPERTIES
    ENVIRONMENT "CORVANE_EMBEDDED_FILES_PROBE=$<TARGET_FILE:corvane_embedded_files_probe>;CORVANE_WEB_DIR=${PROJECT_SOURCE_DIR}/web"
    TIMEOUT 120)
endif()
