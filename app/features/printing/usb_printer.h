#pragma once
// Opening a configured USB printer and writing a job to it. open_usb_printer finds the one
// present device the selector names, opens it, asks the printer class port whether usblp
// serves the configured interface, and otherwise claims the interface and opens its bulk OUT
// endpoint through libusb. Everything here blocks: it runs on the blocking pool only.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "app/core/errors.h"
#include "app/features/printing/target.h"
#include "app/platform/usb/usb_writer.h"
#include "app/platform/usb/usblp.h"
#include "render/result.h"

namespace kestrove {

// The open printer: a libusb bulk writer, or a printer class port.
class UsbPrinterWriter {
public:
    explicit UsbPrinterWriter(std::unique_ptr<platform::UsbBulkWriter> bulk) : writer_(std::move(bulk)) {}
    explicit UsbPrinterWriter(platform::UsbPrintPort port) : writer_(std::move(port)) {}

    Result<std::size_t, platform::IoFailure> write(std::span<const std::uint8_t> bytes);
    Result<void, platform::IoFailure> flush();
    bool is_class_port() const { return writer_.index() == 1; }

private:
    std::variant<std::unique_ptr<platform::UsbBulkWriter>, platform::UsbPrintPort> writer_;
};

// The USB layers a job uses; the defaults are the system's.
struct UsbPlatforms {
    platform::UsbPrinterBackend* usb = nullptr;
    platform::UsbPrintPlatform* usbprint = nullptr;
};

Result<UsbPrinterWriter, ApplicationError> open_usb_printer(const UsbSelector& selector, UsbPlatforms platforms = {});

// Writes the whole job (Interrupted writes are repeated) and flushes once; WriteUsb / FlushUsb
// with `endpoint`.
Result<void, ApplicationError> write_usb_job(UsbPrinterWriter& writer, std::uint8_t endpoint,
                                             std::span<const std::uint8_t> bytes);

// open_usb_printer, then write_usb_job; the writer is released before returning.
Result<void, ApplicationError> print_to_usb_printer(const UsbSelector& selector, std::span<const std::uint8_t> bytes,
                                                    UsbPlatforms platforms = {});

}  // namespace kestrove
