// The message table of both error families and the presentation forms.
#include "app/errors.h"
#include "app/platform/os_error.h"
#include "app/platform/usb.h"
#include "app/platform/usblp.h"
#include "app/prompt/prompt.h"
#include "render/render.h"

#include <gtest/gtest.h>

#include "tests/support/system_texts.h"

#include <cerrno>
#include <future>
#include <set>

namespace kestrove {
namespace {

using AK = ApplicationError::Kind;
using CK = CliError::Kind;

// Almost every case that needs an operating system cause takes it from here, so one errno value
// feeds the text in kOs, the text in kOsDebug and the errors under test. It is a function, so
// every case gets its own IoError to hand to a factory.
IoError os_error() { return IoError::from_errno(ENOENT); }  // "No such file or directory (os error 2)"
// Expected display text of os_error(), taken from the test helper instead of from the error
// itself, so the message checks compare two separate sources. The helper takes the errno value
// first and the Windows system code second; the EIO case at the end pairs 1117 with
// ERROR_IO_DEVICE in the same way. By contrast, kOsDebug comes from IoError itself, so the debug
// checks prove only that the cause is embedded unchanged, not how IoError formats it.
const std::string kOs = testing::errno_cause(ENOENT, 2);

// Name and debug form of every case of the message tests below, in their order: what
// telemetry and diagnostics show of each error kind.
const std::string kOsDebug = os_error().debug_string();
#ifdef _WIN32
// Must be built the same way as the source of the bind_web case in CliMessages: on Windows from
// system code 10048, elsewhere from EADDRINUSE. The BindWeb row in cli_forms() embeds this string,
// and that test compares it with the debug form of the real error, so changing one side alone
// breaks the row.
const std::string kBindWebSourceDebug =
    IoError::from_error_code(std::error_code(10048, std::system_category())).debug_string();
#else
// Counterpart for the other platforms; here the bind_web case goes through from_errno, so this
// does too.
const std::string kBindWebSourceDebug = IoError::from_errno(EADDRINUSE).debug_string();
#endif

// Row i describes cases[i] of the ApplicationMessages test: first the variant name, then the
// complete debug form. The pairing is by position alone, so a new case has to go into both lists
// at the same place. Names may repeat, because a kind whose text depends on its payload gets one
// row per form. The table is built on the first call and returned by reference, so indexing it
// inside the loop does not rebuild it.
const std::vector<std::pair<std::string_view, std::string>>& application_forms() {
    // A kind without payload prints as its bare name, a single payload goes in parentheses, and
    // named fields go in braces. Numbers stay decimal here although the messages show hex: vendor
    // 0x04b8 is 1208, product 0x0e03 is 3587 and endpoint 0x81 is 129. Text payloads are quoted
    // and escaped. The panic text "boom" plus newline is escaped twice, once when the task error
    // quotes it and again when the whole sentence is quoted as the payload, hence the doubled
    // backslashes.
    static const std::vector<std::pair<std::string_view, std::string>> forms = {
        {"WindowsUsbPrinter", "WindowsUsbPrinter { operation: \"open\", source: " + kOsDebug + " }"},
        {"LoadProfiles", "LoadProfiles(\"bad digest\")"},
        {"UnknownProfile", "UnknownProfile(\"EPSON\\t\\\"x\\\"\")"},
        {"InputFileNotFound", "InputFileNotFound { path: \"dir/a b.bin\", source: " + kOsDebug + " }"},
        {"ReadInput", "ReadInput { path: \"in.bin\", source: " + kOsDebug + " }"},
        {"ReadStdin", "ReadStdin(Custom { error: \"stream did not contain valid UTF-8\" })"},
        {"UnrecognizedDirectory", "UnrecognizedDirectory(\"cases/x\")"},
        {"InvalidCaseManifest", "InvalidCaseManifest { path: \"c/case.toml\", message: \"missing field `name`\" }"},
        {"UnsupportedCaseSchema", "UnsupportedCaseSchema(7)"},
        {"EmptyCaseField", "EmptyCaseField(\"profile\")"},
        {"InvalidHexEncoding", "InvalidHexEncoding(\"invalid utf-8 sequence of 1 bytes from index 5\")"},
        {"InvalidHexEncoding", "InvalidHexEncoding(\"incomplete utf-8 byte sequence from index 3\")"},
        {"InvalidHexByte", "InvalidHexByte { token: \"zz\", position: 4 }"},
        {"Render", "Render(LimitExceeded)"},
        {"InvalidRenderScale", "InvalidRenderScale(InvalidRenderScale { value: 4 })"},
        {"MultipleSheets", "MultipleSheets(3)"},
        {"SheetOutOfRange", "SheetOutOfRange { requested: 4, available: 1 }"},
        {"WriteOutput", "WriteOutput { path: \"o.png\", source: " + kOsDebug + " }"},
        {"CreateOutputDirectory", "CreateOutputDirectory { path: \"out\", source: " + kOsDebug + " }"},
        {"SerializeManifest", "SerializeManifest(\"bad at line 1 column 2\")"},
        {"EnumerateUsb", "EnumerateUsb(\"Access denied (insufficient permissions) (error -3)\")"},
        {"UsbTransferTaskJoinFailed", "UsbTransferTaskJoinFailed(\"task 7 was cancelled\")"},
        {"PrintTaskFailed", "PrintTaskFailed(\"task 8 panicked with message \\\"boom\\\\n\\\"\")"},
        {"PrintTaskFailed", "PrintTaskFailed(\"task 9 panicked\")"},
        {"EnumerateNetworkInterfaces", "EnumerateNetworkInterfaces(" + kOsDebug + ")"},
        {"NoDiscoverableSubnets", "NoDiscoverableSubnets(\"\")"},
        {"NoDiscoverableSubnets", "NoDiscoverableSubnets(\": eth0 10.0.0.0/8; wlan0 172.16.0.0/12\")"},
        {"SubnetTooLargeToScan", "SubnetTooLargeToScan(\"10.0.0.0/8\")"},
        {"UsbDeviceNotFound", "UsbDeviceNotFound { vendor_id: 1208, product_id: 514 }"},
        {"AmbiguousUsbDevices", "AmbiguousUsbDevices { vendor_id: 1208, product_id: 514, count: 3 }"},
        {"InvalidUsbOutEndpoint", "InvalidUsbOutEndpoint(5)"},
        {"InvalidUsbInEndpoint", "InvalidUsbInEndpoint(1)"},
        {"OpenUsbDevice", "OpenUsbDevice { vendor_id: 1208, product_id: 3587, source: " + kOsDebug + " }"},
        {"InspectUsbConfiguration", "InspectUsbConfiguration { vendor_id: 1, product_id: 2, source: ActiveConfiguration { configuration_value: 0 } }"},
        {"InspectUsbConfiguration", "InspectUsbConfiguration { vendor_id: 1, product_id: 2, source: ActiveConfiguration { configuration_value: 3 } }"},
        {"ClaimUsbInterface", "ClaimUsbInterface { interface: 1, source: " + kOsDebug + " }"},
        {"OpenUsbOutEndpoint", "OpenUsbOutEndpoint { interface: 2, endpoint: 129, source: " + kOsDebug + " }"},
        {"WriteUsb", "WriteUsb { endpoint: 1, source: " + kOsDebug + " }"},
        {"FlushUsb", "FlushUsb { endpoint: 2, source: " + kOsDebug + " }"},
        {"UnknownConfiguredPrinter", "UnknownConfiguredPrinter(\"office\")"},
        {"ConnectNetworkPrinterTimeout", "ConnectNetworkPrinterTimeout(\"[::1]:9100\")"},
        {"ConnectNetworkPrinter", "ConnectNetworkPrinter { target: \"h:1\", source: " + kOsDebug + " }"},
        {"WriteNetworkPrinterTimeout", "WriteNetworkPrinterTimeout(\"h:1\")"},
        {"WriteNetworkPrinter", "WriteNetworkPrinter { target: \"h:1\", source: Custom { error: \"failed to write whole buffer\" } }"},
        {"ReadPrinterConfiguration", "ReadPrinterConfiguration { path: \"p.toml\", source: " + kOsDebug + " }"},
        {"InvalidPrinterConfiguration", "InvalidPrinterConfiguration { path: \"p.toml\", message: \"expected a table\" }"},
        {"BlankPrinterName", "BlankPrinterName"},
        {"BlankPrinterHost", "BlankPrinterHost"},
        {"InvalidPrinterPort", "InvalidPrinterPort"},
        {"BlankPrinterProfile", "BlankPrinterProfile"},
        {"BlankUsbSerialNumber", "BlankUsbSerialNumber"},
        {"PrinterAlreadyConfigured", "PrinterAlreadyConfigured(\"a\\tb\\\"c\")"},
        {"CreatePrinterConfigurationDirectory", "CreatePrinterConfigurationDirectory { path: \"d\", source: " + kOsDebug + " }"},
        {"SerializePrinterConfiguration", "SerializePrinterConfiguration(\"bad key\")"},
        {"OpenPrinterConfigurationLock", "OpenPrinterConfigurationLock { path: \".p.toml.lock\", source: " + kOsDebug + " }"},
        {"LockPrinterConfiguration", "LockPrinterConfiguration { path: \".p.toml.lock\", source: " + kOsDebug + " }"},
        {"WritePrinterConfiguration", "WritePrinterConfiguration { path: \"p.toml\", source: " + kOsDebug + " }"},
        {"NoUserConfigDirectory", "NoUserConfigDirectory"},
    };
    return forms;
}

// Same contract as application_forms(), but paired by position with the cases of the CliMessages
// test. The Application rows nest the wrapped error's full debug form, and the command line hints
// that the messages add do not appear there: the unknown printer row ends right after "office".
const std::vector<std::pair<std::string_view, std::string>>& cli_forms() {
    // Field types show in the punctuation: socket addresses print unquoted, with IPv6 in brackets,
    // while the list of discovered printers prints as quoted strings inside square brackets.
    // WriteStdout builds its cause from EPIPE and not kOsDebug because its case uses a broken
    // pipe.
    static const std::vector<std::pair<std::string_view, std::string>> forms = {
        {"Application", "Application(UnknownConfiguredPrinter(\"office\"))"},
        {"Application", "Application(NoDiscoverableSubnets(\"\"))"},
        {"Application", "Application(InvalidRenderScale(InvalidRenderScale { value: 0 }))"},
        {"ProfilePrompt", "ProfilePrompt(\"interrupted\")"},
        {"InteractiveFindUnavailable", "InteractiveFindUnavailable"},
        {"WriteStdout", "WriteStdout(" + IoError::from_errno(EPIPE).debug_string() + ")"},
        {"BinaryOutputToTerminal", "BinaryOutputToTerminal"},
        {"BindWeb", "BindWeb { address: [::1]:9000, source: " + kBindWebSourceDebug + " }"},
        {"NoAutomaticWebPort", "NoAutomaticWebPort"},
        {"ServeWeb", "ServeWeb(" + kOsDebug + ")"},
        {"BindRawPrinter", "BindRawPrinter { address: 127.0.0.1:9100, source: " + kOsDebug + " }"},
        {"NoAutomaticRawPort", "NoAutomaticRawPort"},
        {"ServeRawPrinter", "ServeRawPrinter(" + kOsDebug + ")"},
        {"InvalidIdleTimeout", "InvalidIdleTimeout"},
        {"NoListener", "NoListener"},
        {"NoWebAppWithoutWebListener", "NoWebAppWithoutWebListener"},
        {"DiscoverForUsbPrinter", "DiscoverForUsbPrinter"},
        {"NetworkScanOptionForUsbDiscovery", "NetworkScanOptionForUsbDiscovery"},
        {"NoDiscoveredPrinters", "NoDiscoveredPrinters(9100)"},
        {"AmbiguousDiscoveredPrinters", "AmbiguousDiscoveredPrinters([\"a (10.0.0.2:9100)\", \"b (10.0.0.3:9100)\"])"},
        {"MissingPrintSource", "MissingPrintSource"},
        {"PrintInterruptSignal", "PrintInterruptSignal(" + kOsDebug + ")"},
        {"NoConfiguredPrintPrinters", "NoConfiguredPrintPrinters"},
        {"AmbiguousPrintPrinter", "AmbiguousPrintPrinter"},
        {"WriteHumanOutput", "WriteHumanOutput(" + kOsDebug + ")"},
        {"WriteTelemetrySettings", "WriteTelemetrySettings { path: \"cfg/telemetry.toml\", source: " + kOsDebug + " }"},
        {"PrinterMonitorRequiresInteractive", "PrinterMonitorRequiresInteractive"},
        {"PrinterMonitorSignal", "PrinterMonitorSignal(" + kOsDebug + ")"},
        {"SerializeJsonOutput", "SerializeJsonOutput(\"invalid UTF-8\")"},
        {"MissingPrinterName", "MissingPrinterName"},
        {"MissingPrinterTransport", "MissingPrinterTransport"},
        {"UsbRegistrationRequiresInteractive", "UsbRegistrationRequiresInteractive"},
        {"IncompleteUsbSelector", "IncompleteUsbSelector"},
        {"UsbSelectorForNetworkPrinter", "UsbSelectorForNetworkPrinter"},
        {"NoMatchingUsbPrinter", "NoMatchingUsbPrinter"},
        {"AmbiguousUsbPrinter", "AmbiguousUsbPrinter"},
        {"NetworkHostForUsbPrinter", "NetworkHostForUsbPrinter"},
        {"NetworkPortForUsbPrinter", "NetworkPortForUsbPrinter"},
        {"NoConnectedUsbPrinters", "NoConnectedUsbPrinters"},
        {"AllUsbPrintersConfigured", "AllUsbPrintersConfigured"},
        {"MissingPrinterHost", "MissingPrinterHost"},
        {"PrinterPrompt", "PrinterPrompt(\"closed\")"},
    };
    return forms;
}

// Walks both enums by number instead of by a hand-written list, so a newly added kind is checked
// without touching this test. It covers the static tables only; the two message tests below check
// the text with real payloads.
TEST(ErrorTable, EveryVariantHasANameAndAMessage) {
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < ApplicationError::kKindCount; ++i) {
        // The cast relies on the kinds being numbered from 0 to kKindCount - 1 without gaps. An
        // enumerator with an explicit value outside that run would be skipped here.
        auto kind = static_cast<AK>(i);
        auto name = ApplicationError::variant_name(kind);
        auto message = ApplicationError::message_template(kind);
        EXPECT_FALSE(name.empty());
        // insert() reports false in second when the name is already in the set, so two kinds
        // sharing a name fail at the later one.
        EXPECT_TRUE(names.insert(name).second) << name;
        // This has to be an ASSERT: back() on an empty view is undefined, so the test must stop
        // before the next check runs.
        ASSERT_FALSE(message.empty()) << name;
        // Messages carry no closing full stop because more text can follow them. The command line
        // form, for example, continues "is not configured" with "; use ..." and a stop would land
        // in the middle of the sentence.
        EXPECT_NE(message.back(), '.') << name;
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means "starts with". The error is built from the kind alone, which also requires
        // debug_string() to cope with a payload that no factory has filled in.
        EXPECT_EQ(ApplicationError(kind).debug_string().rfind(name, 0), 0u) << name;
    }
    // Uniqueness is required within one family only, so the set starts empty again for the command
    // line kinds.
    names.clear();
    for (std::size_t i = 0; i < CliError::kKindCount; ++i) {
        auto kind = static_cast<CK>(i);
        auto name = CliError::variant_name(kind);
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_NE(CliError::message_template(kind).back(), '.') << name;
    }
    // The loops prove that names are distinct, not that each belongs to its kind: a table shifted
    // by one entry would still pass them. These fixed pairs catch such a shift at the places they
    // name.
    EXPECT_EQ(ApplicationError::variant_name(AK::WindowsUsbPrinter), "WindowsUsbPrinter");
    EXPECT_EQ(ApplicationError::variant_name(AK::NoUserConfigDirectory), "NoUserConfigDirectory");
    EXPECT_EQ(CliError::variant_name(CK::PrinterPrompt), "PrinterPrompt");
}

// Builds errors through their factories with real payloads and compares three views of each one:
// the message for users, the variant name and the debug form. The expected message sits beside the
// error, while the other two come from application_forms() at the same index.
TEST(ErrorTable, ApplicationMessages) {
    // Keeps the error and its expected text in one row, so only the name and debug form depend on
    // the row's position.
    struct Case {
        ApplicationError error;
        std::string message;
    };
    // Optional payload parts decide the wording. Utf8Error{5, 1} has a length and reads "invalid
    // utf-8 sequence of 1 bytes", while a missing length reads "incomplete". Configuration value 0
    // means "not configured", and 3 reports a missing descriptor. A subnet list brings its own
    // leading ": ", so an empty one leaves the sentence unchanged. A missing input file shows its
    // path quoted and drops the system cause from the message, though the debug form keeps it; the
    // other path messages show the path bare and append the cause.
    const Case cases[] = {
        {ApplicationError::windows_usb_printer("open", os_error()), std::string(platform::kUsbPrintPortName) + " open failed: " + kOs},
        {ApplicationError::load_profiles("bad digest"), "could not load the embedded printer profiles: bad digest"},
        {ApplicationError::unknown_profile("EPSON\t\"x\""), "unknown printer profile \"EPSON\\t\\\"x\\\"\""},
        {ApplicationError::input_file_not_found("dir/a b.bin", os_error()), "ESC/POS input file \"dir/a b.bin\" was not found"},
        {ApplicationError::read_input("in.bin", os_error()), "could not read ESC/POS input in.bin: " + kOs},
        {ApplicationError::read_stdin(IoError::other("stream did not contain valid UTF-8")),
         "could not read ESC/POS input from stdin: stream did not contain valid UTF-8"},
        {ApplicationError::unrecognized_directory("cases/x"), "directory is not a recognized Kestrove case: cases/x"},
        {ApplicationError::invalid_case_manifest("c/case.toml", "missing field `name`"),
         "invalid case manifest c/case.toml: missing field `name`"},
        {ApplicationError::unsupported_case_schema(7), "unsupported case schema version 7"},
        {ApplicationError::empty_case_field("profile"), "case field profile must not be empty"},
        {ApplicationError::invalid_hex_encoding(Utf8Error{5, 1}),
         "hexadecimal input is not UTF-8: invalid utf-8 sequence of 1 bytes from index 5"},
        {ApplicationError::invalid_hex_encoding(Utf8Error{3, std::nullopt}),
         "hexadecimal input is not UTF-8: incomplete utf-8 byte sequence from index 3"},
        {ApplicationError::invalid_hex_byte("zz", 4), "invalid hexadecimal byte \"zz\" at token 4"},
        {ApplicationError::render(RenderFailure{"input exceeds 16777216 bytes", "LimitExceeded"}),
         "could not render ESC/POS input: input exceeds 16777216 bytes"},
        {ApplicationError::invalid_render_scale(4), "render scale must be between 1 and 3, got 4"},
        {ApplicationError::multiple_sheets(3), "single-PNG output requires exactly one sheet, but rendering produced 3"},
        {ApplicationError::sheet_out_of_range(4, 1), "sheet 4 does not exist; rendering produced 1 sheet(s)"},
        {ApplicationError::write_output("o.png", os_error()), "could not write PNG output o.png: " + kOs},
        {ApplicationError::create_output_directory("out", os_error()), "could not create output directory out: " + kOs},
        {ApplicationError::serialize_manifest(JsonError{"bad", 1, 2}),
         "could not serialize the output manifest: bad at line 1 column 2"},
        {ApplicationError::enumerate_usb(UsbAccessError{"Access denied (insufficient permissions)", -3}),
         "could not enumerate USB devices: Access denied (insufficient permissions) (error -3)"},
        {ApplicationError::usb_transfer_task_join_failed(TaskJoinError{7, TaskJoinError::Kind::Cancelled, {}}),
         "the blocking USB transfer task did not complete: task 7 was cancelled"},
        {ApplicationError::print_task_failed(TaskJoinError{8, TaskJoinError::Kind::Panicked, "boom\n"}),
         "the print task did not complete: task 8 panicked with message \"boom\\n\""},
        {ApplicationError::print_task_failed(TaskJoinError{9, TaskJoinError::Kind::Panicked, {}}),
         "the print task did not complete: task 9 panicked"},
        {ApplicationError::enumerate_network_interfaces(os_error()), "could not enumerate network interfaces: " + kOs},
        {ApplicationError::no_discoverable_subnets(""),
         "no directly connected IPv4 network is small enough to scan automatically (at most /24)"},
        {ApplicationError::no_discoverable_subnets(": eth0 10.0.0.0/8; wlan0 172.16.0.0/12"),
         "no directly connected IPv4 network is small enough to scan automatically (at most /24): eth0 10.0.0.0/8; "
         "wlan0 172.16.0.0/12"},
        {ApplicationError::subnet_too_large_to_scan("10.0.0.0/8"), "subnet 10.0.0.0/8 is too large to scan (at most /16)"},
        {ApplicationError::usb_device_not_found(1208, 514), "no USB device matches vendor 0x04b8 and product 0x0202"},
        {ApplicationError::ambiguous_usb_devices(1208, 514, 3),
         "3 USB devices match vendor 0x04b8 and product 0x0202; refusing to choose one implicitly"},
        {ApplicationError::invalid_usb_out_endpoint(5), "USB OUT endpoint must be between 0x01 and 0x0f, got 0x05"},
        {ApplicationError::invalid_usb_in_endpoint(1), "USB IN endpoint must be between 0x81 and 0x8f, got 0x01"},
        {ApplicationError::open_usb_device(0x4b8, 0xe03, os_error()), "could not open USB device 0x04b8:0x0e03: " + kOs},
        {ApplicationError::inspect_usb_configuration(1, 2, ActiveConfigurationError{0}),
         "could not inspect the active configuration of USB device 0x0001:0x0002: device is not configured"},
        {ApplicationError::inspect_usb_configuration(1, 2, ActiveConfigurationError{3}),
         "could not inspect the active configuration of USB device 0x0001:0x0002: no descriptor found for active "
         "configuration 3"},
        {ApplicationError::claim_usb_interface(1, os_error()), "could not detach and claim USB interface 1: " + kOs},
        {ApplicationError::open_usb_out_endpoint(2, 0x81, os_error()),
         "could not open bulk OUT endpoint 0x81 on USB interface 2: " + kOs},
        {ApplicationError::write_usb(1, os_error()), "could not write ESC/POS bytes to USB endpoint 0x01: " + kOs},
        {ApplicationError::flush_usb(2, os_error()), "could not finish the USB write on endpoint 0x02: " + kOs},
        {ApplicationError::unknown_configured_printer("office"), "printer \"office\" is not configured"},
        {ApplicationError::connect_network_printer_timeout("[::1]:9100"),
         "timed out while connecting to network printer [::1]:9100"},
        {ApplicationError::connect_network_printer("h:1", os_error()), "could not connect to network printer h:1: " + kOs},
        {ApplicationError::write_network_printer_timeout("h:1"), "timed out while writing to network printer h:1"},
        {ApplicationError::write_network_printer("h:1", IoError::other("failed to write whole buffer")),
         "could not write to network printer h:1: failed to write whole buffer"},
        {ApplicationError::read_printer_configuration("p.toml", os_error()),
         "could not read printer configuration p.toml: " + kOs},
        {ApplicationError::invalid_printer_configuration("p.toml", "expected a table"),
         "invalid printer configuration p.toml: expected a table"},
        {ApplicationError::blank_printer_name(), "printer name must not be blank"},
        {ApplicationError::blank_printer_host(), "network printer host must not be blank"},
        {ApplicationError::invalid_printer_port(), "printer port must be between 1 and 65535"},
        {ApplicationError::blank_printer_profile(), "printer profile must not be blank"},
        {ApplicationError::blank_usb_serial_number(), "USB serial number must not be blank"},
        {ApplicationError::printer_already_configured("a\tb\"c"), "printer \"a\\tb\\\"c\" is already configured"},
        {ApplicationError::create_printer_configuration_directory("d", os_error()),
         "could not create printer configuration directory d: " + kOs},
        {ApplicationError::serialize_printer_configuration("bad key"), "could not serialize printer configuration: bad key"},
        {ApplicationError::open_printer_configuration_lock(".p.toml.lock", os_error()),
         "could not open printer configuration lock .p.toml.lock: " + kOs},
        {ApplicationError::lock_printer_configuration(".p.toml.lock", os_error()),
         "could not lock printer configuration .p.toml.lock: " + kOs},
        {ApplicationError::write_printer_configuration("p.toml", os_error()),
         "could not write printer configuration p.toml: " + kOs},
        {ApplicationError::no_user_config_directory(), "the operating system did not provide a user configuration directory"},
    };
    // Collects kinds, not rows, because some kinds fill two rows and a plain row count could hide
    // one that is missing.
    std::set<AK> covered;
    // The loop indexes application_forms() without a bounds check, so a length mismatch must end
    // the test here; an EXPECT would let the loop read past the end of the shorter table.
    ASSERT_EQ(std::size(cases), application_forms().size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // The variant name is printed on failure to identify the error. The next two checks print
        // the index instead, since a wrong name there usually means that the two lists have
        // slipped out of step.
        EXPECT_EQ(c.error.message(), c.message) << c.error.variant_name();
        EXPECT_EQ(c.error.variant_name(), application_forms()[i].first) << i;
        EXPECT_EQ(c.error.debug_string(), application_forms()[i].second) << i;
        covered.insert(c.error.kind());
    }
    // Fails when a kind is added without a case. InvalidHexEncoding, PrintTaskFailed,
    // NoDiscoverableSubnets and InspectUsbConfiguration have two rows apiece but count once in the
    // set, so the number of rows is larger than kKindCount.
    EXPECT_EQ(covered.size(), ApplicationError::kKindCount);
}

// Follows the same scheme as ApplicationMessages for the command line family, including the hints
// that CliError adds to some of the application errors it wraps.
TEST(ErrorTable, CliMessages) {
    // An IPv6 address, so the bind message has to show brackets: [::1]:9000. The IPv4 endpoint
    // below covers the form without them.
    auto address = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("::1"), 9000);
    auto v4 = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 9100);
    struct Case {
        CliError error;
        std::string message;
    };
    const Case cases[] = {
        {CliError(ApplicationError::unknown_configured_printer("office")),
         "printer \"office\" is not configured; use `kestrove printers list` to see available names"},
        {CliError(ApplicationError::no_discoverable_subnets("")),
         "no directly connected IPv4 network is small enough to scan automatically (at most /24); pass --subnet <CIDR>"},
        {CliError(ApplicationError::invalid_render_scale(0)), "render scale must be between 1 and 3, got 0"},
        {CliError::profile_prompt("interrupted"), "could not select a printer profile: interrupted"},
        {CliError::interactive_find_unavailable(),
         "interactive selection is unavailable; run `kestrove profiles list --search <text>` instead"},
        {CliError::write_stdout(IoError::from_errno(EPIPE)), "could not write PNG output to stdout: " + testing::errno_cause(EPIPE, 232)},
        {CliError::binary_output_to_terminal(), "refusing to write binary PNG data to an interactive terminal"},
#ifdef _WIN32
        {CliError::bind_web(address, IoError::from_error_code(std::error_code(10048, std::system_category()))),
         "could not bind web app to [::1]:9000: " +
             platform::OsError::from_windows_error(10048).description + " (os error 10048)"},
#else
        {CliError::bind_web(address, IoError::from_errno(EADDRINUSE)),
         "could not bind web app to [::1]:9000: " + testing::errno_cause(EADDRINUSE, 10048)},
#endif
        {CliError::no_automatic_web_port(), "no loopback web port from 9000 through 9099 is available"},
        {CliError::serve_web(os_error()), "web app failed: " + kOs},
        {CliError::bind_raw_printer(v4, os_error()), "could not bind virtual IP printer to 127.0.0.1:9100: " + kOs},
        {CliError::no_automatic_raw_port(), "no loopback virtual IP printer port from 9100 through 9109 is available"},
        {CliError::serve_raw_printer(os_error()), "virtual IP printer failed: " + kOs},
        {CliError::invalid_idle_timeout(), "idle timeout must be a positive number of seconds"},
        {CliError::no_listener(), "serve needs --listen, --web-listen, or both"},
        {CliError::no_web_app_without_web_listener(), "--no-web-app needs --web-listen"},
        {CliError::discover_for_usb_printer(), "--discover is only valid for network printers"},
        {CliError::network_scan_option_for_usb_discovery(),
         "--subnet, --port, and --timeout are only valid when discovering network printers"},
        {CliError::no_discovered_printers(9100), "no printer is listening on port 9100 in the scanned networks"},
        {CliError::ambiguous_discovered_printers({"a (10.0.0.2:9100)", "b (10.0.0.3:9100)"}),
         "several printers were discovered; choose one interactively or pass --host:\na (10.0.0.2:9100)\nb "
         "(10.0.0.3:9100)"},
        {CliError::missing_print_source(),
         "source is required; pass a file path, pipe data into `kestrove print`, or use `kestrove print -` to read "
         "stdin explicitly"},
        {CliError::print_interrupt_signal(os_error()), "could not listen for Ctrl+C while printing: " + kOs},
        {CliError::no_configured_print_printers(), "no printers configured; add one with `kestrove printers add`"},
        {CliError::ambiguous_print_printer(),
         "multiple printers configured; pass --printer <NAME> or run with an interactive terminal"},
        {CliError::write_human_output(os_error()), "could not write command output: " + kOs},
        {CliError::write_telemetry_settings("cfg/telemetry.toml", os_error()),
         "could not write usage data settings to cfg/telemetry.toml: " + kOs},
        {CliError::printer_monitor_requires_interactive(),
         "printer monitoring requires an interactive terminal; omit --non-interactive"},
        {CliError::printer_monitor_signal(os_error()), "could not wait for Ctrl+C while monitoring printers: " + kOs},
        {CliError::serialize_json_output(JsonError{"invalid UTF-8", {}, {}}),
         "could not serialize JSON command output: invalid UTF-8"},
        {CliError::missing_printer_name(), "printer name is required"},
        {CliError::missing_printer_transport(), "printer transport is required"},
        {CliError::usb_registration_requires_interactive(),
         "USB printer registration requires an interactive terminal or explicit --vendor-id and --product-id selectors"},
        {CliError::incomplete_usb_selector(), "--vendor-id and --product-id must be given together to select a USB printer"},
        {CliError::usb_selector_for_network_printer(),
         "--vendor-id, --product-id, and --serial are only valid for USB printers"},
        {CliError::no_matching_usb_printer(), "no connected USB printer matched the given selectors"},
        {CliError::ambiguous_usb_printer(),
         "several connected USB printers matched the given selectors; narrow the selection with --serial or register "
         "interactively"},
        {CliError::network_host_for_usb_printer(), "--host is only valid for network printers"},
        {CliError::network_port_for_usb_printer(), "--port is only valid for network printers"},
        {CliError::no_connected_usb_printers(), "no connected USB printers were found"},
        {CliError::all_usb_printers_configured(),
         "all connected USB printers are already configured; use `kestrove print <SOURCE>` to print"},
        {CliError::missing_printer_host(), "network printer host is required"},
        {CliError::printer_prompt("closed"), "could not read printer information: closed"},
    };
    std::set<CK> covered;
    // Guards the unchecked indexing of cli_forms() in the loop, so it must stop the test and not
    // merely record a failure.
    ASSERT_EQ(std::size(cases), cli_forms().size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(c.error.message(), c.message) << c.error.variant_name();
        EXPECT_EQ(c.error.variant_name(), cli_forms()[i].first) << i;
        EXPECT_EQ(c.error.debug_string(), cli_forms()[i].second) << i;
        covered.insert(c.error.kind());
    }
    // Application fills three rows but counts as one kind, so each other kind still needs a row of
    // its own to reach kKindCount.
    EXPECT_EQ(covered.size(), CliError::kKindCount);
    // The suffixes belong to the command line only.
    EXPECT_EQ(ApplicationError::unknown_configured_printer("office").message(), "printer \"office\" is not configured");
}

