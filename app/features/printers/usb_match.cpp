/*
 * Turns the list of present USB devices into printer candidates and decides which configured entry
 * each one gets. One path works from the device list alone and ends in assign_usb_devices; the
 * other opens each printer-class device through inspect, reads its descriptor, and yields
 * interfaces for assign_usb_interfaces. Both matchers share choose and its used flags, which live
 * for one call, so the order in which devices or interfaces are visited affects who gets which
 * entry. assign_usb_devices sorts its input itself, while assign_usb_interfaces relies on the
 * caller having run sort_connected_usb_interfaces. Overloads without a backend forward to the
 * system one.
 */
#include "app/features/printers/usb_match.h"

#include "app/features/printers/printers_errors.h"

#include <algorithm>
#include <tuple>
#include <utility>


namespace kestrove {
namespace {

// The initialiser is positional and must follow the member order of UsbDeviceSummary. Swapping the
// two ids would still compile, since both are 16-bit integers.
UsbDeviceSummary summary_of(const platform::UsbDeviceRecord& d) {
    return {d.bus, d.manufacturer, d.product, d.serial_number, d.vendor_id, d.product_id, d.address};
}

// Either the device could not be opened or its configuration could not be read.
struct InspectionError {
    // Acts as the discriminator: when set, opening failed and configuration is only a default
    // value; when empty, configuration holds the reason. Callers test it first.
    std::optional<platform::UsbError> open;
    ActiveConfigurationError configuration;
};

// Shared by the enumeration, which records an error and goes on, and by
// inspect_usb_printer_device, which returns it. A device without a usable printer interface gives
// an empty vector, which is success and not an error.
Result<std::vector<ConnectedUsbInterface>, InspectionError> inspect(platform::UsbBackend& usb,
                                                                    const platform::UsbDeviceRecord& device) {
    auto handle = usb.open(device);
    if (!handle) return Unexpected(InspectionError{std::move(handle.error()), {}});
    auto configuration = (*handle)->active_configuration();
    if (!configuration) return Unexpected(InspectionError{std::nullopt, configuration.error()});
    std::vector<ConnectedUsbInterface> interfaces;
    // The loop keeps the returned temporary vector alive, so the non-const reference may move the
    // endpoint lists out of it.
    for (PrinterClassInterface& found : printer_class_interfaces(*configuration)) {
        ConnectedUsbInterface interface;
        // Assigning through the base reference fills just the inherited identity; the endpoint
        // lists and interface number are set separately below.
        static_cast<UsbDeviceSummary&>(interface) = summary_of(device);
        interface.out_endpoints = std::move(found.out_endpoints);
        interface.in_endpoints = std::move(found.in_endpoints);
        interface.interface_number = found.interface_number;
        interfaces.push_back(std::move(interface));
    }
    return interfaces;  // the handle is released here
}

// An entry without a serial number accepts any device with the right ids, including one that
// reports no serial. An entry with one rejects a device that reports none.
bool serial_matches(const std::optional<std::string>& device_serial, const UsbPrinterEntry& entry) {
    if (!entry.connection.serial_number) return true;
    return device_serial && *device_serial == *entry.connection.serial_number;
}

// The choice rule shared by both matchers: of the matching entries whose used flag is
// clear, the one whose name sorts first (the earlier on a tie); then every matching entry
// is used, so that an entry that could describe this printer is never given another.
template <class Matches>
std::optional<std::size_t> choose(std::span<const UsbPrinterEntry> entries, std::vector<bool>& used, Matches matches) {
    std::optional<std::size_t> chosen;
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!matches(entries[i])) continue;
        // Recorded before the used test, because the final marking covers matching entries whether
        // or not they were free. With two identical devices and entries "A" and "B" that match
        // both, the first device takes "A" and marks both, so the second gets nothing.
        candidates.push_back(i);
        if (used[i]) continue;
        // The strict comparison keeps the earlier entry when names compare equal.
        if (!chosen || compare_printer_names(entries[i].name, entries[*chosen].name) < 0) chosen = i;
    }
    // When nothing was chosen, every candidate was already marked, so there is nothing left to
    // set.
    if (chosen)
        for (std::size_t i : candidates) used[i] = true;
    return chosen;
}

