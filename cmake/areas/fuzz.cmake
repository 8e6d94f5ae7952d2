# Fuzzing. The entry functions (fuzz/entries.cpp) are plain C++: the normal build links them into
# a test that replays the committed corpus (fuzz/corpus/TARGET/*), so it runs under the sanitizer
# build with g++. The libFuzzer programs need clang and are built only with KESTROVE_FUZZ=ON
# (fuzz/run.sh configures that build in build/fuzz).
option(KESTROVE_FUZZ "Build the libFuzzer targets (clang only)" OFF)

set(KESTROVE_FUZZ_TARGETS render hex_text case_manifest inventory profile_pack value_parsers http_request)

add_library(kestrove_fuzz_entries STATIC ${CMAKE_SOURCE_DIR}/fuzz/entries.cpp)
target_link_libraries(kestrove_fuzz_entries PUBLIC kestrove_app)
set_target_properties(kestrove_fuzz_entries PROPERTIES EXCLUDE_FROM_ALL ON)

if(KESTROVE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KESTROVE_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++-14)")
  endif()
  # Coverage and sanitizers for everything the targets reach; the driver itself only at link.
  set(fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  foreach(lib ${KESTROVE_LAYER_TARGETS} kestrove_fuzz_entries)
    target_compile_options(${lib} PRIVATE ${fuzz_flags})
  endforeach()
  # clang 14 cannot emit UBSan checks in coroutines ("Cannot represent a difference across
  # sections"): files with coroutines get AddressSanitizer and coverage only.
  set(app_sources "")
  foreach(layer ${KESTROVE_LAYERS})
    if(NOT layer STREQUAL "render")
      list(APPEND app_sources ${KESTROVE_LAYER_SOURCES_${layer}})
    endif()
  endforeach()
  foreach(src ${app_sources} ${CMAKE_SOURCE_DIR}/fuzz/entries.cpp)
    if(src MATCHES "\\.cpp$" AND EXISTS ${src})
      file(READ ${src} text)
      if(text MATCHES "co_await|co_return|co_yield|awaitable|co_spawn")
        set_property(SOURCE ${src} APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=undefined)
      endif()
    endif()
  endforeach()
  # Pixel loops compare pixel values and loop bounds only: tracing those comparisons teaches the
  # fuzzer nothing and took half of the renderer target's time; they are built at -O2 as well.
  file(GLOB pixel_sources ${CMAKE_SOURCE_DIR}/render/surface/*.cpp ${CMAKE_SOURCE_DIR}/render/font.cpp
    ${CMAKE_SOURCE_DIR}/render/glyph_cache.cpp)
  set_property(SOURCE ${pixel_sources} APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize-coverage=trace-cmp -O2)
  foreach(t ${KESTROVE_FUZZ_TARGETS})
    add_executable(${t}_fuzz ${CMAKE_SOURCE_DIR}/fuzz/${t}_fuzz.cpp)
    target_compile_options(${t}_fuzz PRIVATE ${fuzz_flags})
    target_link_libraries(${t}_fuzz PRIVATE kestrove_fuzz_entries)
    target_link_options(${t}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  endforeach()
endif()

if(KESTROVE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  add_executable(fuzz_corpus_replay_test ${CMAKE_SOURCE_DIR}/fuzz/corpus_replay_test.cpp)
  target_link_libraries(fuzz_corpus_replay_test PRIVATE kestrove_fuzz_entries GTest::gtest_main)
  target_compile_definitions(fuzz_corpus_replay_test PRIVATE KESTROVE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_test(NAME fuzz_corpus_replay COMMAND fuzz_corpus_replay_test)
  set_tests_properties(fuzz_corpus_replay PROPERTIES TIMEOUT 300
    ENVIRONMENT "DO_NOT_TRACK=1;KESTROVE_CONFIG_DIR=${CMAKE_BINARY_DIR}/fuzz-no-config-dir")
endif()
