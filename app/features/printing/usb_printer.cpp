/*
 * Finds the one attached USB device a selector describes, chooses how to reach it and pushes a
 * job's bytes through. open_usb_printer lists and narrows the devices, opens the match and lets
 * select_usbprint_port look for a class port; only when that finds none does it claim the
 * interface and open a bulk OUT writer. UsbPrinterWriter hides which of the two was chosen, so
 * write_usb_job treats both alike. Failures are turned into application errors that tell which
 * step went wrong.
 */
#include "app/features/printing/usb_printer.h"
#include "app/features/printers/printers_errors.h"
#include "app/features/printing/printing_errors.h"

#include <set>

namespace kestrove {

using platform::IoFailure;
using platform::IoKind;

// Alternative 0 is the libusb writer and 1 the class port; these indexes, and the one in
// is_class_port, depend on the order of the variant in the header. The count may be smaller than
// the span, so callers have to continue with the rest, as write_usb_job does.
Result<std::size_t, IoFailure> UsbPrinterWriter::write(std::span<const std::uint8_t> bytes) {
    if (auto* bulk = std::get_if<0>(&writer_)) return (*bulk)->write(bytes);
    return std::get<1>(writer_).write(bytes);
}

Result<void, IoFailure> UsbPrinterWriter::flush() {
    if (auto* bulk = std::get_if<0>(&writer_)) return (*bulk)->flush();
    return std::get<1>(writer_).flush();
}

namespace {

// Devices with the selector's ids and, when it names one, exactly its serial number.
std::vector<platform::UsbDeviceRecord> filter_matching_usb_devices(const std::vector<platform::UsbDeviceRecord>& devices,
                                                                   const UsbSelector& selector) {
    std::vector<platform::UsbDeviceRecord> kept;
    for (const auto& d : devices) {
        if (d.vendor_id != selector.vendor_id || d.product_id != selector.product_id) continue;
        // Without a serial number in the selector, two printers of the same model both stay in the
        // list, and open_usb_printer then reports them as ambiguous.
        if (selector.serial_number && d.serial_number != selector.serial_number) continue;
        kept.push_back(d);
    }
    return kept;
}

// Whether the printer class port serves the configured interface: a port, none (use libusb),
// or WindowsUsbPrinter / InspectUsbConfiguration.
Result<std::optional<platform::UsbPrintPort>, ApplicationError> select_usbprint_port(
    platform::UsbPrintPlatform& usbprint, const platform::UsbDeviceRecord& device, platform::UsbPrinterDevice& open_device,
    const UsbSelector& selector) {
    using Port = std::optional<platform::UsbPrintPort>;
    auto listed = usbprint.find_interfaces(device);
    if (!listed) return Unexpected(printing_error::WindowsUsbPrinter{"enumeration", std::move(listed).error().error});
    // An empty list is not an error: the caller falls back to libusb, and the configuration is not
    // read.
    if (listed->empty()) return Port{};

    auto configuration = open_device.active_configuration();
    if (!configuration)
        return Unexpected(printers_error::InspectUsbConfiguration{{selector.vendor_id, selector.product_id}, configuration.error()});

    // A set is used because alternate settings repeat their interface number: interface 0 with
    // settings 0 and 1 counts once.
    std::set<std::uint8_t> numbers;
    for (const auto& interface : configuration->interfaces) numbers.insert(interface.interface_number);
    // When the device does not have exactly one interface number, a path that gives no number
    // cannot be tied to the configured interface, so one such path is enough to refuse. With a
    // single interface, an unnumbered path can only mean that one.
    if (numbers.size() != 1) {
        for (const auto& path : *listed) {
            if (!path.interface_number)
                return Unexpected(printing_error::WindowsUsbPrinter{
                    "interface selection",
                    IoError::other("USBPRINT is bound to a multi-interface device without a distinct printer function")});
        }
    }
    // Unnumbered paths that get this far belong to a device with one interface number. If the
    // paths name only other interfaces, say 1 and 2 when 0 is configured, nothing is kept and
    // libusb serves interface 0.
    std::vector<const platform::UsbPrintInterface*> kept;
    for (const auto& path : *listed)
        if (!path.interface_number || *path.interface_number == selector.interface_number) kept.push_back(&path);
    if (kept.empty()) return Port{};
    if (kept.size() > 1)
        return Unexpected(printing_error::WindowsUsbPrinter{
            "interface selection", IoError::other("multiple USBPRINT paths match the configured interface")});

    // An unnumbered path was kept without comparing it to the selector, so the configured
    // interface must also be found among the descriptors. Only alternate setting 0, the USB
    // default setting, is considered.
    const platform::UsbInterfaceDescriptor* interface = nullptr;
    for (const auto& d : configuration->interfaces) {
        if (d.interface_number == selector.interface_number && d.alternate_setting == 0) {
            interface = &d;
            break;
        }
    }
    if (!interface)
        return Unexpected(printing_error::WindowsUsbPrinter{"endpoint selection", IoError::other("configured USB interface is absent")});
    // Bit 7 clear means OUT, and the low two attribute bits equal to 0x02 mean bulk. Address 0x01
    // with attributes 0x02 is collected; address 0x81, or attributes 0x03 (interrupt), is not.
    std::set<std::uint8_t> bulk_out;
    for (const auto& e : interface->endpoints)
        if (!(e.address & 0x80) && (e.attributes & 0x03) == 0x02) bulk_out.insert(e.address);
    // The port is opened by path alone, with no endpoint, so the configured endpoint is honoured
    // only if it is the sole bulk OUT endpoint of the interface. Class 7 is the USB printer class.
    // The size test must precede the read of begin, which is invalid on an empty set.
    if (interface->interface_class != 7 || bulk_out.size() != 1 || *bulk_out.begin() != selector.out_endpoint)
        return Unexpected(printing_error::WindowsUsbPrinter{
            "endpoint selection", IoError::other("configured endpoint is not the printer interface's single bulk OUT endpoint")});

    // The cast truncates to whole seconds, so a limit of 1500 ms would become 1 s.
    auto port = platform::UsbPrintPort::open(usbprint, kept.front()->path,
                                             std::chrono::duration_cast<std::chrono::seconds>(platform::kUsbWriteTimeout));
    if (!port) return Unexpected(printing_error::WindowsUsbPrinter{"open", std::move(port).error().error});
    return Port(std::move(*port));
}

}  // namespace

Result<UsbPrinterWriter, ApplicationError> open_usb_printer(const UsbSelector& selector, UsbPlatforms platforms) {
    // A null pointer selects the system's layer; a supplied one is borrowed and not owned here.
    platform::UsbPrinterBackend& usb = platforms.usb ? *platforms.usb : platform::system_usb_printer_backend();
    platform::UsbPrintPlatform& usbprint = platforms.usbprint ? *platforms.usbprint : platform::system_usbprint_platform();

    auto devices = usb.list_devices();
    if (!devices) return Unexpected(printers_error::EnumerateUsb{devices.error()});
    auto matches = filter_matching_usb_devices(*devices, selector);
    if (matches.empty()) return Unexpected(printing_error::UsbDeviceNotFound{selector.vendor_id, selector.product_id});
    // The job is refused rather than sent to an arbitrary match; a serial number in the selector
    // is what separates devices with equal ids.
    if (matches.size() > 1)
        return Unexpected(printing_error::AmbiguousUsbDevices{{selector.vendor_id, selector.product_id}, matches.size()});
    const platform::UsbDeviceRecord device = std::move(matches.front());

    auto opened = usb.open(device);
    if (!opened)
        return Unexpected(printers_error::OpenUsbDevice{{selector.vendor_id, selector.product_id},
                                                            IoError::other(opened.error().message)});
    std::unique_ptr<platform::UsbPrinterDevice> handle = std::move(*opened);

    // The device has to be open already, because the selection reads its active configuration
    // through this handle.
    auto port = select_usbprint_port(usbprint, device, *handle, selector);
    if (!port) return Unexpected(std::move(port).error());
    if (*port) return UsbPrinterWriter(std::move(**port));  // the device handle is released here

    // libusb needs the interface claimed before transfers on its endpoints, so this comes before
    // the writer is opened.
    if (auto claimed = handle->claim_interface(selector.interface_number); !claimed)
        return Unexpected(printing_error::ClaimUsbInterface{selector.interface_number, std::move(claimed).error().error});
    auto writer = handle->open_bulk_out_writer(selector.interface_number, selector.out_endpoint, platform::kUsbTransferSize,
                                               platform::kUsbWriteTimeout);
    if (!writer)
        return Unexpected(printing_error::OpenUsbOutEndpoint{selector.interface_number, selector.out_endpoint,
                                                                  std::move(writer).error().error});
    // The local handle is destroyed on return, so the bulk writer must not depend on that object
    // staying alive.
    return UsbPrinterWriter(std::move(*writer));
}

Result<void, ApplicationError> write_usb_job(UsbPrinterWriter& writer, std::uint8_t endpoint,
                                             std::span<const std::uint8_t> bytes) {
    // An empty job skips the loop but is still flushed.
    while (!bytes.empty()) {
        auto written = writer.write(bytes);
        if (!written) {
            // The span is unchanged, so the same bytes are offered again, with no limit on the
            // number of repeats.
            if (written.error().kind == IoKind::Interrupted) continue;
            return Unexpected(printing_error::WriteUsb{endpoint, std::move(written).error().error});
        }
        // Zero progress on a non-empty span would loop forever, so it counts as a failure.
        if (*written == 0) return Unexpected(printing_error::WriteUsb{endpoint, IoError::other("failed to write whole buffer")});
        // Of 40000 bytes with 16384 accepted, 23616 remain. The min keeps subspan within its valid
        // range even if a writer reports more than it was offered.
        bytes = bytes.subspan(std::min(*written, bytes.size()));
    }
    if (auto flushed = writer.flush(); !flushed)
        return Unexpected(printing_error::FlushUsb{endpoint, std::move(flushed).error().error});
    return {};
}

Result<void, ApplicationError> print_to_usb_printer(const UsbSelector& selector, std::span<const std::uint8_t> bytes,
                                                    UsbPlatforms platforms) {
    UsbPrinterWriter writer = KESTROVE_TRY(open_usb_printer(selector, platforms));
    // The endpoint only labels errors here; the writer was already bound to its destination when
    // it was opened.
    return write_usb_job(writer, selector.out_endpoint, bytes);
}

}  // namespace kestrove