// Bus names are ordered as text, not as numbers: "10" sorts before "9", while "009" sorts before
// "010".
std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
    const int c = a.compare(b);  // char_traits<char> compares as unsigned bytes
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// Reorders indices and leaves the entries in place, so the positions stay valid for the caller's
// span. Equal names keep the order in which their indices were pushed.
void sort_by_name(std::vector<std::size_t>& positions, std::span<const UsbPrinterEntry> entries) {
    std::stable_sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
        return compare_printer_names(entries[a].name, entries[b].name) < 0;
    });
}

}  // namespace

Result<std::vector<platform::UsbDeviceRecord>, ApplicationError> list_usb_devices(platform::UsbBackend& usb) {
    auto devices = usb.list_devices();
    if (!devices) return Unexpected(printers_error::EnumerateUsb{devices.error()});
    // The move is needed to avoid copying the vector, since the dereferenced result is not a local
    // that the return would move by itself.
    return std::move(*devices);
}

Result<std::vector<platform::UsbDeviceRecord>, ApplicationError> list_usb_devices() {
    return list_usb_devices(platform::system_usb_backend());
}

// Both places are checked because a USB device may leave its device class at 0 and declare the
// class per interface. The decision needs just the listed record, so callers can filter before
// opening anything.
bool is_printer_class_device(const platform::UsbDeviceRecord& device) {
    return device.device_class == kUsbPrinterClass ||
           std::find(device.interface_classes.begin(), device.interface_classes.end(), kUsbPrinterClass) !=
               device.interface_classes.end();
}

namespace {

// One summary per printer-class device, in list order; opens nothing.
std::vector<UsbDeviceSummary> collect_usb_device_summaries(const std::vector<platform::UsbDeviceRecord>& devices) {
    std::vector<UsbDeviceSummary> summaries;
    for (const auto& d : devices) {
        if (!is_printer_class_device(d)) continue;
        summaries.push_back(summary_of(d));
    }
    return summaries;
}

}  // namespace

Result<std::vector<UsbDeviceSummary>, ApplicationError> list_usb_device_summaries(platform::UsbBackend& usb) {
    const auto devices = KESTROVE_TRY(list_usb_devices(usb));
    return collect_usb_device_summaries(devices);
}

Result<std::vector<UsbDeviceSummary>, ApplicationError> list_usb_device_summaries() {
    return list_usb_device_summaries(platform::system_usb_backend());
}

Result<UsbPrinterInterfaces, ApplicationError> enumerate_usb_printer_interfaces(platform::UsbBackend& usb) {
    const auto devices = KESTROVE_TRY(list_usb_devices(usb));
    UsbPrinterInterfaces result;
    for (const auto& device : devices) {
        if (!is_printer_class_device(device)) continue;
        // One device's failure must not hide the others, so it is turned into a record and the
        // loop continues. A device that opens but has no usable printer interface adds neither an
        // interface nor a failure.
        auto interfaces = inspect(usb, device);
        if (interfaces) {
            for (auto& interface : *interfaces) result.interfaces.push_back(std::move(interface));
            continue;
        }
        UsbInspectionFailure failure;
        failure.vendor_id = device.vendor_id;
        failure.product_id = device.product_id;
        // The two flags are never both true. Both stay false when opening failed for a reason
        // other than access rights, and then the message alone tells the cause.
        if (const auto& open = interfaces.error().open) {
            failure.message = UsbAccessError(*open).to_string();
            failure.permission_denied = open->kind == platform::UsbErrorKind::permission_denied;
        } else {
            failure.message = interfaces.error().configuration.to_string();
            failure.configuration_failed = true;
        }
        result.failures.push_back(std::move(failure));
    }
    return result;
}

