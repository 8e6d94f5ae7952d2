#pragma once
// The program's two error families. ApplicationError is what the shared services return;
// CliError is what every command runner returns. Each variant has one fixed message, kept
// in one table in errors.cpp; a wrapped cause is shown where the message puts it.
//
// Construct with the snake_case factories (ApplicationError::unknown_profile(id),
// CliError::no_listener()); an ApplicationError converts implicitly into CliError::Application,
// so KESTROVE_TRY on a Result<T, ApplicationError> works inside a runner returning CliError.
// Likewise the platform's own error values convert implicitly into the cause payloads
// (platform::OsError into IoError, UsbError into UsbAccessError, UsbConfigurationError into
// ActiveConfigurationError), so a platform failure is passed as it is where a cause is taken.
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kestrove {

namespace render {
struct InvalidRenderScale;
}  // namespace render

// The platform's own error values; each converts into its cause payload below.
namespace platform {
struct OsError;
struct UsbError;
struct UsbConfigurationError;
}  // namespace platform

// ---------------------------------------------------------------- cause payloads

// A failure reported by the operating system or an I/O stream. Shown as the system's
// description and " (os error N)" for an OS error, otherwise as its own description.
struct IoError {
    std::string description;
    std::optional<int> os_code;
    // The number shown where the system's own is not the errno value (Windows error codes).
    std::optional<long> system_code;

    IoError() = default;
    IoError(std::string description, std::optional<int> os_code)
        : description(std::move(description)), os_code(os_code) {}
    IoError(const platform::OsError& error);  // NOLINT: implicit on purpose, the platform's failures

    static IoError from_errno(int code);
    static IoError from_error_code(const std::error_code& ec);
    static IoError from_error_code(const boost::system::error_code& ec);
    static IoError other(std::string description);
    std::string to_string() const;
    std::string debug_string() const;
};

// A failure to decode bytes as UTF-8.
struct Utf8Error {
    std::size_t valid_up_to = 0;
    std::optional<std::uint8_t> error_len;  // absent when the input ends inside the sequence
    std::string to_string() const;
};

// A failure of the JSON reader or writer.
struct JsonError {
    std::string message;
    std::optional<std::size_t> line;
    std::optional<std::size_t> column;
    std::string to_string() const;
};

// A failure of USB device access: a message and an optional numeric code.
struct UsbAccessError {
    std::string message;
    std::optional<int> code;

    UsbAccessError() = default;
    UsbAccessError(std::string message, std::optional<int> code) : message(std::move(message)), code(code) {}
    UsbAccessError(const platform::UsbError& error);  // NOLINT: implicit on purpose
    std::string to_string() const;
};

// USB device access could not read a device's active configuration.
struct ActiveConfigurationError {
    std::uint8_t configuration_value = 0;

    ActiveConfigurationError() = default;
    explicit ActiveConfigurationError(std::uint8_t configuration_value) : configuration_value(configuration_value) {}
    ActiveConfigurationError(const platform::UsbConfigurationError& error);  // NOLINT: implicit on purpose
    std::string to_string() const;
};

// The run time's report that a task did not complete.
struct TaskJoinError {
    enum class Kind : std::uint8_t { Cancelled, Panicked };
    std::uint64_t task_id = 0;
    Kind kind = Kind::Cancelled;
    std::optional<std::string> panic_message;
    std::string to_string() const;
};

// The renderer's error value as the program shows it: its message and its debug form (which
// begins with its variant name). Filled from render::RenderError by the render paths.
struct RenderFailure {
    std::string message;
    std::string debug;
};

// ---------------------------------------------------------------- ApplicationError

class ApplicationError {
public:
    enum class Kind : std::uint8_t {
        WindowsUsbPrinter,
        LoadProfiles,
        UnknownProfile,
        InputFileNotFound,
        ReadInput,
        ReadStdin,
        UnrecognizedDirectory,
        InvalidCaseManifest,
        UnsupportedCaseSchema,
        EmptyCaseField,
        InvalidHexEncoding,
        InvalidHexByte,
        Render,
        InvalidRenderScale,
        MultipleSheets,
        SheetOutOfRange,
        WriteOutput,
        CreateOutputDirectory,
        SerializeManifest,
        EnumerateUsb,
        UsbTransferTaskJoinFailed,
        PrintTaskFailed,
        EnumerateNetworkInterfaces,
        NoDiscoverableSubnets,
        SubnetTooLargeToScan,
        UsbDeviceNotFound,
        AmbiguousUsbDevices,
        InvalidUsbOutEndpoint,
        InvalidUsbInEndpoint,
        OpenUsbDevice,
        InspectUsbConfiguration,
        ClaimUsbInterface,
        OpenUsbOutEndpoint,
        WriteUsb,
        FlushUsb,
        UnknownConfiguredPrinter,
        ConnectNetworkPrinterTimeout,
        ConnectNetworkPrinter,
        WriteNetworkPrinterTimeout,
        WriteNetworkPrinter,
        ReadPrinterConfiguration,
        InvalidPrinterConfiguration,
        BlankPrinterName,
        BlankPrinterHost,
        InvalidPrinterPort,
        BlankPrinterProfile,
        BlankUsbSerialNumber,
        PrinterAlreadyConfigured,
        CreatePrinterConfigurationDirectory,
        SerializePrinterConfiguration,
        OpenPrinterConfigurationLock,
        LockPrinterConfiguration,
        WritePrinterConfiguration,
        NoUserConfigDirectory,
    };
    static constexpr std::size_t kKindCount = 54;

    // Payload fields; which ones a variant uses is given by its factory below.
    // `text` holds the variant's one text: profile id, printer name, target, details, subnet,
    // token, the reader's message, the catalog's or writer's error text, operation, field name.
    std::string text;
    std::filesystem::path path;
    IoError source;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::uint8_t interface_number = 0;
    std::uint8_t endpoint = 0;
    std::uint64_t count = 0;      // count, requested, position
    std::uint64_t available = 0;  // SheetOutOfRange
    std::uint32_t value = 0;      // schema version, rejected render scale
    Utf8Error utf8;
    JsonError json;
    UsbAccessError usb;
    ActiveConfigurationError active_configuration;
    TaskJoinError join;
    RenderFailure render_failure;

    Kind kind() const { return kind_; }
    // The display form: the table's message with its placeholders filled.
    std::string message() const;
    // The debug form: variant name, then its payload.
    std::string debug_string() const;
    std::string_view variant_name() const;
    static std::string_view variant_name(Kind kind);
    static std::string_view message_template(Kind kind);

    static ApplicationError windows_usb_printer(std::string_view operation, IoError source);
    static ApplicationError load_profiles(std::string text);
    static ApplicationError unknown_profile(std::string id);
    static ApplicationError input_file_not_found(std::filesystem::path path, IoError source);
    static ApplicationError read_input(std::filesystem::path path, IoError source);
    static ApplicationError read_stdin(IoError source);
    static ApplicationError unrecognized_directory(std::filesystem::path path);
    static ApplicationError invalid_case_manifest(std::filesystem::path path, std::string message);
    static ApplicationError unsupported_case_schema(std::uint32_t version);
    static ApplicationError empty_case_field(std::string_view field);
    static ApplicationError invalid_hex_encoding(Utf8Error error);
    static ApplicationError invalid_hex_byte(std::string token, std::uint64_t position);
    static ApplicationError render(RenderFailure error);
    static ApplicationError invalid_render_scale(std::uint32_t value);
    // The renderer's own error value, carried unchanged in what it shows.
    static ApplicationError from_invalid_render_scale(const kestrove::render::InvalidRenderScale& error);
    static ApplicationError multiple_sheets(std::uint64_t count);
    static ApplicationError sheet_out_of_range(std::uint64_t requested, std::uint64_t available);
    static ApplicationError write_output(std::filesystem::path path, IoError source);
    static ApplicationError create_output_directory(std::filesystem::path path, IoError source);
    static ApplicationError serialize_manifest(JsonError error);
    static ApplicationError enumerate_usb(UsbAccessError error);
    static ApplicationError usb_transfer_task_join_failed(TaskJoinError error);
    static ApplicationError print_task_failed(TaskJoinError error);
    static ApplicationError enumerate_network_interfaces(IoError source);
    static ApplicationError no_discoverable_subnets(std::string details);
    static ApplicationError subnet_too_large_to_scan(std::string subnet);
    static ApplicationError usb_device_not_found(std::uint16_t vendor_id, std::uint16_t product_id);
    static ApplicationError ambiguous_usb_devices(std::uint16_t vendor_id, std::uint16_t product_id,
                                                  std::uint64_t count);
    static ApplicationError invalid_usb_out_endpoint(std::uint8_t endpoint);
    static ApplicationError invalid_usb_in_endpoint(std::uint8_t endpoint);
    static ApplicationError open_usb_device(std::uint16_t vendor_id, std::uint16_t product_id,
                                            IoError source);
    static ApplicationError inspect_usb_configuration(std::uint16_t vendor_id,
                                                      std::uint16_t product_id,
                                                      ActiveConfigurationError source);
    static ApplicationError claim_usb_interface(std::uint8_t interface_number, IoError source);
    static ApplicationError open_usb_out_endpoint(std::uint8_t interface_number,
                                                  std::uint8_t endpoint, IoError source);
    static ApplicationError write_usb(std::uint8_t endpoint, IoError source);
    static ApplicationError flush_usb(std::uint8_t endpoint, IoError source);
    static ApplicationError unknown_configured_printer(std::string name);
    static ApplicationError connect_network_printer_timeout(std::string target);
    static ApplicationError connect_network_printer(std::string target, IoError source);
    static ApplicationError write_network_printer_timeout(std::string target);
    static ApplicationError write_network_printer(std::string target, IoError source);
    static ApplicationError read_printer_configuration(std::filesystem::path path, IoError source);
    static ApplicationError invalid_printer_configuration(std::filesystem::path path,
                                                          std::string message);
    static ApplicationError blank_printer_name();
    static ApplicationError blank_printer_host();
    static ApplicationError invalid_printer_port();
    static ApplicationError blank_printer_profile();
    static ApplicationError blank_usb_serial_number();
    static ApplicationError printer_already_configured(std::string name);
    static ApplicationError create_printer_configuration_directory(std::filesystem::path path,
                                                                   IoError source);
    static ApplicationError serialize_printer_configuration(std::string text);
    static ApplicationError open_printer_configuration_lock(std::filesystem::path path,
                                                            IoError source);
    static ApplicationError lock_printer_configuration(std::filesystem::path path, IoError source);
    static ApplicationError write_printer_configuration(std::filesystem::path path, IoError source);
    static ApplicationError no_user_config_directory();

    explicit ApplicationError(Kind kind) : kind_(kind) {}

private:
    Kind kind_;
};

// ---------------------------------------------------------------- CliError

class CliError {
public:
    enum class Kind : std::uint8_t {
        Application,
        ProfilePrompt,
        InteractiveFindUnavailable,
        WriteStdout,
        BinaryOutputToTerminal,
        BindWeb,
        NoAutomaticWebPort,
        ServeWeb,
        BindRawPrinter,
        NoAutomaticRawPort,
        ServeRawPrinter,
        InvalidIdleTimeout,
        NoListener,
        NoWebAppWithoutWebListener,
        DiscoverForUsbPrinter,
        NetworkScanOptionForUsbDiscovery,
        NoDiscoveredPrinters,
        AmbiguousDiscoveredPrinters,
        MissingPrintSource,
        PrintInterruptSignal,
        NoConfiguredPrintPrinters,
        AmbiguousPrintPrinter,
        WriteHumanOutput,
        WriteTelemetrySettings,
        PrinterMonitorRequiresInteractive,
        PrinterMonitorSignal,
        SerializeJsonOutput,
        MissingPrinterName,
        MissingPrinterTransport,
        UsbRegistrationRequiresInteractive,
        IncompleteUsbSelector,
        UsbSelectorForNetworkPrinter,
        NoMatchingUsbPrinter,
        AmbiguousUsbPrinter,
        NetworkHostForUsbPrinter,
        NetworkPortForUsbPrinter,
        NoConnectedUsbPrinters,
        AllUsbPrintersConfigured,
        MissingPrinterHost,
        PrinterPrompt,
    };
    static constexpr std::size_t kKindCount = 40;

    // Payload fields; which ones a variant uses is given by its factory below.
    std::optional<ApplicationError> application;  // Application
    std::string text;                             // ProfilePrompt, PrinterPrompt
    IoError source;
    std::filesystem::path path;                   // WriteTelemetrySettings
    boost::asio::ip::tcp::endpoint address;       // BindWeb, BindRawPrinter
    std::uint16_t port = 0;                       // NoDiscoveredPrinters
    std::vector<std::string> texts;               // AmbiguousDiscoveredPrinters
    JsonError json;                               // SerializeJsonOutput

    // Wraps a program error unchanged.
    CliError(ApplicationError error);  // NOLINT: implicit on purpose
    explicit CliError(Kind kind) : kind_(kind) {}

    Kind kind() const { return kind_; }
    // The display form; Application adds the command-line suffix of two inner variants.
    std::string message() const;
    std::string debug_string() const;
    std::string_view variant_name() const;
    static std::string_view variant_name(Kind kind);
    static std::string_view message_template(Kind kind);
    // Reported as a usage error of the parsed subcommand (exit 2) instead of an "error: " line.
    bool is_usage_error() const;
    static bool is_usage_error(Kind kind);

    static CliError profile_prompt(std::string text);
    static CliError interactive_find_unavailable();
    static CliError write_stdout(IoError source);
    static CliError binary_output_to_terminal();
    static CliError bind_web(boost::asio::ip::tcp::endpoint address, IoError source);
    static CliError no_automatic_web_port();
    static CliError serve_web(IoError source);
    static CliError bind_raw_printer(boost::asio::ip::tcp::endpoint address, IoError source);
    static CliError no_automatic_raw_port();
    static CliError serve_raw_printer(IoError source);
    static CliError invalid_idle_timeout();
    static CliError no_listener();
    static CliError no_web_app_without_web_listener();
    static CliError discover_for_usb_printer();
    static CliError network_scan_option_for_usb_discovery();
    static CliError no_discovered_printers(std::uint16_t port);
    static CliError ambiguous_discovered_printers(std::vector<std::string> printers);
    static CliError missing_print_source();
    static CliError print_interrupt_signal(IoError source);
    static CliError no_configured_print_printers();
    static CliError ambiguous_print_printer();
    static CliError write_human_output(IoError source);
    static CliError write_telemetry_settings(std::filesystem::path path, IoError source);
    static CliError printer_monitor_requires_interactive();
    static CliError printer_monitor_signal(IoError source);
    static CliError serialize_json_output(JsonError error);
    static CliError missing_printer_name();
    static CliError missing_printer_transport();
    static CliError usb_registration_requires_interactive();
    static CliError incomplete_usb_selector();
    static CliError usb_selector_for_network_printer();
    static CliError no_matching_usb_printer();
    static CliError ambiguous_usb_printer();
    static CliError network_host_for_usb_printer();
    static CliError network_port_for_usb_printer();
    static CliError no_connected_usb_printers();
    static CliError all_usb_printers_configured();
    static CliError missing_printer_host();
    static CliError printer_prompt(std::string text);

private:
    Kind kind_;
};

// A broken invariant: writes `message` and a line feed to standard error, flushes both
// streams and ends the process with exit code 101.
[[noreturn]] void fatal_stop(std::string_view message);

// The display text other subsystems name.
inline std::string display_application_error(const ApplicationError& error) { return error.message(); }

}  // namespace kestrove
