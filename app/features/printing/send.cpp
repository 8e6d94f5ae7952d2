/*
 * Sends print data to a USB or network printer, either as a finished block of bytes or as a stream
 * read chunk by chunk. The connection's type picks the overload of send_to or stream_to. USB
 * transfers and stream reads are handed to blocking threads, while network writes run on the
 * socket's executor, so a network stream passes each chunk from the worker to that executor and
 * waits for it. send_until_ctrl_c runs a stream beside a SIGINT wait, and Ctrl+C ends the whole
 * process rather than returning.
 */
#include "app/features/printing/send.h"
#include <boost/asio/ip/tcp.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <variant>
#include <vector>

#include "app/features/printing/network.h"
#include "app/platform/console.h"
#include "app/async/runtime.h"
#include "app/features/printing/printing_errors.h"
#include "app/input/input_errors.h"

namespace kestrove {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

Result<std::uint64_t, ApplicationError> stream_to_network_printer(const ChunkReader& reader, tcp::socket& socket,
                                                                  const std::string& target);

}  // namespace

using platform::IoKind;

namespace {

// One read into the chunk buffer; standard input retries interruptions itself.
Result<std::size_t, ApplicationError> read_chunk(const ChunkReader& reader, std::vector<std::uint8_t>& buffer) {
    auto n = reader(buffer);
    if (!n) return Unexpected(input_error::ReadStdin{std::move(n).error()});
    // Capped at the buffer size, so a reader that reports more than it had room for cannot make
    // the callers send past the buffer's end.
    return std::min(*n, buffer.size());
}

// 130 is the shell convention for a process ended by SIGINT: 128 plus signal number 2.
[[noreturn]] void exit_interrupted() { exit_process(130); }

// Comes back only with an error, as a signal ends the process first. When the transfer finishes
// first, the cancelled wait ends here too and its error is dropped with the losing side of ||.
asio::awaitable<Result<void, boost::system::error_code>> wait_ctrl_c(asio::signal_set& signals) {
    auto [ec, signo] = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)signo;
    if (!ec) exit_interrupted();  // at once: the transfer is abandoned where it stands
    co_return Unexpected(ec);
}

asio::awaitable<Result<std::uint64_t, ApplicationError>> stream_to(UsbSelector selector, ChunkReader reader,
                                                                   UsbPlatforms platforms) {
    // Named: g++ 12 mishandles temporaries in a co_await expression.
    auto work = [selector, reader = std::move(reader), platforms]() -> Result<std::uint64_t, ApplicationError> {
        UsbPrinterWriter writer = KESTROVE_TRY(open_usb_printer(selector, platforms));
        return stream_to_usb_printer(reader, writer, selector.out_endpoint);
    };
    auto done = co_await spawn_blocking(std::move(work));
    // Two layers of result: the outer one tells whether the task completed, the inner one whether
    // the transfer succeeded.
    if (!done) co_return Unexpected(printing_error::UsbTransferTaskJoinFailed{std::move(done).error()});
    co_return std::move(*done);
}

asio::awaitable<Result<std::uint64_t, ApplicationError>> stream_to(NetworkEndpoint endpoint, ChunkReader reader,
                                                                   UsbPlatforms) {
    auto connected = co_await connect_network_printer(endpoint);
    if (!connected) co_return Unexpected(std::move(connected).error());
    // Shared with the worker's closure, so the socket stays alive while the worker uses it even if
    // this coroutine is destroyed first.
    auto socket = std::make_shared<tcp::socket>(std::move(*connected));
    std::string text = format_network_target(endpoint);
    auto work = [socket, text, reader = std::move(reader)]() -> Result<std::uint64_t, ApplicationError> {
        std::uint64_t count = KESTROVE_TRY(stream_to_network_printer(reader, *socket, text));
        // The future blocks this worker until the write has run on the socket's executor; called
        // from that executor's only thread, it would wait for itself forever.
        auto flushed = asio::co_spawn(socket->get_executor(),
                                      write_network_printer(*socket, std::span<const std::uint8_t>{}, text, true),
                                      asio::use_future)
                           .get();
        if (!flushed) return Unexpected(std::move(flushed).error());
        return count;
    };
    auto done = co_await spawn_blocking(std::move(work));
    if (!done) co_return Unexpected(printing_error::PrintTaskFailed{std::move(done).error()});
    co_return std::move(*done);
}

// Only one alternative is visited, so the reader is moved once. stream_to must take its parameters
// by value: this function is no coroutine, and target is gone before the returned awaitable
// starts, so a reference would dangle.
asio::awaitable<Result<std::uint64_t, ApplicationError>> stream_transfer(PrintTarget target, ChunkReader reader,
                                                                         UsbPlatforms platforms) {
    // One stream_to per transport: a connection without one does not compile.
    return std::visit([&](const auto& connection) { return stream_to(connection, std::move(reader), platforms); },
                      target.connection);
}

