#pragma once
// Raw TCP printers: a connection opened within 5 seconds (name resolution included) and
// writes bounded by 10 seconds each. Every failure names the endpoint by its target text.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "app/core/errors.h"
#include "app/features/printers/inventory.h"
#include "render/result.h"

namespace kestrove {

inline constexpr std::chrono::seconds kNetworkConnectLimit{5};
inline constexpr std::chrono::seconds kNetworkWriteLimit{10};

// Resolves the host (a literal is used as it is) and tries the addresses in the resolver's
// order until one connects; ConnectNetworkPrinterTimeout or ConnectNetworkPrinter.
boost::asio::awaitable<Result<boost::asio::ip::tcp::socket, ApplicationError>> connect_network_printer(
    const NetworkEndpoint& endpoint, std::chrono::milliseconds limit = kNetworkConnectLimit);

// Writes every byte (and flushes when asked) within the limit counted from the start;
// WriteNetworkPrinterTimeout or WriteNetworkPrinter. A write that takes no byte fails with
// "failed to write whole buffer".
boost::asio::awaitable<Result<void, ApplicationError>> write_network_printer(
    boost::asio::ip::tcp::socket& socket, std::span<const std::uint8_t> bytes, std::string target, bool flush,
    std::chrono::milliseconds limit = kNetworkWriteLimit);

}  // namespace kestrove
