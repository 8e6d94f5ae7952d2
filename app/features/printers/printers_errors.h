#pragma once
// The error families of the printers feature: the inventory, USB and network discovery,
// registration and monitoring.
// One struct per kind; PrintersError is what its shared services return, PrintersCliError what its
// commands return. Their names and messages are the table in printers_errors.cpp, its rows in the
// order of the variants below.
#include "app/core/errors.h"

#include <string>
#include <vector>


namespace kestrove {

namespace printers_error {
struct EnumerateUsb {
    UsbAccessError error;
};
struct EnumerateNetworkInterfaces : IoCause {};
// Empty, or ": " and the networks that were too large.
struct NoDiscoverableSubnets {
    std::string details;
};
struct SubnetTooLargeToScan {
    std::string subnet;
};
// An endpoint address outside its direction's range, shown hexadecimal.
struct InvalidEndpoint {
    std::uint8_t endpoint = 0;
    std::vector<ErrorField> fields() const;
};
struct InvalidUsbOutEndpoint : InvalidEndpoint {};
struct InvalidUsbInEndpoint : InvalidEndpoint {};
struct OpenUsbDevice {
    UsbDeviceIds device;
    IoError source;
};
struct InspectUsbConfiguration {
    UsbDeviceIds device;
    ActiveConfigurationError source;
};
struct ReadPrinterConfiguration : PathFailure {};
struct InvalidPrinterConfiguration {
    std::filesystem::path path;
    std::string message;
};
struct BlankPrinterName {};
struct BlankPrinterHost {};
struct InvalidPrinterPort {};
struct BlankPrinterProfile {};
struct BlankUsbSerialNumber {};
struct PrinterAlreadyConfigured {
    std::string name;
};
struct CreatePrinterConfigurationDirectory : PathFailure {};
// The writer's error text.
struct SerializePrinterConfiguration {
    std::string error;
};
struct OpenPrinterConfigurationLock : PathFailure {};
struct LockPrinterConfiguration : PathFailure {};
struct WritePrinterConfiguration : PathFailure {};
struct DiscoverForUsbPrinter {};
struct NetworkScanOptionForUsbDiscovery {};
struct NoDiscoveredPrinters {
    std::uint16_t port = 0;
};
// One line per printer.
struct AmbiguousDiscoveredPrinters {
    std::vector<std::string> printers;
};
struct PrinterMonitorRequiresInteractive {};
struct PrinterMonitorSignal : IoCause {};
struct MissingPrinterName {};
struct MissingPrinterTransport {};
struct UsbRegistrationRequiresInteractive {};
struct IncompleteUsbSelector {};
struct UsbSelectorForNetworkPrinter {};
struct NoMatchingUsbPrinter {};
struct AmbiguousUsbPrinter {};
struct NetworkHostForUsbPrinter {};
struct NetworkPortForUsbPrinter {};
struct NoConnectedUsbPrinters {};
struct AllUsbPrintersConfigured {};
struct MissingPrinterHost {};
struct PrinterPrompt {
    std::string error;
};
}  // namespace printers_error

using PrintersError = std::variant<
    printers_error::EnumerateUsb, printers_error::EnumerateNetworkInterfaces,
    printers_error::NoDiscoverableSubnets, printers_error::SubnetTooLargeToScan,
    printers_error::InvalidUsbOutEndpoint, printers_error::InvalidUsbInEndpoint, printers_error::OpenUsbDevice,
    printers_error::InspectUsbConfiguration, printers_error::ReadPrinterConfiguration,
    printers_error::InvalidPrinterConfiguration, printers_error::BlankPrinterName,
    printers_error::BlankPrinterHost, printers_error::InvalidPrinterPort, printers_error::BlankPrinterProfile,
    printers_error::BlankUsbSerialNumber, printers_error::PrinterAlreadyConfigured,
    printers_error::CreatePrinterConfigurationDirectory, printers_error::SerializePrinterConfiguration,
    printers_error::OpenPrinterConfigurationLock, printers_error::LockPrinterConfiguration,
    printers_error::WritePrinterConfiguration>;
using PrintersCliError = std::variant<
    printers_error::DiscoverForUsbPrinter, printers_error::NetworkScanOptionForUsbDiscovery,
    printers_error::NoDiscoveredPrinters, printers_error::AmbiguousDiscoveredPrinters,
    printers_error::PrinterMonitorRequiresInteractive, printers_error::PrinterMonitorSignal,
    printers_error::MissingPrinterName, printers_error::MissingPrinterTransport,
    printers_error::UsbRegistrationRequiresInteractive, printers_error::IncompleteUsbSelector,
    printers_error::UsbSelectorForNetworkPrinter, printers_error::NoMatchingUsbPrinter,
    printers_error::AmbiguousUsbPrinter, printers_error::NetworkHostForUsbPrinter,
    printers_error::NetworkPortForUsbPrinter, printers_error::NoConnectedUsbPrinters,
    printers_error::AllUsbPrintersConfigured, printers_error::MissingPrinterHost,
    printers_error::PrinterPrompt>;

namespace printers_error {
KESTROVE_ERROR_FAMILY(PrintersError);
KESTROVE_CLI_ERROR_FAMILY(PrintersCliError);
}  // namespace printers_error

}  // namespace kestrove
