// Every error family's table: each kind's name, message, debug form and usage-error class,
// pinned, and the platform's error values as the causes they become.
#include "app/core/errors.h"
#include "app/platform/os_error.h"
#include "app/platform/usb/usb.h"
#include "app/platform/usb/usblp.h"
#include "app/prompt/prompt.h"
#include "app/features/printers/printers_errors.h"
#include "app/features/printing/printing_errors.h"
#include "app/features/profiles/profiles_errors.h"
#include "app/features/render/render_errors.h"
#include "app/features/serve/serve_errors.h"
#include "app/input/input_errors.h"
#include "app/telemetry/telemetry_errors.h"
#include "render/render.h"

#include <gtest/gtest.h>

#include "tests/support/error_kinds.h"
#include "tests/support/system_texts.h"

#include <cerrno>
#include <future>
#include <set>
#include <utility>
#include <variant>

namespace kestrove {
namespace {

// Counts the program's error kinds by visiting them, so the number follows the shared list of
// kinds instead of being written out. ApplicationMessages compares it with the kinds its table
// covers: a kind that joins the list without a case there makes the two differ.
std::size_t application_kind_count() {
    std::size_t count = 0;
    // The lambda is generic because each kind is a type of its own. The value is ignored; only the
    // visit counts.
    testing::for_each_application_kind([&](const auto&) { ++count; });
    return count;
}
// The same count for the command line's kinds, used by CliMessages.
std::size_t cli_kind_count() {
    // The visit below passes over the wrapper kind, so it is counted by hand. However many program
    // errors a table wraps, they share the one name Application.
    std::size_t count = 1;  // core_error::Application
    testing::for_each_cli_kind([&](const auto&) { ++count; });
    return count;
}

// The sample cause for kinds that carry a system error when the particular error does not matter.
// The two strings below are its shown and debug forms, from which the tables build their expected
// texts.
IoError os_error() { return IoError::from_errno(ENOENT); }  // "No such file or directory (os error 2)"
// The second argument is the Windows code for the same failure. For ENOENT the two numbers happen
// to agree; for others they differ, such as EPIPE with 232.
const std::string kOs = testing::errno_cause(ENOENT, 2);
// Taken from the code under test and not written out. Cases that use it check where the cause
// stands inside the outer debug form, not the cause's own wording.
const std::string kOsDebug = os_error().debug_string();

// Each case's message and debug form (what telemetry and diagnostics show of it, beginning with
// its name); together the cases cover `kinds` kinds.
template <class Case, std::size_t N>
void expect_shown_as(const Case (&cases)[N], std::size_t kinds) {
    // A set, because one kind may have several cases, such as the two of InvalidHexEncoding, and
    // must count once. It holds views, so the names have to outlive each turn of the loop.
    std::set<std::string_view> covered;
    for (const Case& c : cases) {
        // The checks in this loop do not stop it, so one run reports all wrong texts. The name is
        // streamed to tell which case failed.
        EXPECT_EQ(c.error.message(), c.message) << c.error.variant_name();
        EXPECT_EQ(c.error.debug_string(), c.debug) << c.error.variant_name();
        const std::string_view name = c.error.variant_name();
        // Looks at the expected text itself, which the line above has tied to the real one. After
        // the name it must end, or go on with a space (named fields) or a parenthesis (one unnamed
        // field). A plain prefix test would not do: ConnectNetworkPrinter is also the beginning of
        // ConnectNetworkPrinterTimeout.
        EXPECT_TRUE(c.debug.starts_with(name) && (c.debug.size() == name.size() || c.debug[name.size()] == ' ' ||
                                                  c.debug[name.size()] == '('))
            << c.debug;
        covered.insert(name);
    }
    // Fewer names than kinds means that a kind has no case in the table. The message does not say
    // which one; compare the table with the shared list of kinds to find it.
    EXPECT_EQ(covered.size(), kinds);
}

// Walks all visited kinds and checks the rules that hold for each row, without knowing any text.
// The wording itself is pinned by the two message tests below.
TEST(ErrorTable, EveryVariantHasANameAndAMessage) {
    std::set<std::string_view> names;
    // Takes the common type of ApplicationError and CliError, so both families go through the same
    // checks.
    auto check = [&](const WrappedError& error) {
        // The row holds the message as a template, before fields are put in and advice is added,
        // so the checks below apply to the fixed text of the table.
        const ErrorRow& row = error.value().form().row;
        EXPECT_EQ(error.variant_name(), row.name);
        EXPECT_FALSE(row.name.empty());
        // insert reports false in its second member when the name is already there, which would
        // mean that two kinds share a name and could not be told apart by it.
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        // Must come before the next check, as back() on an empty string is undefined. It leaves
        // only the lambda, so the walk goes on with the next kind.
        ASSERT_FALSE(row.message.empty()) << row.name;
        // Messages have no full stop at the end because text may follow them: "printer \"office\"
        // is not configured" goes on with "; use ..." on the command line.
        EXPECT_NE(row.message.back(), '.') << row.name;
        // rfind with position 0 tries only the start of the string, so this is a prefix test that
        // does not search the rest.
        EXPECT_EQ(error.debug_string().rfind(row.name, 0), 0u) << row.name;
    };
    testing::for_each_application_kind([&](const auto& kind) { check(ApplicationError(kind)); });
    // Names have to be unique among the program's kinds and among the command line's kinds, but
    // this test does not compare the two groups with each other.
    names.clear();
    // Any program error would do here: once wrapped it shows up as Application, the kind that the
    // visit on the next line does not reach.
    check(CliError(core_error::NoUserConfigDirectory{}));
    testing::for_each_cli_kind([&](const auto& kind) { check(CliError(kind)); });
    // The walk compares each name with the table's own row, so two rows in exchanged places would
    // pass it. These three compare with names written out here.
    EXPECT_EQ(ApplicationError(printing_error::WindowsUsbPrinter{}).variant_name(), "WindowsUsbPrinter");
    EXPECT_EQ(ApplicationError(core_error::NoUserConfigDirectory{}).variant_name(), "NoUserConfigDirectory");
    EXPECT_EQ(CliError(printers_error::PrinterPrompt{}).variant_name(), "PrinterPrompt");
}

// Pins the text a user sees and the debug form side by side. The two often show one field
// differently: USB ids and endpoints are hexadecimal in the message and decimal in the debug form,
// so 0x04b8:0x0e03 stands beside 1208 and 3587, and endpoint 0x81 beside 129.
TEST(ErrorTable, ApplicationMessages) {
    struct Case {
        ApplicationError error;
        // What ApplicationError shows by itself, without the advice that the command line adds to
        // some kinds.
        std::string message;
        // Begins with the kind's name. Fields follow in braces when they are named and in
        // parentheses when there is a single unnamed one; a kind without fields is the name alone.
        std::string debug;
    };
    // Where a kind has two cases, they show a text that depends on its data. A Utf8Error without a
    // length reads as an incomplete sequence, and active configuration 0 as a device that is not
    // configured, while 3 is named. Quoting differs by kind: InputFileNotFound quotes its path in
    // the message and ReadInput does not, though both quote it in the debug form. A panic message
    // is quoted once in the message and again in the debug form, which doubles its backslashes.
    // NoDiscoverableSubnets brings its own leading colon, so the template has none.
    const Case cases[] = {
        {printing_error::WindowsUsbPrinter{"open", os_error()}, std::string(platform::kUsbPrintPortName) + " open failed: " + kOs,
         "WindowsUsbPrinter { operation: \"open\", source: " + kOsDebug + " }"},
        {profiles_error::LoadProfiles{"bad digest"}, "could not load the embedded printer profiles: bad digest",
         "LoadProfiles(\"bad digest\")"},
        {profiles_error::UnknownProfile{"EPSON\t\"x\""}, "unknown printer profile \"EPSON\\t\\\"x\\\"\"",
         "UnknownProfile(\"EPSON\\t\\\"x\\\"\")"},
        {input_error::InputFileNotFound{"dir/a b.bin", os_error()}, "ESC/POS input file \"dir/a b.bin\" was not found",
         "InputFileNotFound { path: \"dir/a b.bin\", source: " + kOsDebug + " }"},
        {input_error::ReadInput{"in.bin", os_error()}, "could not read ESC/POS input in.bin: " + kOs,
         "ReadInput { path: \"in.bin\", source: " + kOsDebug + " }"},
        {input_error::ReadStdin{IoError::other("stream did not contain valid UTF-8")},
         "could not read ESC/POS input from stdin: stream did not contain valid UTF-8",
         "ReadStdin(Custom { error: \"stream did not contain valid UTF-8\" })"},
        {input_error::UnrecognizedDirectory{"cases/x"}, "directory is not a recognized Kestrove case: cases/x",
         "UnrecognizedDirectory(\"cases/x\")"},
        {input_error::InvalidCaseManifest{"c/case.toml", "missing field `name`"},
         "invalid case manifest c/case.toml: missing field `name`",
         "InvalidCaseManifest { path: \"c/case.toml\", message: \"missing field `name`\" }"},
        {input_error::UnsupportedCaseSchema{7}, "unsupported case schema version 7", "UnsupportedCaseSchema(7)"},
        {input_error::EmptyCaseField{"profile"}, "case field profile must not be empty", "EmptyCaseField(\"profile\")"},
        {input_error::InvalidHexEncoding{Utf8Error{5, 1}},
         "hexadecimal input is not UTF-8: invalid utf-8 sequence of 1 bytes from index 5",
         "InvalidHexEncoding(\"invalid utf-8 sequence of 1 bytes from index 5\")"},
        {input_error::InvalidHexEncoding{Utf8Error{3, std::nullopt}},
         "hexadecimal input is not UTF-8: incomplete utf-8 byte sequence from index 3",
         "InvalidHexEncoding(\"incomplete utf-8 byte sequence from index 3\")"},
        {input_error::InvalidHexByte{"zz", 4}, "invalid hexadecimal byte \"zz\" at token 4",
         "InvalidHexByte { token: \"zz\", position: 4 }"},
        {render_error::Render{RenderFailure{"input exceeds 16777216 bytes", "LimitExceeded"}},
         "could not render ESC/POS input: input exceeds 16777216 bytes", "Render(LimitExceeded)"},
        {render_error::InvalidRenderScale{4}, "render scale must be between 1 and 3, got 4",
         "InvalidRenderScale(InvalidRenderScale { value: 4 })"},
        {render_error::MultipleSheets{3}, "single-PNG output requires exactly one sheet, but rendering produced 3",
         "MultipleSheets(3)"},
        {render_error::SheetOutOfRange{4, 1}, "sheet 4 does not exist; rendering produced 1 sheet(s)",
         "SheetOutOfRange { requested: 4, available: 1 }"},
        {render_error::WriteOutput{"o.png", os_error()}, "could not write PNG output o.png: " + kOs,
         "WriteOutput { path: \"o.png\", source: " + kOsDebug + " }"},
        {render_error::CreateOutputDirectory{"out", os_error()}, "could not create output directory out: " + kOs,
         "CreateOutputDirectory { path: \"out\", source: " + kOsDebug + " }"},
        {render_error::SerializeManifest{JsonError{"bad", 1, 2}},
         "could not serialize the output manifest: bad at line 1 column 2",
         "SerializeManifest(\"bad at line 1 column 2\")"},
        {printers_error::EnumerateUsb{UsbAccessError{"Access denied (insufficient permissions)", -3}},
         "could not enumerate USB devices: Access denied (insufficient permissions) (error -3)",
         "EnumerateUsb(\"Access denied (insufficient permissions) (error -3)\")"},
        {printing_error::UsbTransferTaskJoinFailed{TaskJoinError{7, TaskJoinError::Kind::Cancelled, {}}},
         "the blocking USB transfer task did not complete: task 7 was cancelled",
         "UsbTransferTaskJoinFailed(\"task 7 was cancelled\")"},
        {printing_error::PrintTaskFailed{TaskJoinError{8, TaskJoinError::Kind::Panicked, "boom\n"}},
         "the print task did not complete: task 8 panicked with message \"boom\\n\"",
         "PrintTaskFailed(\"task 8 panicked with message \\\"boom\\\\n\\\"\")"},
        {printing_error::PrintTaskFailed{TaskJoinError{9, TaskJoinError::Kind::Panicked, {}}},
         "the print task did not complete: task 9 panicked", "PrintTaskFailed(\"task 9 panicked\")"},
        {printers_error::EnumerateNetworkInterfaces{os_error()}, "could not enumerate network interfaces: " + kOs,
         "EnumerateNetworkInterfaces(" + kOsDebug + ")"},
        {printers_error::NoDiscoverableSubnets{""},
         "no directly connected IPv4 network is small enough to scan automatically (at most /24)",
         "NoDiscoverableSubnets(\"\")"},
        {printers_error::NoDiscoverableSubnets{": eth0 10.0.0.0/8; wlan0 172.16.0.0/12"},
         "no directly connected IPv4 network is small enough to scan automatically (at most /24): eth0 10.0.0.0/8; "
         "wlan0 172.16.0.0/12", "NoDiscoverableSubnets(\": eth0 10.0.0.0/8; wlan0 172.16.0.0/12\")"},
        {printers_error::SubnetTooLargeToScan{"10.0.0.0/8"}, "subnet 10.0.0.0/8 is too large to scan (at most /16)",
         "SubnetTooLargeToScan(\"10.0.0.0/8\")"},
        {printing_error::UsbDeviceNotFound{1208, 514}, "no USB device matches vendor 0x04b8 and product 0x0202",
         "UsbDeviceNotFound { vendor_id: 1208, product_id: 514 }"},
        {printing_error::AmbiguousUsbDevices{1208, 514, 3},
         "3 USB devices match vendor 0x04b8 and product 0x0202; refusing to choose one implicitly",
         "AmbiguousUsbDevices { vendor_id: 1208, product_id: 514, count: 3 }"},
        {printers_error::InvalidUsbOutEndpoint{5}, "USB OUT endpoint must be between 0x01 and 0x0f, got 0x05",
         "InvalidUsbOutEndpoint(5)"},
        {printers_error::InvalidUsbInEndpoint{1}, "USB IN endpoint must be between 0x81 and 0x8f, got 0x01",
         "InvalidUsbInEndpoint(1)"},
        {printers_error::OpenUsbDevice{0x4b8, 0xe03, os_error()}, "could not open USB device 0x04b8:0x0e03: " + kOs,
         "OpenUsbDevice { vendor_id: 1208, product_id: 3587, source: " + kOsDebug + " }"},
        {printers_error::InspectUsbConfiguration{1, 2, ActiveConfigurationError{0}},
         "could not inspect the active configuration of USB device 0x0001:0x0002: device is not configured",
         "InspectUsbConfiguration { vendor_id: 1, product_id: 2, source: ActiveConfiguration { configuration_value: 0 } }"},
        {printers_error::InspectUsbConfiguration{1, 2, ActiveConfigurationError{3}},
         "could not inspect the active configuration of USB device 0x0001:0x0002: no descriptor found for active "
         "configuration 3",
         "InspectUsbConfiguration { vendor_id: 1, product_id: 2, source: ActiveConfiguration { configuration_value: 3 } }"},
        {printing_error::ClaimUsbInterface{1, os_error()}, "could not detach and claim USB interface 1: " + kOs,
         "ClaimUsbInterface { interface: 1, source: " + kOsDebug + " }"},
        {printing_error::OpenUsbOutEndpoint{2, 0x81, os_error()},
         "could not open bulk OUT endpoint 0x81 on USB interface 2: " + kOs,
         "OpenUsbOutEndpoint { interface: 2, endpoint: 129, source: " + kOsDebug + " }"},
        {printing_error::WriteUsb{1, os_error()}, "could not write ESC/POS bytes to USB endpoint 0x01: " + kOs,
         "WriteUsb { endpoint: 1, source: " + kOsDebug + " }"},
        {printing_error::FlushUsb{2, os_error()}, "could not finish the USB write on endpoint 0x02: " + kOs,
         "FlushUsb { endpoint: 2, source: " + kOsDebug + " }"},
        {printing_error::UnknownConfiguredPrinter{"office"}, "printer \"office\" is not configured",
         "UnknownConfiguredPrinter(\"office\")"},
        {printing_error::ConnectNetworkPrinterTimeout{"[::1]:9100"},
         "timed out while connecting to network printer [::1]:9100", "ConnectNetworkPrinterTimeout(\"[::1]:9100\")"},
        {printing_error::ConnectNetworkPrinter{"h:1", os_error()}, "could not connect to network printer h:1: " + kOs,
         "ConnectNetworkPrinter { target: \"h:1\", source: " + kOsDebug + " }"},
        {printing_error::WriteNetworkPrinterTimeout{"h:1"}, "timed out while writing to network printer h:1",
         "WriteNetworkPrinterTimeout(\"h:1\")"},
        {printing_error::WriteNetworkPrinter{"h:1", IoError::other("failed to write whole buffer")},
         "could not write to network printer h:1: failed to write whole buffer",
         "WriteNetworkPrinter { target: \"h:1\", source: Custom { error: \"failed to write whole buffer\" } }"},
        {printers_error::ReadPrinterConfiguration{"p.toml", os_error()},
         "could not read printer configuration p.toml: " + kOs,
         "ReadPrinterConfiguration { path: \"p.toml\", source: " + kOsDebug + " }"},
        {printers_error::InvalidPrinterConfiguration{"p.toml", "expected a table"},
         "invalid printer configuration p.toml: expected a table",
         "InvalidPrinterConfiguration { path: \"p.toml\", message: \"expected a table\" }"},
        {printers_error::BlankPrinterName{}, "printer name must not be blank", "BlankPrinterName"},
        {printers_error::BlankPrinterHost{}, "network printer host must not be blank", "BlankPrinterHost"},
        {printers_error::InvalidPrinterPort{}, "printer port must be between 1 and 65535", "InvalidPrinterPort"},
        {printers_error::BlankPrinterProfile{}, "printer profile must not be blank", "BlankPrinterProfile"},
        {printers_error::BlankUsbSerialNumber{}, "USB serial number must not be blank", "BlankUsbSerialNumber"},
        {printers_error::PrinterAlreadyConfigured{"a\tb\"c"}, "printer \"a\\tb\\\"c\" is already configured",
         "PrinterAlreadyConfigured(\"a\\tb\\\"c\")"},
        {printers_error::CreatePrinterConfigurationDirectory{"d", os_error()},
         "could not create printer configuration directory d: " + kOs,
         "CreatePrinterConfigurationDirectory { path: \"d\", source: " + kOsDebug + " }"},
        {printers_error::SerializePrinterConfiguration{"bad key"}, "could not serialize printer configuration: bad key",
         "SerializePrinterConfiguration(\"bad key\")"},
        {printers_error::OpenPrinterConfigurationLock{".p.toml.lock", os_error()},
         "could not open printer configuration lock .p.toml.lock: " + kOs,
         "OpenPrinterConfigurationLock { path: \".p.toml.lock\", source: " + kOsDebug + " }"},
        {printers_error::LockPrinterConfiguration{".p.toml.lock", os_error()},
         "could not lock printer configuration .p.toml.lock: " + kOs,
         "LockPrinterConfiguration { path: \".p.toml.lock\", source: " + kOsDebug + " }"},
        {printers_error::WritePrinterConfiguration{"p.toml", os_error()},
         "could not write printer configuration p.toml: " + kOs,
         "WritePrinterConfiguration { path: \"p.toml\", source: " + kOsDebug + " }"},
        {core_error::NoUserConfigDirectory{}, "the operating system did not provide a user configuration directory",
         "NoUserConfigDirectory"},
    };
    // Passes only if the table names each kind that the visit counts, so a new program error needs
    // a row above.
    expect_shown_as(cases, application_kind_count());
}

// The same pinning for what the command line reports: its own kinds, and program errors wrapped in
// Application, whose messages may gain advice on what to type next.
TEST(ErrorTable, CliMessages) {
    // An IPv6 endpoint, so that BindWeb shows the brackets around the address: [::1]:9000.
    auto address = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("::1"), 9000);
    auto v4 = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 9100);
    struct Case {
        CliError error;
        // Includes the advice, if the kind has any.
        std::string message;
        // For a wrapped program error this is its own debug form inside Application(...).
        std::string debug;
    };
    // The first three wrap program errors: two gain advice and InvalidRenderScale gains none, so
    // advice is a matter of each row. The BindWeb case is built differently on Windows, where the
    // failure is given as system code 10048 and not as an errno value. AmbiguousDiscoveredPrinters
    // shows its list in two ways: one printer per line in the message, and quoted within square
    // brackets in the debug form. The port ranges 9000 through 9099 and 9100 through 9109 are
    // pinned here as plain text.
    const Case cases[] = {
        {CliError(printing_error::UnknownConfiguredPrinter{"office"}),
         "printer \"office\" is not configured; use `kestrove printers list` to see available names",
         "Application(UnknownConfiguredPrinter(\"office\"))"},
        {CliError(printers_error::NoDiscoverableSubnets{""}),
         "no directly connected IPv4 network is small enough to scan automatically (at most /24); pass --subnet <CIDR>",
         "Application(NoDiscoverableSubnets(\"\"))"},
        {CliError(render_error::InvalidRenderScale{0}), "render scale must be between 1 and 3, got 0",
         "Application(InvalidRenderScale(InvalidRenderScale { value: 0 }))"},
        {profiles_error::ProfilePrompt{"interrupted"}, "could not select a printer profile: interrupted",
         "ProfilePrompt(\"interrupted\")"},
        {profiles_error::InteractiveFindUnavailable{},
         "interactive selection is unavailable; run `kestrove profiles list --search <text>` instead",
         "InteractiveFindUnavailable"},
        {render_error::WriteStdout{IoError::from_errno(EPIPE)}, "could not write PNG output to stdout: " + testing::errno_cause(EPIPE, 232),
         "WriteStdout(" + IoError::from_errno(EPIPE).debug_string() + ")"},
        {render_error::BinaryOutputToTerminal{}, "refusing to write binary PNG data to an interactive terminal",
         "BinaryOutputToTerminal"},
#ifdef _WIN32
        {serve_error::BindWeb{address, IoError::from_error_code(std::error_code(10048, std::system_category()))},
         "could not bind web app to [::1]:9000: " +
             platform::OsError::from_windows_error(10048).description + " (os error 10048)",
         "BindWeb { address: [::1]:9000, source: " +
             IoError::from_error_code(std::error_code(10048, std::system_category())).debug_string() + " }"},
#else
        {serve_error::BindWeb{address, IoError::from_errno(EADDRINUSE)},
         "could not bind web app to [::1]:9000: " + testing::errno_cause(EADDRINUSE, 10048),
         "BindWeb { address: [::1]:9000, source: " + IoError::from_errno(EADDRINUSE).debug_string() + " }"},
#endif
        {serve_error::NoAutomaticWebPort{}, "no loopback web port from 9000 through 9099 is available",
         "NoAutomaticWebPort"},
        {serve_error::ServeWeb{os_error()}, "web app failed: " + kOs, "ServeWeb(" + kOsDebug + ")"},
        {serve_error::BindRawPrinter{v4, os_error()}, "could not bind virtual IP printer to 127.0.0.1:9100: " + kOs,
         "BindRawPrinter { address: 127.0.0.1:9100, source: " + kOsDebug + " }"},
        {serve_error::NoAutomaticRawPort{}, "no loopback virtual IP printer port from 9100 through 9109 is available",
         "NoAutomaticRawPort"},
        {serve_error::ServeRawPrinter{os_error()}, "virtual IP printer failed: " + kOs,
         "ServeRawPrinter(" + kOsDebug + ")"},
        {serve_error::InvalidIdleTimeout{}, "idle timeout must be a positive number of seconds", "InvalidIdleTimeout"},
        {serve_error::NoListener{}, "serve needs --listen, --web-listen, or both", "NoListener"},
        {serve_error::NoWebAppWithoutWebListener{}, "--no-web-app needs --web-listen", "NoWebAppWithoutWebListener"},
        {printers_error::DiscoverForUsbPrinter{}, "--discover is only valid for network printers",
         "DiscoverForUsbPrinter"},
        {printers_error::NetworkScanOptionForUsbDiscovery{},
         "--subnet, --port, and --timeout are only valid when discovering network printers",
         "NetworkScanOptionForUsbDiscovery"},
        {printers_error::NoDiscoveredPrinters{9100}, "no printer is listening on port 9100 in the scanned networks",
         "NoDiscoveredPrinters(9100)"},
        {printers_error::AmbiguousDiscoveredPrinters{{"a (10.0.0.2:9100)", "b (10.0.0.3:9100)"}},
         "several printers were discovered; choose one interactively or pass --host:\na (10.0.0.2:9100)\nb "
         "(10.0.0.3:9100)", "AmbiguousDiscoveredPrinters([\"a (10.0.0.2:9100)\", \"b (10.0.0.3:9100)\"])"},
        {printing_error::MissingPrintSource{},
         "source is required; pass a file path, pipe data into `kestrove print`, or use `kestrove print -` to read "
         "stdin explicitly", "MissingPrintSource"},
        {printing_error::PrintInterruptSignal{os_error()}, "could not listen for Ctrl+C while printing: " + kOs,
         "PrintInterruptSignal(" + kOsDebug + ")"},
        {printing_error::NoConfiguredPrintPrinters{}, "no printers configured; add one with `kestrove printers add`",
         "NoConfiguredPrintPrinters"},
        {printing_error::AmbiguousPrintPrinter{},
         "multiple printers configured; pass --printer <NAME> or run with an interactive terminal",
         "AmbiguousPrintPrinter"},
        {core_error::WriteHumanOutput{os_error()}, "could not write command output: " + kOs,
         "WriteHumanOutput(" + kOsDebug + ")"},
        {telemetry_error::WriteTelemetrySettings{"cfg/telemetry.toml", os_error()},
         "could not write usage data settings to cfg/telemetry.toml: " + kOs,
         "WriteTelemetrySettings { path: \"cfg/telemetry.toml\", source: " + kOsDebug + " }"},
        {printers_error::PrinterMonitorRequiresInteractive{},
         "printer monitoring requires an interactive terminal; omit --non-interactive",
         "PrinterMonitorRequiresInteractive"},
        {printers_error::PrinterMonitorSignal{os_error()}, "could not wait for Ctrl+C while monitoring printers: " + kOs,
         "PrinterMonitorSignal(" + kOsDebug + ")"},
        {core_error::SerializeJsonOutput{JsonError{"invalid UTF-8", {}, {}}},
         "could not serialize JSON command output: invalid UTF-8", "SerializeJsonOutput(\"invalid UTF-8\")"},
        {printers_error::MissingPrinterName{}, "printer name is required", "MissingPrinterName"},
        {printers_error::MissingPrinterTransport{}, "printer transport is required", "MissingPrinterTransport"},
        {printers_error::UsbRegistrationRequiresInteractive{},
         "USB printer registration requires an interactive terminal or explicit --vendor-id and --product-id selectors",
         "UsbRegistrationRequiresInteractive"},
        {printers_error::IncompleteUsbSelector{}, "--vendor-id and --product-id must be given together to select a USB printer",
         "IncompleteUsbSelector"},
        {printers_error::UsbSelectorForNetworkPrinter{},
         "--vendor-id, --product-id, and --serial are only valid for USB printers", "UsbSelectorForNetworkPrinter"},
        {printers_error::NoMatchingUsbPrinter{}, "no connected USB printer matched the given selectors",
         "NoMatchingUsbPrinter"},
        {printers_error::AmbiguousUsbPrinter{},
         "several connected USB printers matched the given selectors; narrow the selection with --serial or register "
         "interactively", "AmbiguousUsbPrinter"},
        {printers_error::NetworkHostForUsbPrinter{}, "--host is only valid for network printers",
         "NetworkHostForUsbPrinter"},
        {printers_error::NetworkPortForUsbPrinter{}, "--port is only valid for network printers",
         "NetworkPortForUsbPrinter"},
        {printers_error::NoConnectedUsbPrinters{}, "no connected USB printers were found", "NoConnectedUsbPrinters"},
        {printers_error::AllUsbPrintersConfigured{},
         "all connected USB printers are already configured; use `kestrove print <SOURCE>` to print",
         "AllUsbPrintersConfigured"},
        {printers_error::MissingPrinterHost{}, "network printer host is required", "MissingPrinterHost"},
        {printers_error::PrinterPrompt{"closed"}, "could not read printer information: closed",
         "PrinterPrompt(\"closed\")"},
    };
    // The three wrapped cases add the single name Application, which matches the one that
    // cli_kind_count starts from.
    expect_shown_as(cases, cli_kind_count());
    // The suffixes belong to the command line only.
    EXPECT_EQ(ApplicationError(printing_error::UnknownConfiguredPrinter{"office"}).message(),
              "printer \"office\" is not configured");
}

