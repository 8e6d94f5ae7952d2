/*
 * Turns a printers error value into the form that is reported. The alternative held by the variant
 * selects a table row with a name and a message template, and a list of fields supplies the values
 * for the {} placeholders, in order. Shared-service and command errors have separate tables but
 * take their fields from the same visitor. A new kind therefore needs a variant entry, a row at
 * the matching position and, if its message has placeholders, a source for its fields.
 */
#include "app/features/printers/printers_errors.h"
#include "app/core/text_forms.h"

#include "app/core/terminal_text.h"

#include <fmt/format.h>

namespace kestrove::printers_error {

namespace {

// Position ties a row to its kind: InvalidUsbOutEndpoint is index 4 in both the variant and this
// table, so dropping an earlier row would give it the IN endpoint text. NoDiscoverableSubnets
// writes out usage_error=false because another value follows it in the row.
constexpr ErrorTable<PrintersError> kPrintersErrors{{
    {"EnumerateUsb", "could not enumerate USB devices: {}"},
    {"EnumerateNetworkInterfaces", "could not enumerate network interfaces: {}"},
    {"NoDiscoverableSubnets",
     "no directly connected IPv4 network is small enough to scan automatically (at most /24){}",
     /*usage_error=*/false, "; pass --subnet <CIDR>"},
    {"SubnetTooLargeToScan", "subnet {} is too large to scan (at most /16)"},
    {"InvalidUsbOutEndpoint", "USB OUT endpoint must be between 0x01 and 0x0f, got {}"},
    {"InvalidUsbInEndpoint", "USB IN endpoint must be between 0x81 and 0x8f, got {}"},
    {"OpenUsbDevice", "could not open USB device {}:{}: {}"},
    {"InspectUsbConfiguration", "could not inspect the active configuration of USB device {}:{}: {}"},
    {"ReadPrinterConfiguration", "could not read printer configuration {}: {}"},
    {"InvalidPrinterConfiguration", "invalid printer configuration {}: {}"},
    {"BlankPrinterName", "printer name must not be blank"},
    {"BlankPrinterHost", "network printer host must not be blank"},
    {"InvalidPrinterPort", "printer port must be between 1 and 65535"},
    {"BlankPrinterProfile", "printer profile must not be blank"},
    {"BlankUsbSerialNumber", "USB serial number must not be blank"},
    {"PrinterAlreadyConfigured", "printer {} is already configured"},
    {"CreatePrinterConfigurationDirectory", "could not create printer configuration directory {}: {}"},
    {"SerializePrinterConfiguration", "could not serialize printer configuration: {}"},
    {"OpenPrinterConfigurationLock", "could not open printer configuration lock {}: {}"},
    {"LockPrinterConfiguration", "could not lock printer configuration {}: {}"},
    {"WritePrinterConfiguration", "could not write printer configuration {}: {}"},
}};

// usage_error is set where input is missing, incomplete or ambiguous, as in MissingPrinterName or
// AmbiguousUsbPrinter. Options given for the wrong transport, such as --host for a USB printer,
// leave it unset.
constexpr ErrorTable<PrintersCliError> kPrintersCliErrors{{
    {"DiscoverForUsbPrinter", "--discover is only valid for network printers"},
    {"NetworkScanOptionForUsbDiscovery",
     "--subnet, --port, and --timeout are only valid when discovering network printers"},
    {"NoDiscoveredPrinters", "no printer is listening on port {} in the scanned networks"},
    {"AmbiguousDiscoveredPrinters",
     "several printers were discovered; choose one interactively or pass --host:\n{}", /*usage_error=*/true},
    {"PrinterMonitorRequiresInteractive",
     "printer monitoring requires an interactive terminal; omit --non-interactive"},
    {"PrinterMonitorSignal", "could not wait for Ctrl+C while monitoring printers: {}"},
    {"MissingPrinterName", "printer name is required", /*usage_error=*/true},
    {"MissingPrinterTransport", "printer transport is required", /*usage_error=*/true},
    {"UsbRegistrationRequiresInteractive",
     "USB printer registration requires an interactive terminal or explicit --vendor-id and --product-id selectors",
     /*usage_error=*/true},
    {"IncompleteUsbSelector",
     "--vendor-id and --product-id must be given together to select a USB printer", /*usage_error=*/true},
    {"UsbSelectorForNetworkPrinter", "--vendor-id, --product-id, and --serial are only valid for USB printers"},
    {"NoMatchingUsbPrinter", "no connected USB printer matched the given selectors"},
    {"AmbiguousUsbPrinter",
     "several connected USB printers matched the given selectors; narrow the selection with --serial or register "
     "interactively",
     /*usage_error=*/true},
    {"NetworkHostForUsbPrinter", "--host is only valid for network printers"},
    {"NetworkPortForUsbPrinter", "--port is only valid for network printers"},
    {"NoConnectedUsbPrinters", "no connected USB printers were found"},
    {"AllUsbPrintersConfigured",
     "all connected USB printers are already configured; use `kestrove print <SOURCE>` to print"},
    {"MissingPrinterHost", "network printer host is required", /*usage_error=*/true},
    {"PrinterPrompt", "could not read printer information: {}"},
}};

// One overload for each kind whose fields are put together here; the argument type selects it. The
// number and order of the returned fields must follow the placeholders in that kind's row.
struct Fields {
    std::vector<ErrorField> operator()(const EnumerateUsb& e) const {
        return {error_field::cause("", e.error.to_string())};
    }
    std::vector<ErrorField> operator()(const NoDiscoverableSubnets& e) const {
        // The placeholder follows "/24)" directly, so details has to bring its own separator; when
        // empty it adds nothing.
        return {error_field::text("", e.details)};
    }
    std::vector<ErrorField> operator()(const SubnetTooLargeToScan& e) const {
        return {error_field::text("", e.subnet)};
    }
    // The message has three placeholders but only the source is passed in, so device.fields has to
    // put two values of its own before it.
    std::vector<ErrorField> operator()(const OpenUsbDevice& e) const { return e.device.fields(error_field::io(e.source)); }
    std::vector<ErrorField> operator()(const InspectUsbConfiguration& e) const {
        // The source is given in two forms, the readable text and a structured one. The doubled
        // braces are fmt escapes: a configuration_value of 1 gives "ActiveConfiguration {
        // configuration_value: 1 }".
        return e.device.fields(
            {"source", e.source.to_string(),
             fmt::format("ActiveConfiguration {{ configuration_value: {} }}", e.source.configuration_value)});
    }
    std::vector<ErrorField> operator()(const InvalidPrinterConfiguration& e) const {
        // The path comes first because the row reads "invalid printer configuration {}: {}";
        // swapped, the message would stand where the file belongs.
        return {error_field::path("path", e.path), error_field::text("message", e.message)};
    }
    std::vector<ErrorField> operator()(const PrinterAlreadyConfigured& e) const {
        return {error_field::quoted("", e.name)};
    }
    std::vector<ErrorField> operator()(const SerializePrinterConfiguration& e) const {
        return {error_field::text("", e.error)};
    }
    std::vector<ErrorField> operator()(const NoDiscoveredPrinters& e) const {
        return {error_field::number("", e.port)};
    }
    std::vector<ErrorField> operator()(const AmbiguousDiscoveredPrinters& e) const {
        // One line per printer: each escaped on its own, the line feeds between them kept.
        std::string joined, debug = "[";
        for (std::size_t i = 0; i < e.printers.size(); ++i) {
            // Separators go before every item but the first, so neither form ends in one. With no
            // printers, joined stays empty and the debug form becomes "[]".
            if (i) {
                joined += '\n';
                debug += ", ";
            }
            joined += escape_for_terminal(e.printers[i]);
            debug += quoted_form(e.printers[i]);
        }
        return {{"", joined, debug + "]", true, true}};
    }
    std::vector<ErrorField> operator()(const PrinterPrompt& e) const { return {error_field::text("", e.error)}; }
};

}  // namespace

// The direction is not stored: the derived type's row supplies it with its range. An
// InvalidUsbOutEndpoint holding 0x81 is reported as outside 0x01 to 0x0f.
std::vector<ErrorField> InvalidEndpoint::fields() const { return {error_field::endpoint("", endpoint)}; }

// Fields has no state, so a fresh one for each call costs nothing and both families can share it.
ErrorForm error_form(const PrintersError& error) { return kPrintersErrors.form(error, Fields{}); }
ErrorForm error_form(const PrintersCliError& error) { return kPrintersCliErrors.form(error, Fields{}); }

}  // namespace kestrove::printers_error
