# kestrove_windows_manifest(TARGET [WITHOUT_UTF8_CODE_PAGE]): an object library TARGET holding the
# program's manifest (kestrove.manifest.in with the project's version) as its resource: UTF-8 as
# the active code page (Windows 10 1903 and later), long paths. WITHOUT_UTF8_CODE_PAGE leaves the
# code page out, as Windows before 1903 reads the manifest: the tests' copy of the program for
# such a Windows.
function(kestrove_windows_manifest target)
  cmake_parse_arguments(arg "WITHOUT_UTF8_CODE_PAGE" "" "" ${ARGN})
  set(dir ${KESTROVE_GEN_DIR}/${target})
  set(manifest ${dir}/kestrove.manifest)
  set(template ${CMAKE_SOURCE_DIR}/cmake/windows/kestrove.manifest.in)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${template})
  file(READ ${template} text)
  if(arg_WITHOUT_UTF8_CODE_PAGE)
    string(REGEX REPLACE "[^\n]*<activeCodePage [^\n]*\n" "" without "${text}")
    if(without STREQUAL text)
      message(FATAL_ERROR "kestrove.manifest.in has no activeCodePage line to leave out")
    endif()
    set(text "${without}")
  endif()
  # Written only when it changes, so a new configure does not relink the programs.
  file(CONFIGURE OUTPUT ${manifest} CONTENT "${text}" @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/kestrove_manifest.rc.in ${dir}/kestrove_manifest.rc @ONLY)
  add_library(${target} OBJECT ${dir}/kestrove_manifest.rc)
  # windres reports no dependencies: the manifest the resource script names is one.
  set_source_files_properties(${dir}/kestrove_manifest.rc PROPERTIES OBJECT_DEPENDS ${manifest})
endfunction()