// The renderer has its own InvalidRenderScale with its own message, while the application's kind
// carries only the value and words it again. This keeps the two wordings equal.
TEST(ErrorTable, RenderScaleErrorShowsTheRenderersOwnMessage) {
    // 4 is the first value above the accepted range of 1 to 3.
    render::InvalidRenderScale rejected{4};
    EXPECT_EQ(ApplicationError(render_error::InvalidRenderScale{rejected.value}).message(), rejected.message());
    // Written out in full, since the comparison above would also pass if both texts changed
    // together. It also shows that wrapping adds no advice to this kind.
    EXPECT_EQ(CliError(render_error::InvalidRenderScale{rejected.value}).message(),
              "render scale must be between 1 and 3, got 4");
}

// A usage error is a matter of a flag in the kind's table row, so the whole set is pinned by name.
// The names do not tell which side a kind is on: DiscoverForUsbPrinter and InvalidIdleTimeout also
// complain about options and are not in the set.
TEST(ErrorTable, UsageErrorSetHasExactlyElevenVariants) {
    std::set<std::string_view> usage;
    // Visits the command line's own kinds; the wrapper Application is not among them and gets its
    // own check at the end.
    testing::for_each_cli_kind([&](const auto& kind) {
        CliError error(kind);
        if (error.is_usage_error()) usage.insert(error.variant_name());
    });
    // Comparing whole sets catches both a kind that lost the flag and one that gained it. A new
    // usage error has to be added here and to the number in the test's name.
    EXPECT_EQ(usage, (std::set<std::string_view>{"NoListener", "NoWebAppWithoutWebListener",
                                                 "AmbiguousDiscoveredPrinters", "MissingPrintSource",
                                                 "AmbiguousPrintPrinter", "MissingPrinterName",
                                                 "MissingPrinterTransport", "UsbRegistrationRequiresInteractive",
                                                 "IncompleteUsbSelector", "AmbiguousUsbPrinter",
                                                 "MissingPrinterHost"}));
    // Whatever it wraps, Application is reported as an error line.
    EXPECT_FALSE(CliError(printers_error::BlankPrinterName{}).is_usage_error());
}

