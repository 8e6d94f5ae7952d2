/*
 * Connects to a network printer and writes bytes to it, racing each operation against a timer.
 * connect_network_printer turns the endpoint into addresses and keeps the first socket that
 * connects; the caller then owns that socket and passes it to write_network_printer. The inner
 * coroutines report failures as plain IoError values, and the two public functions add the target
 * text and turn a lost race into a timeout error. The socket and the bytes are only borrowed for a
 * write, so the caller must keep both alive until it has finished.
 */
#include "app/features/printing/network.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/features/printing/target.h"
#include "app/features/printing/printing_errors.h"

namespace kestrove {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Delivers the error code as a value instead of throwing. The || races below wait for the first
// side that ends without an exception, so a thrown failure would leave them waiting for the timer.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> sleep_for(std::chrono::milliseconds limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    (void)co_await timer.async_wait(kTuple);
}

asio::awaitable<Result<tcp::socket, IoError>> resolve_and_connect(NetworkEndpoint endpoint) {
    auto executor = co_await asio::this_coro::executor;
    std::vector<tcp::endpoint> addresses;
    boost::system::error_code ec;
    const auto literal = asio::ip::make_address(endpoint.host, ec);
    if (!ec) {
        addresses.emplace_back(literal, endpoint.port);
    } else {
        tcp::resolver resolver(executor);
        const std::string service = std::to_string(endpoint.port);
        auto [rec, results] = co_await resolver.async_resolve(endpoint.host, service, tcp::resolver::numeric_service, kTuple);
        if (rec) co_return Unexpected(IoError::from_error_code(rec));
        for (const auto& entry : results) addresses.push_back(entry.endpoint());
    }
    if (addresses.empty()) co_return Unexpected(IoError::other("could not resolve to any address"));
    // Replaced at each failed address: with two addresses that both fail, the caller gets the
    // error of the second.
    IoError last = IoError::other("could not resolve to any address");
    for (const auto& address : addresses) {
        tcp::socket socket(executor);
        auto [cec] = co_await socket.async_connect(address, kTuple);
        if (!cec) co_return std::move(socket);
        last = IoError::from_error_code(cec);
    }
    co_return Unexpected(std::move(last));
}

asio::awaitable<Result<void, IoError>> write_all_and_flush(tcp::socket& socket, std::span<const std::uint8_t> bytes,
                                                           bool flush) {
    // async_write_some may take only part of the buffer. Of 1000 bytes with 600 taken, the next
    // round starts at offset 600 with 400 left; an empty span skips the loop and succeeds.
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        auto [ec, n] = co_await socket.async_write_some(asio::buffer(bytes.data() + offset, bytes.size() - offset), kTuple);
        if (ec) co_return Unexpected(IoError::from_error_code(ec));
        if (n == 0) co_return Unexpected(IoError::other("failed to write whole buffer"));
        offset += n;
    }
    (void)flush;  // a TCP stream keeps nothing back to flush
    co_return Result<void, IoError>{};
}

}  // namespace

asio::awaitable<Result<tcp::socket, ApplicationError>> connect_network_printer(const NetworkEndpoint& endpoint,
                                                                              std::chrono::milliseconds limit) {
    const std::string target = format_network_target(endpoint);
    auto attempt = resolve_and_connect(endpoint);
    auto deadline = sleep_for(limit);
    auto outcome = co_await (std::move(attempt) || std::move(deadline));
    // Index 1 is the timer, the right-hand side of ||; the losing attempt is cancelled.
    if (outcome.index() == 1) co_return Unexpected(printing_error::ConnectNetworkPrinterTimeout{target});
    auto connected = std::get<0>(std::move(outcome));
    if (!connected) co_return Unexpected(printing_error::ConnectNetworkPrinter{target, std::move(connected).error()});
    co_return std::move(*connected);
}

asio::awaitable<Result<void, ApplicationError>> write_network_printer(tcp::socket& socket,
                                                                     std::span<const std::uint8_t> bytes,
                                                                     std::string target, bool flush,
                                                                     std::chrono::milliseconds limit) {
    auto writing = write_all_and_flush(socket, bytes, flush);
    auto deadline = sleep_for(limit);
    auto outcome = co_await (std::move(writing) || std::move(deadline));
    // A timeout cancels the write but cannot call back bytes the socket has already taken, so the
    // printer may hold part of the data.
    if (outcome.index() == 1) co_return Unexpected(printing_error::WriteNetworkPrinterTimeout{std::move(target)});
    auto written = std::get<0>(std::move(outcome));
    if (!written) co_return Unexpected(printing_error::WriteNetworkPrinter{std::move(target), std::move(written).error()});
    co_return Result<void, ApplicationError>{};
}

}  // namespace kestrove