// Takes the rejected value from the renderer's own error type instead of the plain integer
// factory, to show that the conversion neither rewords the message nor loses the value.
TEST(ErrorTable, RenderScaleErrorShowsTheRenderersOwnMessage) {
    render::InvalidRenderScale rejected{4};
    // Compares with whatever the renderer says, so this check follows a change of wording there.
    // The literal in the next check does not, and it also shows that the command line wrapper adds
    // no hint to this error.
    EXPECT_EQ(ApplicationError::from_invalid_render_scale(rejected).message(), rejected.message());
    EXPECT_EQ(CliError(ApplicationError::from_invalid_render_scale(rejected)).message(),
              "render scale must be between 1 and 3, got 4");
}

// Asks is_usage_error() about every kind and compares the complete result, so the test fails both
// when a listed kind drops out and when an unlisted one is let in.
TEST(ErrorTable, UsageErrorSetHasExactlyElevenVariants) {
    std::set<CK> usage;
    for (std::size_t i = 0; i < CliError::kKindCount; ++i)
        if (CliError::is_usage_error(static_cast<CK>(i))) usage.insert(static_cast<CK>(i));
    // Membership does not follow from a message mentioning an option. InvalidIdleTimeout,
    // DiscoverForUsbPrinter, UsbSelectorForNetworkPrinter and NetworkHostForUsbPrinter all concern
    // arguments and are still not in the set, so a new kind needs a deliberate decision here.
    EXPECT_EQ(usage, (std::set<CK>{CK::NoListener, CK::NoWebAppWithoutWebListener, CK::AmbiguousDiscoveredPrinters,
                                   CK::MissingPrintSource, CK::AmbiguousPrintPrinter, CK::MissingPrinterName,
                                   CK::MissingPrinterTransport, CK::UsbRegistrationRequiresInteractive,
                                   CK::IncompleteUsbSelector, CK::AmbiguousUsbPrinter, CK::MissingPrinterHost}));
    // Whatever it wraps, Application is reported as an error line.
    EXPECT_FALSE(CliError(ApplicationError::blank_printer_name()).is_usage_error());
}

