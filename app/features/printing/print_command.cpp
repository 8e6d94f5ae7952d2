// The print command: choose target and source, describe the target, send, report the count.
#include "app/features/printing/print_command.h"

#include <cstdio>

#include "app/core/command_output.h"
#include "app/features/printing/send.h"
#include "app/features/printing/target.h"
#include "app/platform/byte_streams.h"
#include "app/platform/console.h"

namespace kestrove {

namespace {

void write_error_line(const std::string& line) { write_error_text(line + "\n"); }

}  // namespace

boost::asio::awaitable<CommandResult> run_print_command(PrintArgs args, bool non_interactive,
                                                        AddPrinterFromPrint add_printer) {
    const bool interactive = has_interactive_console(non_interactive);
    PrepareHooks hooks;
    hooks.add_printer = std::move(add_printer);
    // Gives either a StreamStdin, whose length is unknown until the input ends, or a PrintJob with
    // its bytes already in memory. Each branch prints the target before it sends.
    auto prepared = prepare_print(args, interactive, hooks);
    if (!prepared) co_return Unexpected(std::move(prepared).error());

    std::uint64_t count = 0;
    if (auto* stream = std::get_if<StreamStdin>(&*prepared)) {
        print_target_lines(stream->target);
        write_error_line("Streaming stdin; Ctrl+C to stop.");
        // Shared, because the reader is moved on into the sending code; the stream lives as long
        // as the lambda or a copy of it.
        auto input = std::make_shared<platform::InputStream>(platform::InputStream::standard_input());
        ChunkReader reader = [input](std::span<std::uint8_t> buffer) -> ChunkReader::result_type {
            return KESTROVE_TRY(input->read(buffer));
        };
        // Named: g++ 12 mishandles temporaries in a co_await expression.
        auto sending = send_until_ctrl_c(std::move(stream->target), std::move(reader));
        auto sent = co_await std::move(sending);
        if (!sent) co_return Unexpected(std::move(sent).error());
        count = *sent;
    } else {
        auto& job = std::get<PrintJob>(*prepared);
        print_target_lines(job.target);
        // Taken before the bytes are moved into send_job; afterwards the moved-from vector would
        // no longer tell the job's length.
        count = job.bytes.size();
        // Named: g++ 12 mishandles temporaries in a co_await expression.
        auto sending = send_job(job.target.connection, std::move(job.bytes));
        auto sent = co_await std::move(sending);
        // send_job fails with an ApplicationError, which is wrapped here; send_until_ctrl_c
        // already returns a CliError.
        if (!sent) co_return Unexpected(CliError(std::move(sent).error()));
    }
    // Reached only when the send succeeded; a stream that fails midway reports no partial count.
    write_error_line("Bytes sent: " + std::to_string(count));
    co_return CommandResult{};
}

}  // namespace kestrove