// One example for each shape of the debug form: the bare name, one unnamed field in parentheses,
// and named fields in braces, followed by the wrapped forms.
TEST(ErrorTable, DebugFormStartsWithTheVariantName) {
    EXPECT_EQ(ApplicationError(printers_error::BlankPrinterName{}).debug_string(), "BlankPrinterName");
    EXPECT_EQ(ApplicationError(profiles_error::UnknownProfile{"X"}).debug_string(), "UnknownProfile(\"X\")");
    EXPECT_EQ(ApplicationError(render_error::SheetOutOfRange{4, 1}).debug_string(), "SheetOutOfRange { requested: 4, available: 1 }");
    // Only the part before the cause is compared, so the check does not depend on how an IoError
    // prints itself. The endpoint appears as a decimal 1 here.
    EXPECT_EQ(ApplicationError(printing_error::OpenUsbOutEndpoint{2, 1, IoError::other("x")}).debug_string().rfind(
                  "OpenUsbOutEndpoint { interface: 2, endpoint: 1, source: ", 0),
              0u);
    // Three layers are nested: the wrapper, the program error and its cause. Again only the
    // beginning is compared, up to where the cause starts.
    EXPECT_EQ(CliError(input_error::ReadStdin{os_error()}).debug_string().rfind("Application(ReadStdin(", 0), 0u);
    // A kind of the command line itself has no Application around it.
    EXPECT_EQ(CliError(printers_error::NoDiscoveredPrinters{9100}).debug_string(), "NoDiscoveredPrinters(9100)");
}