// States the three debug shapes with fixed literals, apart from the big tables: a bare name, a
// parenthesised payload and braces with named fields.
TEST(ErrorTable, DebugFormStartsWithTheVariantName) {
    EXPECT_EQ(ApplicationError::blank_printer_name().debug_string(), "BlankPrinterName");
    EXPECT_EQ(ApplicationError::unknown_profile("X").debug_string(), "UnknownProfile(\"X\")");
    EXPECT_EQ(ApplicationError::sheet_out_of_range(4, 1).debug_string(), "SheetOutOfRange { requested: 4, available: 1 }");
    // Only the part before the cause is compared, so this check does not depend on how IoError
    // prints itself. The endpoint appears as decimal 1, not as 0x01.
    EXPECT_EQ(ApplicationError::open_usb_out_endpoint(2, 1, IoError::other("x")).debug_string().rfind(
                  "OpenUsbOutEndpoint { interface: 2, endpoint: 1, source: ", 0),
              0u);
    // Wrapping nests from the outside in: the command line kind comes first, then the application
    // kind, then the cause, which the prefix leaves open.
    EXPECT_EQ(CliError(ApplicationError::read_stdin(os_error())).debug_string().rfind("Application(ReadStdin(", 0), 0u);
    EXPECT_EQ(CliError::no_discovered_printers(9100).debug_string(), "NoDiscoveredPrinters(9100)");
}

