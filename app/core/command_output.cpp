/*
 * Hands each text whole to the console's stream writer, wrapping a failed output write as a
 * command error and ignoring a failed error write.
 */
#include "app/core/command_output.h"

#include "app/platform/console.h"

namespace kestrove {

CommandResult write_command_output(std::string_view text) {
    if (auto written = write_standard_stream(StandardStream::Output, text); !written)
        return Unexpected(core_error::WriteHumanOutput{written.error()});
    return {};
}

void write_error_text(std::string_view text) { (void)write_standard_stream(StandardStream::Error, text); }

}  // namespace kestrove
