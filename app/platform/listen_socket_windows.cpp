#include "app/platform/listen_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <array>
#include <cstring>
#include <type_traits>

#include <boost/asio/error.hpp>

#include "app/platform/listen_socket_windows.h"

namespace kestrove::platform {
namespace {

namespace ip = boost::asio::ip;

// A table of one address family (GetTcpTable or GetTcp6Table: no owning process, which would
// cost a walk over every process); the table may grow between asking for its size and reading it.
template <typename Table, typename Read>
std::optional<std::vector<unsigned char>> read_tcp_table(Read read) {
    std::vector<unsigned char> buffer(sizeof(Table));
    for (int attempt = 0; attempt < 4; ++attempt) {
        ULONG size = static_cast<ULONG>(buffer.size());
        const ULONG result = read(reinterpret_cast<Table*>(buffer.data()), &size, FALSE);
        if (result == NO_ERROR) return buffer;
        if (result != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
        buffer.resize(size + 16 * sizeof(std::remove_extent_t<decltype(Table::table)>));
    }
    return std::nullopt;
}

std::uint16_t port_of(DWORD network_order) { return ::ntohs(static_cast<u_short>(network_order & 0xFFFF)); }

}  // namespace

void set_listening_options(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
    using exclusive_address_use = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    acceptor.set_option(exclusive_address_use(true), ec);
}

bool tcp_table_holds(std::span<const TcpTableEntry> entries, const ip::tcp::endpoint& endpoint) {
    const ip::address& wanted = endpoint.address();
    for (const auto& entry : entries) {
        if (entry.local_port != endpoint.port() || entry.local_address.is_v4() != wanted.is_v4()) continue;
        if (entry.local_address == wanted || entry.local_address.is_unspecified() || wanted.is_unspecified())
            return true;
    }
    return false;
}

std::optional<std::vector<TcpTableEntry>> machine_tcp_table() {
    std::vector<TcpTableEntry> entries;
    const auto v4 = read_tcp_table<MIB_TCPTABLE>(::GetTcpTable);
    if (!v4) return std::nullopt;
    const auto* table4 = reinterpret_cast<const MIB_TCPTABLE*>(v4->data());
    for (DWORD i = 0; i < table4->dwNumEntries; ++i) {
        const auto& row = table4->table[i];
        entries.push_back({ip::address_v4(::ntohl(row.dwLocalAddr)), port_of(row.dwLocalPort)});
    }
    // A machine without IPv6 has no IPv6 table; its IPv4 one still tells.
    if (const auto v6 = read_tcp_table<MIB_TCP6TABLE>(::GetTcp6Table)) {
        const auto* table6 = reinterpret_cast<const MIB_TCP6TABLE*>(v6->data());
        for (DWORD i = 0; i < table6->dwNumEntries; ++i) {
            const auto& row = table6->table[i];
            ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), &row.LocalAddr, bytes.size());
            entries.push_back({ip::address_v6(bytes, row.dwLocalScopeId), port_of(row.dwLocalPort)});
        }
    }
    return entries;
}

boost::system::error_code normalized_bind_error(const ip::tcp::endpoint& endpoint, const boost::system::error_code& ec) {
    // Windows refuses with "access denied" both a port that another program holds exclusively
    // and one the system keeps from every program (an excluded or reserved range). Only the
    // first is in use, and the TCP table shows it bound; the other is the system's refusal,
    // which the port search reports rather than skips.
    if (ec != boost::asio::error::access_denied) return ec;
    const auto table = machine_tcp_table();
    if (table && tcp_table_holds(*table, endpoint)) return boost::asio::error::address_in_use;
    return ec;
}

}  // namespace kestrove::platform
