# Usage telemetry build settings, written into ${KESTROVE_GEN_DIR}/telemetry_settings.h, and the
# analytics token, written into an object of its own (app/telemetry/analytics_token.h).
#
# Without a token (the default) the program still asks for consent and stores the answer, which
# a build with a token reads as well, but never posts an event and says so where sharing is
# turned on (app/telemetry/consent.h, kNoAnalyticsTokenNote). Test builds pass a token with -DKESTROVE_TELEMETRY_TOKEN=...; the
# Windows release program takes KESTROVE_RELEASE_TELEMETRY_TOKEN instead (windows_release.cmake),
# so a test build's token never reaches the zip.
set(KESTROVE_TELEMETRY_TOKEN "" CACHE STRING
  "Analytics project token of the programs this build runs (the program, the tests): 48 characters, a 4-character prefix ending in '_' and 44 letters or digits")
set(KESTROVE_TELEMETRY_DEFAULT_ENDPOINT "https://eu.i.posthog.com/i/v0/e/" CACHE STRING
  "Built-in URL that usage events are posted to (HTTPS, path /i/v0/e/)")
set(KESTROVE_PRIVACY_PAGE_URL "https://kestrove.brindlewax.io/privacy" CACHE STRING
  "Privacy page shown by the consent notice, `telemetry status` and `telemetry --help`")

# Writes the analytics token object's source `out` for `token` (cache variable `name`), which
# must be empty or a token of the analytics project's form.
function(kestrove_analytics_token_source name token out)
  if(NOT token STREQUAL "" AND NOT token MATCHES "^[A-Za-z0-9][A-Za-z0-9][A-Za-z0-9]_[A-Za-z0-9]+$")
    message(FATAL_ERROR "${name} must be a 3-character prefix, '_' and 44 letters or digits")
  endif()
  string(LENGTH "${token}" length)
  if(NOT length EQUAL 0 AND NOT length EQUAL 48)
    message(FATAL_ERROR "${name} must be 48 characters long, got ${length}")
  endif()
  set(KESTROVE_ANALYTICS_TOKEN "${token}")
  configure_file(${CMAKE_SOURCE_DIR}/app/telemetry/analytics_token.cpp.in ${out} @ONLY)
endfunction()

if(NOT KESTROVE_TELEMETRY_DEFAULT_ENDPOINT MATCHES "^https://[^/\"\\\\]+/i/v0/e/$")
  message(FATAL_ERROR "KESTROVE_TELEMETRY_DEFAULT_ENDPOINT must be an https:// URL with the path /i/v0/e/")
endif()
if(NOT KESTROVE_PRIVACY_PAGE_URL MATCHES "^https://[^/\"\\\\]+/privacy$")
  message(FATAL_ERROR "KESTROVE_PRIVACY_PAGE_URL must be an https:// URL with the path /privacy")
endif()

configure_file(${CMAKE_SOURCE_DIR}/app/telemetry/telemetry_settings.h.in
  ${KESTROVE_GEN_DIR}/telemetry_settings.h @ONLY)
kestrove_analytics_token_source(KESTROVE_TELEMETRY_TOKEN "${KESTROVE_TELEMETRY_TOKEN}"
  ${KESTROVE_GEN_DIR}/analytics_token.cpp)
target_sources(kestrove_app PRIVATE ${KESTROVE_GEN_DIR}/analytics_token.cpp)
