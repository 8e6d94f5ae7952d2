/*
 * Turns the system's present USB devices into list records. Identity comes first from the instance
 * identifier, then the hub connection refines it, and only devices that may be printers are asked
 * for their strings and interface classes. Complete answers are cached by instance identifier and
 * reused while the device keeps its address and configuration. Each listing that gets through ends
 * by dropping the entries of devices no longer present.
 */
#include "app/platform/usb/usb_device_walk.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>

#include "app/platform/usb/usb_instance_id.h"

namespace kestrove::platform {
namespace {

constexpr std::uint8_t kPrinterClass = 7;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower needs a value in unsigned char range; a negative char would be undefined
               // behaviour.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// "USB\Class_07...", "USB\DevClass_07..." (the hub driver's forms; letter case as it pleases).
bool names_printer_class(std::string_view id) {
    for (std::string_view prefix : {"USB\\Class_07", "USB\\DevClass_07"}) {
        if (id.size() < prefix.size() || !equal_ignoring_case(id.substr(0, prefix.size()), prefix)) continue;
        // The prefix must end the identifier or be followed by '&': "USB\Class_07&SubClass_01"
        // matches, "USB\Class_070" does not.
        if (id.size() == prefix.size() || id[prefix.size()] == '&') return true;
    }
    return false;
}

}  // namespace

// Any one sign is enough: the device class, a compatible identifier or the driver service of one
// node. A composite device of class 0 with a usbprint node therefore passes.
bool may_be_printer(const UsbPresentDevice& device, const std::optional<UsbHubConnection>& connection) {
    if (connection && connection->device_class == kPrinterClass) return true;
    for (const auto& node : device.nodes) {
        if (std::any_of(node.compatible_ids.begin(), node.compatible_ids.end(),
                        [](const std::string& id) { return names_printer_class(id); }))
            return true;
        if (node.service && (equal_ignoring_case(*node.service, "WinUSB") || equal_ignoring_case(*node.service, "usbprint")))
            return true;
    }
    return false;
}

const UsbDeviceAnswers* UsbAnswerCache::find(const std::string& instance_id, const UsbHubConnection& connection) const {
    const auto found = entries_.find(instance_id);
    // A changed address or configuration means the answers may belong to an earlier attachment, so
    // the entry counts as missing.
    if (found == entries_.end() || found->second.address != connection.address ||
        found->second.configuration != connection.current_configuration)
        return nullptr;
    // Points into the cache; use it before the entry is replaced or erased.
    return &found->second.answers;
}

void UsbAnswerCache::keep(const std::string& instance_id, const UsbHubConnection& connection, UsbDeviceAnswers answers) {
    entries_[instance_id] = Entry{connection.address, connection.current_configuration, std::move(answers)};
}

void UsbAnswerCache::keep_only(const std::vector<UsbPresentDevice>& present) {
    // The views borrow the strings of `present`, which outlives the set.
    std::set<std::string_view> ids;
    for (const auto& device : present) ids.insert(device.instance_id);
    std::erase_if(entries_, [&](const auto& entry) { return !ids.contains(entry.first); });
}

Result<std::vector<UsbDeviceRecord>, UsbError> list_usb_device_records(UsbDeviceSource& source, UsbAnswerCache& cache) {
    const std::vector<UsbPresentDevice> present = KESTROVE_TRY(source.present_devices());
    std::vector<UsbDeviceRecord> records;
    for (const auto& device : present) {
        const auto parsed = parse_usb_instance_id(device.instance_id);
        // Identifiers that do not parse, and those naming one interface of a device, get no
        // record.
        if (!parsed || parsed->interface_number) continue;
        UsbDeviceRecord record;
        record.vendor_id = parsed->vendor_id;
        record.product_id = parsed->product_id;
        record.serial_number = parsed->serial_number;
        record.bus = device.bus;
        record.instance_id = device.instance_id;
        // What the hub cannot tell (a device that stopped answering) stays as the identifier says.
        const auto connection = source.connection(device);
        if (connection) {
            record.address = connection->address;
            record.device_class = connection->device_class;
            // String index 0 means the device has no serial number, so the one taken from the
            // identifier is dropped.
            if (connection->serial_index == 0) record.serial_number.reset();
        }
        if (connection && may_be_printer(device, connection)) {
            const UsbDeviceAnswers* answers = cache.find(device.instance_id, *connection);
            // Declared outside the branch because `answers` may point to it until the record is
            // filled.
            UsbDeviceAnswers asked;
            if (answers == nullptr) {
                asked = source.ask(device, *connection);
                // Incomplete answers serve this listing but are not kept, so the next listing asks
                // again.
                if (asked.complete) cache.keep(device.instance_id, *connection, asked);
                answers = &asked;
            }
            record.manufacturer = answers->manufacturer;
            record.product = answers->product;
            // The device's own serial number wins; without one, the value set above stays.
            if (answers->serial_number) record.serial_number = answers->serial_number;
            record.interface_classes = answers->interface_classes;
        }
        records.push_back(std::move(record));
    }
    cache.keep_only(present);
    return records;
}

}  // namespace kestrove::platform
