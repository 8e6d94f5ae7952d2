# The notices of what the shipped program is built from (tools/notices/notices.py), written once
# it is linked: KESTROVE_NOTICE (build/NOTICE), which the Debian package installs as its
# copyright file, and on Windows KESTROVE_NOTICE_CRLF (NOTICE.txt, CRLF line ends) for the zip.
# They are read from the build: the linker's map of the program, the headers its objects
# included, the font it embeds and the browser app build's list of bundled npm packages. A part
# without a notice fails the build. Included after the areas, whose targets and files it reads.
if(NOT CMAKE_GENERATOR MATCHES "Ninja")
  message(FATAL_ERROR "The notices read ninja's record of the headers compiled: build with -G Ninja")
endif()
find_program(KESTROVE_PYTHON3 python3 REQUIRED)

if(WIN32)
  set(shipped kestrove_release)  # the zip's program
  set(link_map ${CMAKE_BINARY_DIR}/release/kestrove.map)
else()
  set(shipped kestrove)
  set(link_map ${CMAKE_BINARY_DIR}/kestrove.map)
endif()
target_link_options(${shipped} PRIVATE -Wl,-Map=${link_map})

set(outputs ${KESTROVE_NOTICE})
set(output_args --output ${KESTROVE_NOTICE})
if(WIN32)
  list(APPEND outputs ${KESTROVE_NOTICE_CRLF})
  list(APPEND output_args --output ${KESTROVE_NOTICE_CRLF}=crlf)
endif()
set(target_args --target ${shipped})
foreach(target ${KESTROVE_LAYER_TARGETS})
  list(APPEND target_args --target ${target})
endforeach()
set(printer_data ${CMAKE_SOURCE_DIR}/tools/notices/printer_data.txt=${CMAKE_SOURCE_DIR}/tools/catalog/LICENSE.md)
add_custom_command(OUTPUT ${outputs}
  COMMAND ${KESTROVE_PYTHON3} ${CMAKE_SOURCE_DIR}/tools/notices/notices.py
    --name ${PROJECT_NAME} --version ${PROJECT_VERSION}
    --link-map ${link_map} --ninja ${CMAKE_MAKE_PROGRAM} --build-dir ${CMAKE_BINARY_DIR}
    --source-dir ${CMAKE_SOURCE_DIR} ${target_args} --embedded ${KESTROVE_FONT_FILE}
    --deps-prefix "${KESTROVE_WINDOWS_DEPS}" --data ${printer_data}
    --web-app-packages ${KESTROVE_WEB_APP_DIST}/bundled-packages.json
    --node-modules ${CMAKE_SOURCE_DIR}/web-app/node_modules ${output_args}
  DEPENDS ${shipped} ${CMAKE_SOURCE_DIR}/tools/notices/notices.py ${CMAKE_SOURCE_DIR}/tools/notices/printer_data.txt
    ${CMAKE_SOURCE_DIR}/tools/catalog/LICENSE.md ${KESTROVE_WEB_APP_DIST}/bundled-packages.json
  COMMENT "Writing the notices of what the program is built from"
  VERBATIM)
add_custom_target(kestrove_notices ALL DEPENDS ${outputs})