Result<UsbPrinterInterfaces, ApplicationError> enumerate_usb_printer_interfaces() {
    return enumerate_usb_printer_interfaces(platform::system_usb_backend());
}

Result<std::vector<ConnectedUsbInterface>, ApplicationError> inspect_usb_printer_device(
    platform::UsbBackend& usb, const platform::UsbDeviceRecord& device) {
    auto interfaces = inspect(usb, device);
    if (interfaces) return std::move(*interfaces);
    if (const auto& open = interfaces.error().open)
        return Unexpected(printers_error::OpenUsbDevice{{device.vendor_id, device.product_id},
                                                            IoError::other(UsbAccessError(*open).to_string())});
    return Unexpected(
        printers_error::InspectUsbConfiguration{{device.vendor_id, device.product_id}, interfaces.error().configuration});
}

Result<std::vector<ConnectedUsbInterface>, ApplicationError> inspect_usb_printer_device(
    const platform::UsbDeviceRecord& device) {
    return inspect_usb_printer_device(platform::system_usb_backend(), device);
}

std::vector<PrinterClassInterface> printer_class_interfaces(const platform::UsbConfigurationDescriptor& configuration) {
    constexpr std::uint8_t kTransferTypeMask = 0x03;
    constexpr std::uint8_t kBulk = 0x02;
    constexpr std::uint8_t kDirectionIn = 0x80;
    std::vector<PrinterClassInterface> found;
    for (const auto& interface : configuration.interfaces) {
        // Other alternate settings repeat the same interface number, so accepting them could list
        // one interface several times.
        if (interface.interface_class != kUsbPrinterClass || interface.alternate_setting != 0) continue;
        PrinterClassInterface printer;
        printer.interface_number = interface.interface_number;
        for (const auto& endpoint : interface.endpoints) {
            // The low two bits of the attributes give the transfer type, so 0x02 passes and an
            // interrupt endpoint with 0x03 is skipped. The top address bit then gives the
            // direction: 0x81 goes to the IN list and 0x02 to the OUT list, each stored as the
            // full address.
            if ((endpoint.attributes & kTransferTypeMask) != kBulk) continue;
            ((endpoint.address & kDirectionIn) ? printer.in_endpoints : printer.out_endpoints).push_back(endpoint.address);
        }
        // Print data travels over bulk OUT, so an interface without it is dropped. A missing IN
        // endpoint is accepted and leaves that list empty.
        if (printer.out_endpoints.empty()) continue;
        std::sort(printer.out_endpoints.begin(), printer.out_endpoints.end());
        std::sort(printer.in_endpoints.begin(), printer.in_endpoints.end());
        found.push_back(std::move(printer));
    }
    return found;
}

void sort_connected_usb_interfaces(std::vector<ConnectedUsbInterface>& interfaces) {
    std::stable_sort(interfaces.begin(), interfaces.end(), [](const ConnectedUsbInterface& a, const ConnectedUsbInterface& b) {
        if (const auto c = compare_bytes(a.bus, b.bus); c != 0) return c < 0;
        // The tuples compare left to right, so on one bus address 4 interface 1 comes before
        // address 5 interface 0. The ids matter only when everything before them is equal.
        return std::tie(a.address, a.interface_number, a.vendor_id, a.product_id) <
               std::tie(b.address, b.interface_number, b.vendor_id, b.product_id);
    });
}

// The entry's IN endpoint takes no part in the match, so an entry still matches when the interface
// lacks it.
bool usb_entry_matches_interface(const ConnectedUsbInterface& interface, const UsbPrinterEntry& entry) {
    const UsbSelector& s = entry.connection;
    return s.vendor_id == interface.vendor_id && s.product_id == interface.product_id &&
           s.interface_number == interface.interface_number &&
           std::find(interface.out_endpoints.begin(), interface.out_endpoints.end(), s.out_endpoint) !=
               interface.out_endpoints.end() &&
           serial_matches(interface.serial_number, entry);
}

