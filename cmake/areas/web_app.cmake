# The browser app: built with Vite from web-app/ and linked into the program, so `serve` never
# reads it from disk. The build reruns only when a web-app source changes.
find_program(KESTROVE_NPM npm)
find_program(KESTROVE_NODE node)
if(NOT KESTROVE_NPM OR NOT KESTROVE_NODE)
  message(FATAL_ERROR "The browser app needs node and npm to build: install them (scripts/setup does).")
endif()
if(NOT EXISTS "${CMAKE_SOURCE_DIR}/web-app/node_modules/.package-lock.json")
  message(FATAL_ERROR "The browser app's packages are missing: run scripts/setup (npm ci in web-app/).")
endif()

set(KESTROVE_WEB_APP_DIST "${CMAKE_BINARY_DIR}/web-app-dist")
file(GLOB_RECURSE kestrove_web_app_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/web-app/src/*")
set(kestrove_web_app_outputs
  "${KESTROVE_WEB_APP_DIST}/index.html"
  "${KESTROVE_WEB_APP_DIST}/assets/index-B97lorfp.css"
  "${KESTROVE_WEB_APP_DIST}/assets/index-vXJ8G_o4.js"
  "${KESTROVE_WEB_APP_DIST}/assets/kestrove-B1MV89g8.svg"
  # The npm packages bundled into the files above (web-app/bundled_packages.js), for the notices.
  "${KESTROVE_WEB_APP_DIST}/bundled-packages.json")
add_custom_command(
  OUTPUT ${kestrove_web_app_outputs}
  COMMAND "${KESTROVE_NPM}" run --silent build -- --logLevel warn --outDir "${KESTROVE_WEB_APP_DIST}" --emptyOutDir
  COMMAND "${CMAKE_COMMAND}" -E touch ${kestrove_web_app_outputs}
  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/web-app"
  DEPENDS ${kestrove_web_app_sources}
    "${CMAKE_SOURCE_DIR}/web-app/index.html"
    "${CMAKE_SOURCE_DIR}/web-app/vite.config.js"
    "${CMAKE_SOURCE_DIR}/web-app/bundled_packages.js"
    "${CMAKE_SOURCE_DIR}/web-app/package.json"
    "${CMAKE_SOURCE_DIR}/web-app/package-lock.json"
  COMMENT "Building the browser app"
  VERBATIM)
add_custom_target(kestrove_web_app_build DEPENDS ${kestrove_web_app_outputs})
add_dependencies(kestrove_http kestrove_web_app_build)

kestrove_embed(kestrove_http kestrove_web_app_index "${KESTROVE_WEB_APP_DIST}/index.html")
kestrove_embed(kestrove_http kestrove_web_app_css "${KESTROVE_WEB_APP_DIST}/assets/index-B97lorfp.css")
kestrove_embed(kestrove_http kestrove_web_app_js "${KESTROVE_WEB_APP_DIST}/assets/index-vXJ8G_o4.js")
kestrove_embed(kestrove_http kestrove_web_app_logo "${KESTROVE_WEB_APP_DIST}/assets/kestrove-B1MV89g8.svg")

# End-to-end tests: the real `kestrove serve` driven through the system's chromium (Linux build).
if(KESTROVE_BUILD_TESTS AND NOT WIN32)
  enable_testing()
  file(GLOB kestrove_web_app_tests CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/web-app/*_test.mjs")
  foreach(test_file ${kestrove_web_app_tests})
    get_filename_component(test_name "${test_file}" NAME_WE)
    add_test(NAME web-app_${test_name}
      COMMAND "${KESTROVE_NODE}" --test --test-reporter=spec "${test_file}")
    set_tests_properties(web-app_${test_name} PROPERTIES
      ENVIRONMENT "KESTROVE_BIN=$<TARGET_FILE:kestrove>;KESTROVE_SOURCE_DIR=${CMAKE_SOURCE_DIR};DO_NOT_TRACK=1;KESTROVE_TELEMETRY_ENDPOINT=http://127.0.0.1:9/i/v0/e/;BROWSER=none"
      SKIP_REGULAR_EXPRESSION "chromium was not found on PATH"
      TIMEOUT 240
      RUN_SERIAL TRUE)
  endforeach()
endif()
