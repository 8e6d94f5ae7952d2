#pragma once
// The job view's item for one traced command: the compact JSON object the job API sends in a
// sheet's "commands" list, built once when a job is stored.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/trace.h"

namespace kestrove::capture {

// The view of a command's effects, in order (an empty array when it has none).
nlohmann::ordered_json build_trace_effect_views(const std::vector<render::TraceEffect>& effects);

// The view of one command: byte range, mnemonic and description, code and parameter bytes,
// text style, paint lifecycle, the QR print annotation and the effects.
nlohmann::ordered_json build_trace_command_view(const render::TracedCommand& command);

// The same, as compact JSON text (invalid UTF-8 replaced, never thrown on).
std::string trace_command_view_json(const render::TracedCommand& command);

// Every list of the trace as compact JSON texts, one per command.
std::vector<std::vector<std::string>> build_trace_sheet_views(const render::CommandTrace& trace);

}  // namespace kestrove::capture