// Pins which characters survive quoting. Backslashes, double quotes, controls, invisible
// characters and invalid bytes are escaped, while apostrophes and printable characters outside
// ASCII stay as they are.
TEST(Presentation, QuotedForm) {
    EXPECT_EQ(quoted_form("plain"), "\"plain\"");
    EXPECT_EQ(quoted_form("a\\b"), "\"a\\\\b\"");
    EXPECT_EQ(quoted_form("it's"), "\"it's\"");
    // The explicit length is needed because the text contains a NUL: converting the bare literal
    // would stop after "n". The four bytes are n, NUL, l and carriage return, and both controls
    // have short escapes.
    EXPECT_EQ(quoted_form(std::string("n\0l\r", 4)), "\"n\\0l\\r\"");
    EXPECT_EQ(quoted_form("\x1b[2J"), "\"\\u{1b}[2J\"");
    EXPECT_EQ(quoted_form("caf\u00e9 \u4e2d"), "\"caf\u00e9 \u4e2d\"");
    EXPECT_EQ(quoted_form("e\u0301"), "\"e\\u{301}\"");            // combining mark
    EXPECT_EQ(quoted_form("a\u00a0b\u200bc"), "\"a\\u{a0}b\\u{200b}c\"");  // Zs other than space, Cf
    // U+2028 is a line separator and would break a message that is meant to stay on one line in
    // viewers that honour it.
    EXPECT_EQ(quoted_form("\u2028"), "\"\\u{2028}\"");
    EXPECT_EQ(quoted_form("\xff"), "\"\\xff\"");
#ifdef _WIN32
    // Windows paths are UTF-16: an unpaired surrogate is what cannot be shown as it stands.
    EXPECT_EQ(quoted_path(std::filesystem::path(L"dir/\xD800x")), "\"dir/\uFFFDx\"");
    // The bytes EF BF BD are the UTF-8 encoding of U+FFFD, so on Windows the plain form makes the
    // same substitution as the quoted one.
    EXPECT_EQ(plain_path(std::filesystem::path(L"dir/\xD800x")), "dir/\xEF\xBF\xBDx");
#else
    // POSIX paths are plain bytes and need not be UTF-8. The quoted form keeps the value of the
    // stray byte as \x80, so two paths that differ only in such a byte can still be told apart.
    EXPECT_EQ(quoted_path(std::filesystem::path("dir/\x80x")), "\"dir/\\x80x\"");
    // The plain form has no escapes and puts U+FFFD in place of the byte, so its result cannot be
    // turned back into the path.
    EXPECT_EQ(plain_path(std::filesystem::path("dir/\x80x")), "dir/\xEF\xBF\xBDx");
#endif
}