asio::awaitable<Result<void, ApplicationError>> send_to(UsbSelector selector, std::vector<std::uint8_t> bytes) {
    // Named: g++ 12 mishandles temporaries in a co_await expression.
    auto work = [selector, bytes = std::move(bytes)] { return print_to_usb_printer(selector, bytes); };
    auto done = co_await spawn_blocking(std::move(work));
    if (!done) co_return Unexpected(printing_error::UsbTransferTaskJoinFailed{std::move(done).error()});
    co_return std::move(*done);
}

asio::awaitable<Result<void, ApplicationError>> send_to(NetworkEndpoint endpoint, std::vector<std::uint8_t> bytes) {
    auto connected = co_await connect_network_printer(endpoint);
    if (!connected) co_return Unexpected(std::move(connected).error());
    tcp::socket socket = std::move(*connected);
    // The whole job shares one write limit, 10 seconds by default, whereas a stream gets a new
    // limit for each chunk. bytes lives in this coroutine's frame, so the borrowed span stays
    // valid across the wait.
    auto writing = write_network_printer(socket, bytes, format_network_target(endpoint), true);
    auto written = co_await std::move(writing);
    if (!written) co_return Unexpected(std::move(written).error());
    boost::system::error_code ignored;
    // The bytes have been handed over by now, so a failure to close does not change the result.
    socket.close(ignored);
    co_return Result<void, ApplicationError>{};
}

}  // namespace

Result<std::uint64_t, ApplicationError> stream_to_usb_printer(const ChunkReader& reader, UsbPrinterWriter& writer,
                                                              std::uint8_t endpoint) {
    std::vector<std::uint8_t> buffer(kStreamChunk, 0);
    std::uint64_t count = 0;
    for (;;) {
        const std::size_t n = KESTROVE_TRY(read_chunk(reader, buffer));
        // Reading 0 bytes is the normal end. Reads of 300, 200 and 0 bytes return 500; a failed
        // read or write returns its error without the count so far.
        if (n == 0) return count;
        // Each chunk is written whole and flushed before the next is read.
        if (auto sent = write_usb_job(writer, endpoint, std::span<const std::uint8_t>(buffer.data(), n)); !sent)
            return Unexpected(std::move(sent).error());
        count += n;
    }
}

namespace {

// Copies the reader to the connection chunk by chunk, each chunk under its own write limit,
// waiting for every write from this (blocking) thread. No flush.
Result<std::uint64_t, ApplicationError> stream_to_network_printer(const ChunkReader& reader, tcp::socket& socket,
                                                                  const std::string& target) {
    std::vector<std::uint8_t> buffer(kStreamChunk, 0);
    std::uint64_t count = 0;
    for (;;) {
        const std::size_t n = KESTROVE_TRY(read_chunk(reader, buffer));
        if (n == 0) return count;
        // The next read reuses the buffer, so this write must have finished before the loop goes
        // on; get() ensures that.
        auto written = asio::co_spawn(socket.get_executor(),
                                      write_network_printer(socket, std::span<const std::uint8_t>(buffer.data(), n), target, false),
                                      asio::use_future)
                           .get();
        if (!written) return Unexpected(std::move(written).error());
        count += n;
    }
}

}  // namespace

asio::awaitable<Result<std::uint64_t, CliError>> send_until_ctrl_c(PrintTarget target, ChunkReader reader,
                                                                   UsbPlatforms platforms) {
    auto executor = co_await asio::this_coro::executor;
    // Listening starts before the transfer, so a failure here comes before anything is sent.
    asio::signal_set signals(executor);
    boost::system::error_code ec;
    signals.add(SIGINT, ec);
    if (ec) co_return Unexpected(printing_error::PrintInterruptSignal{IoError::from_error_code(ec)});
    auto ctrl_c = wait_ctrl_c(signals);
    auto transfer = stream_transfer(std::move(target), std::move(reader), platforms);
    auto outcome = co_await (std::move(ctrl_c) || std::move(transfer));
    // Index 0 is the signal wait, the left operand of ||. A real interrupt never gets this far, so
    // the wait itself has failed and holds an error.
    if (outcome.index() == 0) {
        auto failed = std::get<0>(std::move(outcome));
        co_return Unexpected(printing_error::PrintInterruptSignal{IoError::from_error_code(failed.error())});
    }
    auto sent = std::get<1>(std::move(outcome));
    if (!sent) co_return Unexpected(CliError(std::move(sent).error()));
    co_return *sent;
}

// As in stream_transfer, send_to takes the connection and the bytes by value, because both
// parameters here are gone before the awaitable starts.
asio::awaitable<Result<void, ApplicationError>> send_job(PrinterConnection connection, std::vector<std::uint8_t> bytes) {
    // One send_to per transport: a connection without one does not compile.
    return std::visit([&](const auto& target) { return send_to(target, std::move(bytes)); }, connection);
}

}  // namespace kestrove
