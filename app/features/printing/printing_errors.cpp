/*
 * Turns the printing errors into their names and messages. Each error_form overload hands its
 * variant to a table of message templates together with Fields, whose call operators list the
 * values of an error in the order the placeholders count them. A table row and the matching
 * operator therefore have to change together: a field added, dropped or moved alters which value a
 * placeholder shows.
 */
#include "app/features/printing/printing_errors.h"

#include "app/platform/usb/usblp.h"

namespace kestrove::printing_error {

namespace {

// Plain {} placeholders take the fields in turn, numbered ones pick by position from 0. A
// ClaimUsbInterface for interface 1 reads "could not detach and claim USB interface 1: " followed
// by the cause.
constexpr ErrorTable<PrintingError> kPrintingErrors{{
    {"WindowsUsbPrinter", platform::kUsbPrintPortFailure},
    {"UsbTransferTaskJoinFailed", "the blocking USB transfer task did not complete: {}"},
    {"PrintTaskFailed", "the print task did not complete: {}"},
    {"UsbDeviceNotFound", "no USB device matches vendor {} and product {}"},
    {"AmbiguousUsbDevices", "{2} USB devices match vendor {0} and product {1}; refusing to choose one implicitly"},
    {"ClaimUsbInterface", "could not detach and claim USB interface {}: {}"},
    {"OpenUsbOutEndpoint", "could not open bulk OUT endpoint {1} on USB interface {0}: {2}"},
    {"WriteUsb", "could not write ESC/POS bytes to USB endpoint {}: {}"},
    {"FlushUsb", "could not finish the USB write on endpoint {}: {}"},
    {"UnknownConfiguredPrinter",
     "printer {} is not configured", /*usage_error=*/false, "; use `kestrove printers list` to see available names"},
    {"ConnectNetworkPrinterTimeout", "timed out while connecting to network printer {}"},
    {"ConnectNetworkPrinter", "could not connect to network printer {}: {}"},
    {"WriteNetworkPrinterTimeout", "timed out while writing to network printer {}"},
    {"WriteNetworkPrinter", "could not write to network printer {}: {}"},
}};

// The two rows marked as usage errors are those that a different command line puts right: a
// missing source and an unnamed printer.
constexpr ErrorTable<PrintingCliError> kPrintingCliErrors{{
    {"MissingPrintSource",
     "source is required; pass a file path, pipe data into `kestrove print`, or use `kestrove print -` to read "
     "stdin explicitly",
     /*usage_error=*/true},
    {"PrintInterruptSignal", "could not listen for Ctrl+C while printing: {}"},
    {"NoConfiguredPrintPrinters", "no printers configured; add one with `kestrove printers add`"},
    {"AmbiguousPrintPrinter",
     "multiple printers configured; pass --printer <NAME> or run with an interactive terminal", /*usage_error=*/true},
}};

// UsbDeviceNotFound and the PrintingCliError kinds have no operator here; they declare no members
// of their own, at most inheriting them from a base.
struct Fields {
    std::vector<ErrorField> operator()(const WindowsUsbPrinter& e) const {
        return {error_field::text("operation", e.operation), error_field::io(e.source)};
    }
    template <error_kind_of<std::variant<UsbTransferTaskJoinFailed, PrintTaskFailed>> TaskFailure>
    std::vector<ErrorField> operator()(const TaskFailure& e) const {
        return {error_field::cause("", e.error.to_string())};
    }
    // The count has to come out as field 2, after vendor and product, since the template opens
    // with {2}: three matches give "3 USB devices match vendor" and so on.
    std::vector<ErrorField> operator()(const AmbiguousUsbDevices& e) const {
        return e.device.fields(error_field::number("count", e.count));
    }
    std::vector<ErrorField> operator()(const ClaimUsbInterface& e) const {
        return {error_field::number("interface", e.interface_number), error_field::io(e.source)};
    }
    // Interface is field 0 and endpoint field 1, while the message names the endpoint first, hence
    // the numbered placeholders in its row.
    std::vector<ErrorField> operator()(const OpenUsbOutEndpoint& e) const {
        return {error_field::number("interface", e.interface_number), error_field::endpoint("endpoint", e.endpoint),
                error_field::io(e.source)};
    }
    template <error_kind_of<std::variant<WriteUsb, FlushUsb>> EndpointFailure>
    std::vector<ErrorField> operator()(const EndpointFailure& e) const {
        return {error_field::endpoint("endpoint", e.endpoint), error_field::io(e.source)};
    }
    std::vector<ErrorField> operator()(const UnknownConfiguredPrinter& e) const {
        return {error_field::quoted("", e.name)};
    }
    // A timeout carries no IoError, so the target is the only field.
    template <error_kind_of<std::variant<ConnectNetworkPrinterTimeout, WriteNetworkPrinterTimeout>> Timeout>
    std::vector<ErrorField> operator()(const Timeout& e) const {
        return {error_field::text("", e.target)};
    }
    template <error_kind_of<std::variant<ConnectNetworkPrinter, WriteNetworkPrinter>> NetworkFailure>
    std::vector<ErrorField> operator()(const NetworkFailure& e) const {
        return {error_field::text("target", e.target), error_field::io(e.source)};
    }
};

}  // namespace

ErrorForm error_form(const PrintingError& error) { return kPrintingErrors.form(error, Fields{}); }
ErrorForm error_form(const PrintingCliError& error) { return kPrintingCliErrors.form(error, Fields{}); }

}  // namespace kestrove::printing_error