// Socket errors arrive as Boost.Asio's system codes: the system's own number is what shows.
TEST(IoErrorText, SystemCodesShowTheSystemsNumber) {
#ifdef _WIN32
    // The expected description is looked up through OsError instead of being written out, because
    // Windows supplies that text and it can vary with the system language. The number is a literal
    // and must remain 10048 in the shown text.
    const IoError error = IoError::from_error_code(boost::system::error_code(10048, boost::system::system_category()));
    EXPECT_EQ(error.to_string(), platform::OsError::from_windows_error(10048).description + " (os error 10048)");
    // A Windows code with an errno counterpart is tested by its errno value.
    EXPECT_EQ(IoError::from_error_code(boost::system::error_code(2, boost::system::system_category())).os_code, ENOENT);
#else
    // Passes a Boost error code, whereas the bind_web case on Windows passes a std::error_code;
    // from_error_code() accepts both.
    const IoError error =
        IoError::from_error_code(boost::system::error_code(EADDRINUSE, boost::system::system_category()));
    // On Linux EADDRINUSE is 98, and the whole text is written out so that a change in the format
    // of the cause shows up directly, not through a helper.
    EXPECT_EQ(error.to_string(), "Address already in use (os error 98)");
    EXPECT_EQ(error.os_code, EADDRINUSE);
#endif
}

