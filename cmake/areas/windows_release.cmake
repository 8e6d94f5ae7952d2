# The Windows release: kestrove.exe with a version resource, stripped of its symbol table (the
# unstripped program stays beside it as kestrove.debug.exe for debugging), and a zip beside it
# holding the program, the README and the NOTICE, which a user unpacks and runs.
if(NOT WIN32)
  return()
endif()

configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/kestrove_version.rc.in
  ${CMAKE_BINARY_DIR}/generated/kestrove_version.rc @ONLY)
target_sources(kestrove PRIVATE ${CMAKE_BINARY_DIR}/generated/kestrove_version.rc)

find_program(KESTROVE_MINGW_STRIP x86_64-w64-mingw32-strip REQUIRED)
add_custom_command(TARGET kestrove POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:kestrove> ${CMAKE_BINARY_DIR}/kestrove.debug.exe
  COMMAND ${KESTROVE_MINGW_STRIP} --strip-all $<TARGET_FILE:kestrove>
  VERBATIM)

set(KESTROVE_WINDOWS_ZIP ${CMAKE_BINARY_DIR}/kestrove-${PROJECT_VERSION}-windows-x64.zip)
set(stage ${CMAKE_BINARY_DIR}/windows-zip)
# Text files a Windows user opens with a double click.
add_custom_command(OUTPUT ${KESTROVE_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:kestrove> ${stage}/kestrove.exe
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/README.md ${stage}/README.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/NOTICE ${stage}/NOTICE.txt
  COMMAND ${CMAKE_COMMAND} -E rm -f ${KESTROVE_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E chdir ${stage}
    ${CMAKE_COMMAND} -E tar cf ${KESTROVE_WINDOWS_ZIP} --format=zip kestrove.exe README.txt NOTICE.txt
  DEPENDS kestrove ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/NOTICE
  VERBATIM)
add_custom_target(kestrove_windows_zip ALL DEPENDS ${KESTROVE_WINDOWS_ZIP})