// Because interfaces are ignored, two entries for different interfaces of one device both match it
// here, and choose gives the device to just one of them.
bool usb_entry_matches_device(const UsbDeviceSummary& device, const UsbPrinterEntry& entry) {
    return entry.connection.vendor_id == device.vendor_id && entry.connection.product_id == device.product_id &&
           serial_matches(device.serial_number, entry);
}

UsbInterfaceAssignments assign_usb_interfaces(std::span<const UsbPrinterEntry> entries,
                                              std::vector<ConnectedUsbInterface> interfaces) {
    UsbInterfaceAssignments result;
    result.used.assign(entries.size(), false);
    for (ConnectedUsbInterface& interface : interfaces) {
        const auto chosen = choose(entries, result.used,
                                   [&](const UsbPrinterEntry& entry) { return usb_entry_matches_interface(interface, entry); });
        // The choice is complete before the interface is moved into the row. An unassigned row
        // carries index 0, which is also a valid entry index, so readers must test assigned first.
        result.assignments.push_back({chosen.has_value(), chosen.value_or(0), std::move(interface)});
    }
    return result;
}

UsbDeviceMatch assign_usb_devices(std::vector<UsbDeviceSummary> devices, std::span<const UsbPrinterEntry> entries) {
    // Fixes the visiting order, so the assignment does not depend on how the backend happened to
    // list devices on different buses or addresses.
    std::stable_sort(devices.begin(), devices.end(), [](const UsbDeviceSummary& a, const UsbDeviceSummary& b) {
        if (const auto c = compare_bytes(a.bus, b.bus); c != 0) return c < 0;
        return std::tie(a.address, a.vendor_id, a.product_id) < std::tie(b.address, b.vendor_id, b.product_id);
    });
    std::vector<bool> used(entries.size(), false);
    // Kept apart from used, which also covers entries that matched but lost. If "A" and "B" both
    // match a single device, used becomes {true, true} and this {true, false}, so "B" ends up in
    // unmatched.
    std::vector<bool> chosen_entries(entries.size(), false);
    UsbDeviceMatch match;
    for (UsbDeviceSummary& device : devices) {
        const auto chosen =
            choose(entries, used, [&](const UsbPrinterEntry& entry) { return usb_entry_matches_device(device, entry); });
        // A device that no free entry describes gets no row, so unconfigured printers do not
        // appear in the result.
        if (!chosen) continue;
        chosen_entries[*chosen] = true;
        const UsbPrinterEntry& entry = entries[*chosen];
        UsbPrinterMatch row;
        row.entry_index = *chosen;
        static_cast<UsbDeviceSummary&>(row.interface) = std::move(device);
        if (!row.interface.serial_number) row.interface.serial_number = entry.connection.serial_number;
        // The summary carries no interface or endpoint details, so these come from the entry and
        // are not checked against the device.
        row.interface.interface_number = entry.connection.interface_number;
        row.interface.out_endpoints = {entry.connection.out_endpoint};
        if (entry.connection.in_endpoint) row.interface.in_endpoints = {*entry.connection.in_endpoint};
        match.connected.push_back(std::move(row));
    }
    // Rows were added in bus order; the stable sort keeps that order among entries with equal
    // names.
    std::stable_sort(match.connected.begin(), match.connected.end(), [&](const UsbPrinterMatch& a, const UsbPrinterMatch& b) {
        return compare_printer_names(entries[a.entry_index].name, entries[b.entry_index].name) < 0;
    });
    // An entry that matched a present device given to another entry is still a configured
    // printer the user must see: it is listed as unavailable rather than dropped.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!chosen_entries[i]) match.unmatched.push_back(i);
    sort_by_name(match.unmatched, entries);
    return match;
}

}  // namespace kestrove
