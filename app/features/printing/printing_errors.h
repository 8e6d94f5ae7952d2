#pragma once
// The error families of the printing feature: sending bytes to USB and network printers.
// One struct per kind; PrintingError is what its shared services return, PrintingCliError what its
// commands return. Their names and messages are the table in printing_errors.cpp, its rows in the
// order of the variants below.
#include "app/core/errors.h"

namespace kestrove {

namespace printing_error {
struct WindowsUsbPrinter {
    std::string operation;
    IoError source;
};
struct UsbTransferTaskJoinFailed {
    TaskJoinError error;
};
struct PrintTaskFailed {
    TaskJoinError error;
};
struct UsbDeviceNotFound : UsbDeviceIds {};
struct AmbiguousUsbDevices {
    UsbDeviceIds device;
    std::uint64_t count = 0;
};
struct ClaimUsbInterface {
    std::uint8_t interface_number = 0;
    IoError source;
};
struct OpenUsbOutEndpoint {
    std::uint8_t interface_number = 0;
    std::uint8_t endpoint = 0;
    IoError source;
};
struct WriteUsb {
    std::uint8_t endpoint = 0;
    IoError source;
};
struct FlushUsb {
    std::uint8_t endpoint = 0;
    IoError source;
};
struct UnknownConfiguredPrinter {
    std::string name;
};
struct ConnectNetworkPrinterTimeout {
    std::string target;
};
struct ConnectNetworkPrinter {
    std::string target;
    IoError source;
};
struct WriteNetworkPrinterTimeout {
    std::string target;
};
struct WriteNetworkPrinter {
    std::string target;
    IoError source;
};
struct MissingPrintSource {};
struct PrintInterruptSignal : IoCause {};
struct NoConfiguredPrintPrinters {};
struct AmbiguousPrintPrinter {};
}  // namespace printing_error

using PrintingError = std::variant<
    printing_error::WindowsUsbPrinter, printing_error::UsbTransferTaskJoinFailed,
    printing_error::PrintTaskFailed, printing_error::UsbDeviceNotFound, printing_error::AmbiguousUsbDevices,
    printing_error::ClaimUsbInterface, printing_error::OpenUsbOutEndpoint, printing_error::WriteUsb,
    printing_error::FlushUsb, printing_error::UnknownConfiguredPrinter,
    printing_error::ConnectNetworkPrinterTimeout, printing_error::ConnectNetworkPrinter,
    printing_error::WriteNetworkPrinterTimeout, printing_error::WriteNetworkPrinter>;
using PrintingCliError = std::variant<
    printing_error::MissingPrintSource, printing_error::PrintInterruptSignal,
    printing_error::NoConfiguredPrintPrinters, printing_error::AmbiguousPrintPrinter>;

namespace printing_error {
KESTROVE_ERROR_FAMILY(PrintingError);
KESTROVE_CLI_ERROR_FAMILY(PrintingCliError);
}  // namespace printing_error

}  // namespace kestrove
