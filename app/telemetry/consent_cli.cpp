// Which commands may ask the first-run question, and the terminal wiring of the question.
#include <cstdio>
#include <filesystem>
#include <variant>

#include "app/cli/args.h"
#include "app/core/command_output.h"
#include "app/config/config_directory.h"
#include "app/platform/console.h"
#include "app/prompt/text.h"
#include "app/telemetry/analytics_token.h"
#include "app/telemetry/consent.h"

namespace kestrove {
namespace {

// "-", also written "-/" or "-/.", the way path comparison by components sees it.
bool is_stdin_path(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> parts;
    for (const auto& part : path) {
        if (part.empty()) continue;
        if (part == "." && !parts.empty()) continue;
        parts.push_back(part);
    }
    return parts.size() == 1 && parts.front() == "-";
}

}  // namespace

bool consent_question_allowed(const Cli& cli) {
    if (cli.non_interactive) return false;
    if (std::holds_alternative<TelemetryArgs>(cli.command)) return false;
    if (std::holds_alternative<SendTelemetryArgs>(cli.command)) return false;
    // Standard input carries the data: the answer would be read from the receipt bytes.
    if (const auto* print = std::get_if<PrintArgs>(&cli.command)) {
        return print->source && !is_stdin_path(*print->source);
    }
    if (const auto* render = std::get_if<RenderArgs>(&cli.command)) return !is_stdin_path(render->source);
    return true;
}

TelemetryConsent resolve_telemetry_consent(const Cli& cli) {
    ConsentQuestionIo io;
    // The question runs only where a prompt can (not on a terminal emulator's pipe).
    io.all_streams_are_terminals = [] {
        return is_prompt_terminal(StandardStream::Input) && is_prompt_terminal(StandardStream::Output) &&
               is_prompt_terminal(StandardStream::Error);
    };
    io.ask = [] {
        using Answer = ConsentQuestionIo::Answer;
        auto terminal = prompt::open_prompt_terminal();
        if (!terminal) return Answer::Failed;
        prompt::ConfirmConfig config;
        config.title = "Share anonymous usage data?";
        config.default_value = true;
        auto answer = prompt::run_confirm(**terminal, config);
        if (answer) return *answer ? Answer::Yes : Answer::No;
        switch (answer.error().kind) {
            case prompt::PromptError::Kind::Canceled:
            case prompt::PromptError::Kind::Interrupted: return Answer::Cancelled;
            default: return Answer::Failed;
        }
    };
    io.write_error = [](std::string_view text) { write_error_text(text); };
    io.build_posts_usage_data = build_posts_usage_data();
    return resolve_consent(config_directory(), consent_question_allowed(cli), io);
}

}  // namespace kestrove
