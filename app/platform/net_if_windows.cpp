/*
 * Has GetAdaptersAddresses fill a heap buffer, enlarged while the system asks for more, then
 * flattens two nested lists, the adapters and the unicast addresses of each, into records. The
 * list nodes lie inside that buffer, so it has to live until the last record is built; the records
 * own their strings and outlive it.
 */
#include "app/platform/net_if.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <memory>

#include "app/platform/path_text.h"

namespace kestrove::platform {
namespace {

constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
// The list can grow between the size query and the call; a few more tries settle it.
constexpr int kAttempts = 4;

// Builds the mask in host order, as the records hold it: a prefix of 24 gives 0xFFFFFFFF << 8,
// which is 0xFFFFFF00. Zero is taken apart because shifting a 32-bit value by 32 is undefined.
std::uint32_t prefix_netmask(unsigned prefix) {
    if (prefix == 0) return 0;
    if (prefix >= 32) return 0xFFFFFFFFu;
    return 0xFFFFFFFFu << (32 - prefix);
}

}  // namespace

Result<std::vector<InterfaceAddressRecord>, OsError> list_interface_addresses() {
    ULONG size = 16 * 1024;
    std::unique_ptr<unsigned char[]> buffer;
    // Starting from the overflow code lets the loop condition hold for the first attempt.
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < kAttempts && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer = std::make_unique<unsigned char[]>(size);
        // On overflow the call stores the size it needs in `size`, and the next round allocates
        // that much.
        rc = ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()),
                                    &size);
    }
    std::vector<InterfaceAddressRecord> records;
    if (rc == ERROR_NO_DATA) return records;  // no adapter has an address
    if (rc != ERROR_SUCCESS)
        return Unexpected(OsError::from_error_code(std::error_code(static_cast<int>(rc), std::system_category())));
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.get()); adapter != nullptr;
         adapter = adapter->Next) {
        // A disconnected adapter keeps its configured addresses, but nothing answers there.
        if (adapter->OperStatus != IfOperStatusUp) continue;
        const std::string name = adapter->FriendlyName != nullptr ? utf16_to_utf8(adapter->FriendlyName)
                                                                  : std::string(adapter->AdapterName);
        for (const auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (address == nullptr) continue;
            InterfaceAddressRecord record;
            record.interface_name = name;
            // Addresses of other families keep a record with the name alone.
            if (address->sa_family == AF_INET) {
                record.is_ipv4 = true;
                record.address = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
                record.netmask = prefix_netmask(unicast->OnLinkPrefixLength);
            }
            records.push_back(std::move(record));
        }
    }
    return records;
}

}  // namespace kestrove::platform
