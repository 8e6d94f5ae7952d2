/*
 * Walks the linked list that getifaddrs allocates, copies each entry that has an address into a
 * record owning its name, and frees the list before returning.
 */
#include "app/platform/net_if.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace kestrove::platform {

Result<std::vector<InterfaceAddressRecord>, OsError> list_interface_addresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return Unexpected(OsError::from_errno(errno));
    std::vector<InterfaceAddressRecord> records;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr) continue;  // an interface without an address
        InterfaceAddressRecord record;
        record.interface_name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        // An entry of another family, such as AF_INET6, still yields a record, with only its name
        // filled in.
        if (entry->ifa_addr->sa_family == AF_INET) {
            record.is_ipv4 = true;
            record.address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
            if (entry->ifa_netmask != nullptr)
                record.netmask = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
        }
        records.push_back(std::move(record));
    }
    ::freeifaddrs(list);
    return records;
}

}  // namespace kestrove::platform