// Ids are padded to four hex digits and endpoints to two, in lower case, so 0 becomes 0x0000 and 1
// becomes 0x01. The width is a minimum that keeps identifiers aligned with the usual way of
// writing USB ids.
TEST(Presentation, IdsAndAddresses) {
    EXPECT_EQ(hex_id(0), "0x0000");
    EXPECT_EQ(hex_id(0xABCD), "0xabcd");
    EXPECT_EQ(hex_endpoint(0x8f), "0x8f");
    EXPECT_EQ(hex_endpoint(1), "0x01");
    EXPECT_EQ(socket_address_text({boost::asio::ip::make_address("10.0.0.1"), 80}), "10.0.0.1:80");
    // Without brackets the port would merge with the address: fe80::1:80 is itself a valid IPv6
    // address.
    EXPECT_EQ(socket_address_text({boost::asio::ip::make_address("fe80::1"), 80}), "[fe80::1]:80");
}

// The platform's own error values keep every shown and debug-printed byte when they become
// the application's causes.
TEST(PlatformErrors, ConvertIntoTheCausesTheyWere) {
    // One path object serves the three read_input cases, so they differ only in the platform error
    // that is converted.
    const std::filesystem::path input = "in.bin";
    struct Case {
        ApplicationError error;
        std::string message;
    };
    // The error's category decides whether a number is shown. A generic permission_denied is
    // treated like EACCES and gets the system text, while a future_errc belongs to neither the
    // generic nor the system category and shows only its own message. A UsbError behaves alike:
    // code -3 adds "(error -3)", a missing code adds nothing, and its kind does not appear in the
    // text.
    const Case cases[] = {
        {ApplicationError::read_input(input, platform::OsError::from_errno(ENOENT)),
         "could not read ESC/POS input in.bin: " + kOs},
        {ApplicationError::read_input(input, platform::OsError::from_error_code(std::make_error_code(std::errc::permission_denied))),
         "could not read ESC/POS input in.bin: " + testing::errno_cause(EACCES, 5)},
        {ApplicationError::read_input(input, platform::OsError::from_error_code(std::make_error_code(std::future_errc::no_state))),
         "could not read ESC/POS input in.bin: " + std::make_error_code(std::future_errc::no_state).message()},
        {ApplicationError::read_stdin(platform::OsError::other("file is larger than 8 bytes")),
         "could not read ESC/POS input from stdin: file is larger than 8 bytes"},
        {ApplicationError::enumerate_network_interfaces(platform::OsError::from_errno(EACCES)),
         "could not enumerate network interfaces: " + testing::errno_cause(EACCES, 5)},
        {ApplicationError::lock_printer_configuration("printers.toml.lock", platform::OsError::from_errno(EINTR)),
         "could not lock printer configuration printers.toml.lock: " + testing::errno_cause(EINTR, 10004)},
        {ApplicationError::enumerate_usb(platform::UsbError{"Access denied (insufficient permissions)", -3,
                                                            platform::UsbErrorKind::permission_denied}),
         "could not enumerate USB devices: Access denied (insufficient permissions) (error -3)"},
        {ApplicationError::enumerate_usb(platform::UsbError{"no USB subsystem", std::nullopt}),
         "could not enumerate USB devices: no USB subsystem"},
        {ApplicationError::inspect_usb_configuration(0x04b8, 0x0e15, platform::UsbConfigurationError{0}),
         "could not inspect the active configuration of USB device 0x04b8:0x0e15: device is not configured"},
        {ApplicationError::inspect_usb_configuration(0x04b8, 0x0e15, platform::UsbConfigurationError{3}),
         "could not inspect the active configuration of USB device 0x04b8:0x0e15: no descriptor found for active "
         "configuration 3"},
    };
    // Prints the debug form on failure because several rows share a variant name and would
    // otherwise look the same in the output.
    for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.message) << c.error.debug_string();

    // The same errno must give the same debug form whether it arrives through the platform type or
    // directly through IoError; otherwise diagnostics would depend on which layer met the failure.
    EXPECT_EQ(IoError(platform::OsError::from_errno(ENOENT)).debug_string(), os_error().debug_string());
    // An error made from text alone has no system code, so it prints as Custom with the quoted
    // text.
    EXPECT_EQ(IoError(platform::OsError::other("no access")).debug_string(), "Custom { error: \"no access\" }");
    // Both types word the failure themselves, so the two texts are compared with each other to
    // keep them from drifting apart.
    EXPECT_EQ(ActiveConfigurationError(platform::UsbConfigurationError{3}).to_string(),
              platform::UsbConfigurationError{3}.text());
    // Prompt failures take the same platform error but put "IO error: " before the cause, a prefix
    // that the application messages do not use.
    EXPECT_EQ(prompt::PromptError::io(platform::OsError::from_errno(EIO)).message(),
              "IO error: " + testing::errno_cause(EIO, 1117));  // ERROR_IO_DEVICE
}

}  // namespace
}  // namespace kestrove
