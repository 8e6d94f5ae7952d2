# Usage telemetry build settings, written into ${KESTROVE_GEN_DIR}/telemetry_settings.h.
#
# Without a token (the default) the program still asks for consent and stores the answer,
# but never posts an event. Test builds pass a token with -DKESTROVE_TELEMETRY_TOKEN=...
set(KESTROVE_TELEMETRY_TOKEN "" CACHE STRING
  "Analytics project token: 48 characters, a 4-character prefix ending in '_' and 44 letters or digits")
set(KESTROVE_TELEMETRY_DEFAULT_ENDPOINT "https://eu.i.posthog.com/i/v0/e/" CACHE STRING
  "Built-in URL that usage events are posted to (HTTPS, path /i/v0/e/)")
set(KESTROVE_PRIVACY_PAGE_URL "https://kestrove.brindlewax.io/privacy" CACHE STRING
  "Privacy page shown by the consent notice, `telemetry status` and `telemetry --help`")

if(NOT KESTROVE_TELEMETRY_TOKEN STREQUAL "" AND
   NOT KESTROVE_TELEMETRY_TOKEN MATCHES "^[A-Za-z0-9][A-Za-z0-9][A-Za-z0-9]_[A-Za-z0-9]+$")
  message(FATAL_ERROR "KESTROVE_TELEMETRY_TOKEN must be a 3-character prefix, '_' and 44 letters or digits")
endif()
string(LENGTH "${KESTROVE_TELEMETRY_TOKEN}" kestrove_token_length)
if(NOT kestrove_token_length EQUAL 0 AND NOT kestrove_token_length EQUAL 48)
  message(FATAL_ERROR "KESTROVE_TELEMETRY_TOKEN must be 48 characters long, got ${kestrove_token_length}")
endif()
if(NOT KESTROVE_TELEMETRY_DEFAULT_ENDPOINT MATCHES "^https://[^/\"\\\\]+/i/v0/e/$")
  message(FATAL_ERROR "KESTROVE_TELEMETRY_DEFAULT_ENDPOINT must be an https:// URL with the path /i/v0/e/")
endif()
if(NOT KESTROVE_PRIVACY_PAGE_URL MATCHES "^https://[^/\"\\\\]+/privacy$")
  message(FATAL_ERROR "KESTROVE_PRIVACY_PAGE_URL must be an https:// URL with the path /privacy")
endif()

configure_file(${CMAKE_SOURCE_DIR}/app/telemetry/telemetry_settings.h.in
  ${KESTROVE_GEN_DIR}/telemetry_settings.h @ONLY)
