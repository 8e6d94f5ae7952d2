#pragma once
// The fuzzed entry points. Each takes one input of any bytes and must return without a crash,
// a hang, a leak or undefined behaviour whatever the input. The libFuzzer targets (NAME_fuzz.cpp)
// call these, and so does the corpus replay test of the normal build, so a finding kept in
// fuzz/corpus/NAME/ stays a regression test without clang.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kestrove::fuzz {

using Input = std::span<const std::uint8_t>;

// Byte 0 picks a catalog profile, byte 1 the options (bits 0-1 scale, bit 2 anti-aliasing,
// bit 3 traced renderer); the rest is the stream. Limits are scaled down so that one input
// stays fast, which still exercises every limit check.
void render_input(Input input);
// Hexadecimal input: the whole-text decoder against the piecewise one (same outcome).
void hex_text_input(Input input);
// A case.toml manifest.
void case_manifest_input(Input input);
// A printers.toml inventory, then the table text of every entry.
void inventory_input(Input input);
// A profile pack; a pack that verifies has its first profile render a small stream.
void profile_pack_input(Input input);
// Every command-line value parser over the text.
void value_parsers_input(Input input);
// One HTTP request as bytes (0xFF, count, B stands for a run of (count + 1) x 256 bytes B):
// parsed as the server's sessions parse it, head then body with trailers, its target decoded and
// matched against the server's routes, guards applied, and read-only handlers run.
void http_request_input(Input input);

struct Target {
    std::string_view name;  // also the corpus directory
    void (*run)(Input);
};
inline constexpr Target kTargets[] = {
    {"render", render_input},
    {"hex_text", hex_text_input},
    {"case_manifest", case_manifest_input},
    {"inventory", inventory_input},
    {"profile_pack", profile_pack_input},
    {"value_parsers", value_parsers_input},
    {"http_request", http_request_input},
};

}  // namespace kestrove::fuzz
