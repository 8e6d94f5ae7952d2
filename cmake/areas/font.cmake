# The built-in font: Noto Sans Mono Regular 2.006 from Debian's fonts-noto-mono, linked whole into
# the renderer. Glyph shapes and metrics depend on this exact file, so the build refuses any other.
set(KESTROVE_FONT_FILE "/usr/share/fonts/truetype/noto/NotoSansMono-Regular.ttf"
  CACHE FILEPATH "NotoSansMono-Regular.ttf (version 2.006) to embed in the renderer")
set(KESTROVE_FONT_SIZE 510612)
set(KESTROVE_FONT_SHA256 "6b692c4b6d15ccf59f1c1fe8d11cb8a92f51960f3e9f1f523781755a3af7e29f")

if(NOT EXISTS "${KESTROVE_FONT_FILE}")
  message(FATAL_ERROR "The built-in font ${KESTROVE_FONT_FILE} is missing: install the Debian package "
    "fonts-noto-mono (scripts/setup does) or set KESTROVE_FONT_FILE to NotoSansMono-Regular.ttf 2.006.")
endif()
file(SIZE "${KESTROVE_FONT_FILE}" kestrove_font_actual_size)
file(SHA256 "${KESTROVE_FONT_FILE}" kestrove_font_actual_sha256)
if(NOT kestrove_font_actual_size EQUAL KESTROVE_FONT_SIZE
   OR NOT kestrove_font_actual_sha256 STREQUAL KESTROVE_FONT_SHA256)
  message(FATAL_ERROR "The built-in font ${KESTROVE_FONT_FILE} is not Noto Sans Mono Regular 2.006: "
    "expected ${KESTROVE_FONT_SIZE} bytes with SHA-256 ${KESTROVE_FONT_SHA256}, found "
    "${kestrove_font_actual_size} bytes with SHA-256 ${kestrove_font_actual_sha256}.")
endif()

# Run alone with `cmake -D KESTROVE_FONT_FILE=PATH -P font.cmake`, only the check is made.
if(CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

kestrove_embed(kestrove_render kestrove_builtin_font "${KESTROVE_FONT_FILE}")
# Tests compare the embedded bytes against these values.
target_compile_definitions(kestrove_render PUBLIC
  KESTROVE_FONT_SHA256="${KESTROVE_FONT_SHA256}")
