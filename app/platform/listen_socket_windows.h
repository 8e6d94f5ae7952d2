#pragma once
// What the Windows listener decides a refused bind by: the machine's TCP table. Included only by
// *_windows.cpp files and their tests.
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrove::platform {

// One socket of the machine's TCP table: its local address and port.
struct TcpTableEntry {
    boost::asio::ip::address local_address;
    std::uint16_t local_port = 0;
};

// Whether one of `entries` is bound to `endpoint`'s port on its address or on the wildcard
// address of its family (or, for a wildcard `endpoint`, on any address of its family).
bool tcp_table_holds(std::span<const TcpTableEntry> entries, const boost::asio::ip::tcp::endpoint& endpoint);

// Every TCP socket of the machine, IPv4 and IPv6, in every state (GetTcpTable, GetTcp6Table); nothing
// when the table cannot be read.
std::optional<std::vector<TcpTableEntry>> machine_tcp_table();

}  // namespace kestrove::platform