// The platform's own error values keep every shown and debug-printed byte when they become
// the application's causes.
TEST(PlatformErrors, ConvertIntoTheCausesTheyWere) {
    // Shared by the three ReadInput cases, which differ only in the platform value given as the
    // cause.
    const std::filesystem::path input = "in.bin";
    struct Case {
        // Built straight from platform values: the cause field of each kind converts them to the
        // application's own type, such as IoError for an OsError, and that conversion is what is
        // under test.
        ApplicationError error;
        std::string message;
    };
    // The cases differ in whether a number survives. permission_denied from the generic category
    // becomes EACCES and shows its system number, but a std::future_errc value has no such number,
    // so only its message appears, and that is asked of the library because its wording is not
    // fixed. In the same way a UsbError with code -3 ends in "(error -3)", and one without a code
    // shows just its text. The second numbers given to errno_cause are again Windows codes: 5 for
    // EACCES and 10004 for EINTR.
    const Case cases[] = {
        {input_error::ReadInput{input, platform::OsError::from_errno(ENOENT)},
         "could not read ESC/POS input in.bin: " + kOs},
        {input_error::ReadInput{input, platform::OsError::from_error_code(std::make_error_code(std::errc::permission_denied))},
         "could not read ESC/POS input in.bin: " + testing::errno_cause(EACCES, 5)},
        {input_error::ReadInput{input, platform::OsError::from_error_code(std::make_error_code(std::future_errc::no_state))},
         "could not read ESC/POS input in.bin: " + std::make_error_code(std::future_errc::no_state).message()},
        {input_error::ReadStdin{platform::OsError::other("file is larger than 8 bytes")},
         "could not read ESC/POS input from stdin: file is larger than 8 bytes"},
        {printers_error::EnumerateNetworkInterfaces{platform::OsError::from_errno(EACCES)},
         "could not enumerate network interfaces: " + testing::errno_cause(EACCES, 5)},
        {printers_error::LockPrinterConfiguration{"printers.toml.lock", platform::OsError::from_errno(EINTR)},
         "could not lock printer configuration printers.toml.lock: " + testing::errno_cause(EINTR, 10004)},
        {printers_error::EnumerateUsb{platform::UsbError{"Access denied (insufficient permissions)", -3,
                                                            platform::UsbErrorKind::permission_denied}},
         "could not enumerate USB devices: Access denied (insufficient permissions) (error -3)"},
        {printers_error::EnumerateUsb{platform::UsbError{"no USB subsystem", std::nullopt}},
         "could not enumerate USB devices: no USB subsystem"},
        {printers_error::InspectUsbConfiguration{0x04b8, 0x0e15, platform::UsbConfigurationError{0}},
         "could not inspect the active configuration of USB device 0x04b8:0x0e15: device is not configured"},
        {printers_error::InspectUsbConfiguration{0x04b8, 0x0e15, platform::UsbConfigurationError{3}},
         "could not inspect the active configuration of USB device 0x04b8:0x0e15: no descriptor found for active "
         "configuration 3"},
    };
    // The debug form is streamed and not the name, because several cases share a kind and the name
    // would not tell them apart.
    for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.message) << c.error.debug_string();

    // A platform error that is converted must print the same as an IoError made directly from the
    // same errno value.
    EXPECT_EQ(IoError(platform::OsError::from_errno(ENOENT)).debug_string(), os_error().debug_string());
    // An error made from text alone has no system number, and its debug form is Custom with that
    // text.
    EXPECT_EQ(IoError(platform::OsError::other("no access")).debug_string(), "Custom { error: \"no access\" }");
    // The application and the platform each have a text for a missing configuration descriptor.
    // Both are built from the value 3 here and must agree.
    EXPECT_EQ(ActiveConfigurationError(platform::UsbConfigurationError{3}).to_string(),
              platform::UsbConfigurationError{3}.text());
    // The prompt puts its own "IO error: " before the cause.
    EXPECT_EQ(prompt::PromptError::io(platform::OsError::from_errno(EIO)).message(),
              "IO error: " + testing::errno_cause(EIO, 1117));  // ERROR_IO_DEVICE
}

}  // namespace
}  // namespace kestrove
