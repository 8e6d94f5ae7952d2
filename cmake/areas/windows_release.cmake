# The Windows release: kestrove.exe with a version resource, stripped of its symbol table (the
# unstripped program stays beside it as kestrove.debug.exe for debugging), and a zip beside it
# holding the program, the Windows user's README and the notices of what the program is built
# from (cmake/areas/notices.cmake), which a user unpacks and runs.
#
# The zip's program is release/kestrove.exe: the same objects linked again with the release's
# own analytics token (KESTROVE_RELEASE_TELEMETRY_TOKEN, none unless given), so the token of the
# programs the tests run (KESTROVE_TELEMETRY_TOKEN) never reaches a download.
if(NOT WIN32)
  return()
endif()

set(KESTROVE_RELEASE_TELEMETRY_TOKEN "" CACHE STRING
  "Analytics project token of the Windows release program, the zip's (empty: it posts nothing)")
kestrove_analytics_token_source(KESTROVE_RELEASE_TELEMETRY_TOKEN "${KESTROVE_RELEASE_TELEMETRY_TOKEN}"
  ${KESTROVE_GEN_DIR}/release_analytics_token.cpp)

configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/kestrove_version.rc.in
  ${CMAKE_BINARY_DIR}/generated/kestrove_version.rc @ONLY)
target_sources(kestrove PRIVATE ${CMAKE_BINARY_DIR}/generated/kestrove_version.rc)

# Its own token object comes before the libraries, so the linker takes that definition and
# never the build's from libkestrove_app.a.
add_executable(kestrove_release app/main.cpp ${KESTROVE_GEN_DIR}/release_analytics_token.cpp
  ${CMAKE_BINARY_DIR}/generated/kestrove_version.rc)
target_link_libraries(kestrove_release PRIVATE kestrove_app kestrove_windows_manifest)
target_link_options(kestrove_release PRIVATE ${KESTROVE_EXE_LINK_OPTIONS})
set_target_properties(kestrove_release PROPERTIES OUTPUT_NAME kestrove
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/release)

find_program(KESTROVE_MINGW_STRIP x86_64-w64-mingw32-strip REQUIRED)
foreach(program kestrove kestrove_release)
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${program}> $<TARGET_FILE_DIR:${program}>/kestrove.debug.exe
    COMMAND ${KESTROVE_MINGW_STRIP} --strip-all $<TARGET_FILE:${program}>
    VERBATIM)
endforeach()

set(KESTROVE_WINDOWS_ZIP ${CMAKE_BINARY_DIR}/kestrove-${PROJECT_VERSION}-windows-x64.zip)
set(stage ${CMAKE_BINARY_DIR}/windows-zip)
# Text files a Windows user opens with a double click, with CRLF line ends. The README names
# the build's version and says whether the zip's program posts usage data at all.
set(KESTROVE_README_TITLE "${PROJECT_NAME} ${PROJECT_VERSION} for Windows - ${PROJECT_DESCRIPTION}")
string(LENGTH "${KESTROVE_README_TITLE}" title_length)
string(REPEAT "=" ${title_length} KESTROVE_README_RULE)
if(KESTROVE_RELEASE_TELEMETRY_TOKEN STREQUAL "")
  string(CONCAT KESTROVE_README_USAGE_DATA "\r\n\r\n"
    "This download posts no usage data: it was built without the token of an\r\n"
    "analytics service, so nothing is sent, whatever the answer.")
else()
  set(KESTROVE_README_USAGE_DATA "")
endif()
set(readme ${CMAKE_BINARY_DIR}/generated/README.txt)
configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/README.txt.in ${readme} @ONLY NEWLINE_STYLE CRLF)
add_custom_command(OUTPUT ${KESTROVE_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:kestrove_release> ${stage}/kestrove.exe
  COMMAND ${CMAKE_COMMAND} -E copy ${readme} ${stage}/README.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${KESTROVE_NOTICE_CRLF} ${stage}/NOTICE.txt
  COMMAND ${CMAKE_COMMAND} -E rm -f ${KESTROVE_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E chdir ${stage}
    ${CMAKE_COMMAND} -E tar cf ${KESTROVE_WINDOWS_ZIP} --format=zip kestrove.exe README.txt NOTICE.txt
  DEPENDS kestrove_release ${readme} ${KESTROVE_NOTICE_CRLF}
  VERBATIM)
add_custom_target(kestrove_windows_zip ALL DEPENDS ${KESTROVE_WINDOWS_ZIP})
