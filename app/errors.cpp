/*
 * Turns failures into two texts: a message for people and a debug form that names the error and
 * its payload. A factory sets a kind and the payload members which that kind reads; a switch over
 * the kind later turns them into an ordered list of fields. The message puts the shown fields into
 * a template looked up by kind, and the debug form prints them after the kind's name. A CliError
 * can wrap an ApplicationError and pass its texts on, sometimes with command-line advice added.
 * The template, field list and factory of a kind therefore have to be changed together.
 */
#include "app/errors.h"

#include "app/platform/console.h"
#include "app/platform/os_error.h"
#include "app/platform/usb.h"
#include "app/platform/usblp.h"
#include "app/terminal_text.h"
#include "app/text_forms.h"

#include "render/render.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestrove {

// The result of the write is dropped on purpose: the process is about to end, and exit_process
// runs whether or not the message got out. The line feed is added here, so callers pass the
// message without one.
void fatal_stop(std::string_view message) {
    (void)write_standard_stream(StandardStream::Error, std::string(message) + "\n");
    exit_process(101);
}

// ---------------------------------------------------------------- cause payloads

IoError::IoError(const platform::OsError& error)
    : description(error.description), os_code(error.os_code), system_code(error.system_code) {}
UsbAccessError::UsbAccessError(const platform::UsbError& error) : message(error.message), code(error.code) {}
ActiveConfigurationError::ActiveConfigurationError(const platform::UsbConfigurationError& error)
    : configuration_value(error.configuration_value) {}

// The platform layer supplies the description. Its OsError then becomes an IoError through the
// converting constructor above, which copies the description and both optional codes; the same
// happens in the std::error_code overload.
IoError IoError::from_errno(int code) { return platform::OsError::from_errno(code); }

IoError IoError::from_error_code(const std::error_code& ec) { return platform::OsError::from_error_code(ec); }

// Boost and the standard library have separate category objects, so a Boost code can't be handed
// on as it is. The category is compared first, and the bare number is then passed on under the
// matching standard meaning.
IoError IoError::from_error_code(const boost::system::error_code& ec) {
    // The system category holds the system's own codes: errno values on Linux, Windows error
    // codes (sockets' among them) on Windows.
    if (ec.category() == boost::system::system_category())
        return from_error_code(std::error_code(ec.value(), std::system_category()));
    // Generic codes are errno values on every platform, so they take the errno path even on
    // Windows, where system codes are numbered differently.
    if (ec.category() == boost::system::generic_category()) return from_errno(ec.value());
    // A number from another category, such as Asio's end-of-file code, would mislead if it were
    // shown as a system error. Only its text is kept, and to_string then adds no "(os error N)".
    return IoError(ec.message(), std::nullopt);
}

IoError IoError::other(std::string description) { return IoError(std::move(description), std::nullopt); }

// At most one number is shown, and the system code wins when both are set. A description
// "Permission denied" with code 13 gives "Permission denied (os error 13)"; with neither code the
// description stands alone.
std::string IoError::to_string() const {
    if (system_code) return fmt::format("{} (os error {})", description, *system_code);
    if (os_code) return fmt::format("{} (os error {})", description, *os_code);
    return description;
}

// Uses the same precedence as to_string, so both texts carry the same number. The doubled braces
// are fmt's way to write one literal brace: code 13 starts the result with "Os { code: 13,
// message: ", while an error without a code takes the "Custom" shape.
std::string IoError::debug_string() const {
    if (system_code) return fmt::format("Os {{ code: {}, message: {} }}", *system_code, quoted_form(description));
    if (os_code) return fmt::format("Os {{ code: {}, message: {} }}", *os_code, quoted_form(description));
    return fmt::format("Custom {{ error: {} }}", quoted_form(description));
}

// The presence of error_len picks the wording. With valid_up_to 3 and a length of 1 the text is
// "invalid utf-8 sequence of 1 bytes from index 3"; without a length it is "incomplete utf-8 byte
// sequence from index 3". The word "bytes" stays plural for a length of 1.
std::string Utf8Error::to_string() const {
    if (error_len)
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
    return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::string JsonError::to_string() const {
    // The position is shown only when both halves are known; a line without a column is left out
    // as well.
    if (line && column) return fmt::format("{} at line {} column {}", message, *line, *column);
    return message;
}

std::string UsbAccessError::to_string() const {
    if (code) return fmt::format("{} (error {})", message, *code);
    return message;
}

// Rebuilds the platform's error from the one stored number and borrows its text, so the wording is
// kept in a single place.
std::string ActiveConfigurationError::to_string() const {
    return platform::UsbConfigurationError{configuration_value}.text();
}

std::string TaskJoinError::to_string() const {
    // Cancellation is tested first, so a panic_message that happens to be set on a cancelled task
    // is ignored. A panic that left no message gets the shorter sentence at the end.
    if (kind == Kind::Cancelled) return fmt::format("task {} was cancelled", task_id);
    if (panic_message) return fmt::format("task {} panicked with message {}", task_id, quoted_form(*panic_message));
    return fmt::format("task {} panicked", task_id);
}

namespace {

// One shown or debug-printed payload field. An empty name marks a tuple payload. Its display
// text may come from outside (a name, a path, a file's content): the message escapes it, unless
// the field escaped its parts itself.
struct Field {
    // A view, not a copy: the characters must outlive the field. The builders in this file are
    // given string literals, which do.
    std::string_view name;
    std::string display;
    // Goes into the debug form exactly as it stands, with no escaping later. Whoever builds a
    // field from outside text has to put the quoted form here.
    std::string debug;
    // When false, the message passes over the field without using up a placeholder, while the
    // debug form still prints it.
    bool shown = true;
    bool escaped = false;
};

// One table row. The message is not an fmt format string: fill knows only the exact pair "{}", so
// format specifiers and doubled braces would be printed as they are.
struct ErrorSpec {
    std::string_view name;
    std::string_view message;
};

// Puts the shown fields into the template's placeholders from left to right. Only the template is
// scanned, never the inserted text, so a file name that contains "{}" can't take the place of a
// later field. With the values 5 and 2, "sheet {} does not exist; rendering produced {} sheet(s)"
// becomes "sheet 5 does not exist; rendering produced 2 sheet(s)".
std::string fill(std::string_view tmpl, const std::vector<Field>& fields) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        // The length is checked before the next character is read, so a brace at the very end is
        // in range. An opening brace without its partner is copied like any other character.
        if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}') {
            while (next < fields.size() && !fields[next].shown) ++next;
            // When the fields run out, the placeholder vanishes from the text, and fields beyond
            // the last placeholder are dropped. A wrong count raises no error, so it has to be
            // checked by reading the row beside its case.
            if (next < fields.size()) {
                const Field& field = fields[next++];
                out += field.escaped ? field.display : escape_for_terminal(field.display);
            }
            // Steps over the closing brace; the loop's own increment has only passed the opening
            // one.
            ++i;
        } else {
            out += tmpl[i];
        }
    }
    return out;
}

// Picks one of three shapes. No fields gives the bare name, as in "BlankPrinterName"; one unnamed
// field gives "MultipleSheets(3)"; named fields give "SheetOutOfRange { requested: 5, available: 2
// }". Hidden fields are printed too.
std::string debug_form(std::string_view name, const std::vector<Field>& fields) {
    std::string out(name);
    if (fields.empty()) return out;
    // A lone field with a name still takes the record shape below, so the empty name is what
    // selects the parentheses.
    if (fields.size() == 1 && fields[0].name.empty()) return out + "(" + fields[0].debug + ")";
    out += " { ";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ", ";
        out += fields[i].name;
        out += ": ";
        out += fields[i].debug;
    }
    return out + " }";
}

// The display copy stays raw because fill escapes it on the way into the message. Escaping it here
// as well would run the escape twice.
Field text_field(std::string_view name, const std::string& text) { return {name, text, quoted_form(text)}; }
// Shows the quoted form in the message as well as in the debug form, for names and tokens whose
// exact limits the reader should see, such as an empty one or one that ends in a space.
Field quoted_field(std::string_view name, const std::string& text) { return {name, quoted_form(text), quoted_form(text)}; }
// The message escapes the path as it escapes every field (`fill`).
Field path_field(std::string_view name, const std::filesystem::path& path) {
    return {name, path_utf8(path), quoted_path(path)};
}
Field quoted_path_field(std::string_view name, const std::filesystem::path& path) {
    return {name, quoted_path(path), quoted_path(path)};
}
// The display text already carries the "(os error N)" ending, so templates need just one
// placeholder for a cause. Pass shown as false when the template has no placeholder for it.
Field io_field(const IoError& source, bool shown = true) {
    return {"source", source.to_string(), source.debug_string(), shown};
}
template <class N>
Field number_field(std::string_view name, N n) {
    // fmt prints 8-bit unsigned integers as numbers, not characters, so an interface number of
    // type std::uint8_t needs no cast.
    return {name, fmt::format("{}", n), fmt::format("{}", n)};
}
// The two forms differ on purpose: the message shows the identifier through hex_id, while the
// debug form has it in decimal. Identifier 0x1234 is 4660 there.
Field id_field(std::string_view name, std::uint16_t id) { return {name, hex_id(id), fmt::format("{}", id)}; }
// As with identifiers, the debug form is decimal: endpoint 0x81 appears there as 129.
Field endpoint_field(std::string_view name, std::uint8_t ep) { return {name, hex_endpoint(ep), fmt::format("{}", ep)}; }
Field cause_field(std::string_view name, std::string display) {
    // Has to be made before the return, because the braced list below moves display away before
    // its last element is reached.
    std::string debug = quoted_form(display);
    return {name, std::move(display), std::move(debug)};
}

using AK = ApplicationError::Kind;

// Indexed by the numeric value of Kind, so the rows must keep the order in which the enumerators
// are declared; a row in the wrong place gives other kinds the wrong name and text. Too many rows
// fail to compile, but missing ones at the end would quietly become empty names and messages.
constexpr std::array<ErrorSpec, ApplicationError::kKindCount> kApplicationErrors{{
    {"WindowsUsbPrinter", platform::kUsbPrintPortFailure},
    {"LoadProfiles", "could not load the embedded printer profiles: {}"},
    {"UnknownProfile", "unknown printer profile {}"},
    {"InputFileNotFound", "ESC/POS input file {} was not found"},
    {"ReadInput", "could not read ESC/POS input {}: {}"},
    {"ReadStdin", "could not read ESC/POS input from stdin: {}"},
    {"UnrecognizedDirectory", "directory is not a recognized Kestrove case: {}"},
    {"InvalidCaseManifest", "invalid case manifest {}: {}"},
    {"UnsupportedCaseSchema", "unsupported case schema version {}"},
    {"EmptyCaseField", "case field {} must not be empty"},
    {"InvalidHexEncoding", "hexadecimal input is not UTF-8: {}"},
    {"InvalidHexByte", "invalid hexadecimal byte {} at token {}"},
    {"Render", "could not render ESC/POS input: {}"},
    {"InvalidRenderScale", "render scale must be between 1 and 3, got {}"},
    {"MultipleSheets", "single-PNG output requires exactly one sheet, but rendering produced {}"},
    {"SheetOutOfRange", "sheet {} does not exist; rendering produced {} sheet(s)"},
    {"WriteOutput", "could not write PNG output {}: {}"},
    {"CreateOutputDirectory", "could not create output directory {}: {}"},
    {"SerializeManifest", "could not serialize the output manifest: {}"},
    {"EnumerateUsb", "could not enumerate USB devices: {}"},
    {"UsbTransferTaskJoinFailed", "the blocking USB transfer task did not complete: {}"},
    {"PrintTaskFailed", "the print task did not complete: {}"},
    {"EnumerateNetworkInterfaces", "could not enumerate network interfaces: {}"},
    {"NoDiscoverableSubnets",
     "no directly connected IPv4 network is small enough to scan automatically (at most /24){}"},
    {"SubnetTooLargeToScan", "subnet {} is too large to scan (at most /16)"},
    {"UsbDeviceNotFound", "no USB device matches vendor {} and product {}"},
    {"AmbiguousUsbDevices", "{} USB devices match vendor {} and product {}; refusing to choose one implicitly"},
    {"InvalidUsbOutEndpoint", "USB OUT endpoint must be between 0x01 and 0x0f, got {}"},
    {"InvalidUsbInEndpoint", "USB IN endpoint must be between 0x81 and 0x8f, got {}"},
    {"OpenUsbDevice", "could not open USB device {}:{}: {}"},
    {"InspectUsbConfiguration", "could not inspect the active configuration of USB device {}:{}: {}"},
    {"ClaimUsbInterface", "could not detach and claim USB interface {}: {}"},
    {"OpenUsbOutEndpoint", "could not open bulk OUT endpoint {} on USB interface {}: {}"},
    {"WriteUsb", "could not write ESC/POS bytes to USB endpoint {}: {}"},
    {"FlushUsb", "could not finish the USB write on endpoint {}: {}"},
    {"UnknownConfiguredPrinter", "printer {} is not configured"},
    {"ConnectNetworkPrinterTimeout", "timed out while connecting to network printer {}"},
    {"ConnectNetworkPrinter", "could not connect to network printer {}: {}"},
    {"WriteNetworkPrinterTimeout", "timed out while writing to network printer {}"},
    {"WriteNetworkPrinter", "could not write to network printer {}: {}"},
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
    {"NoUserConfigDirectory", "the operating system did not provide a user configuration directory"},
}};

// Picks the payload members that belong to the kind, in the order in which the message's
// placeholders take them. Members of other kinds are not read. The switch has no default, so a
// compiler that warns about unhandled enumerators can point to a new kind that has no case here.
std::vector<Field> application_fields(const ApplicationError& e) {
    switch (e.kind()) {
    // The message of this kind comes from a platform constant, so a change to its placeholders
    // there must still fit this order: the operation first, then the cause.
    case AK::WindowsUsbPrinter: return {text_field("operation", e.text), io_field(e.source)};
    case AK::LoadProfiles: return {text_field("", e.text)};
    case AK::UnknownProfile: return {quoted_field("", e.text)};
    case AK::InputFileNotFound:
        // The message has room for the path alone, since "was not found" already tells the cause.
        // The system error stays available in the debug form.
        return {quoted_path_field("path", e.path), io_field(e.source, /*shown=*/false)};
    case AK::ReadInput: return {path_field("path", e.path), io_field(e.source)};
    // The empty name makes the cause a tuple payload, so the debug form reads "ReadStdin(...)"
    // with the error's own debug text inside, not a record with a source field.
    case AK::ReadStdin: return {{"", e.source.to_string(), e.source.debug_string()}};
    case AK::UnrecognizedDirectory: return {path_field("", e.path)};
    case AK::InvalidCaseManifest: return {path_field("path", e.path), text_field("message", e.text)};
    case AK::UnsupportedCaseSchema: return {number_field("", e.value)};
    case AK::EmptyCaseField: return {text_field("", e.text)};
    case AK::InvalidHexEncoding: return {cause_field("", e.utf8.to_string())};
    // The general count member holds the position of the token here; in other kinds it holds a
    // number of sheets or devices.
    case AK::InvalidHexByte: return {quoted_field("token", e.text), number_field("position", e.count)};
    // Both texts come ready-made from the render failure. The debug part is inserted without
    // quotes because it is taken to be a debug form already.
    case AK::Render: return {{"", e.render_failure.message, e.render_failure.debug}};
    case AK::InvalidRenderScale:
        // The debug payload is a record of its own, so a scale of 4 gives
        // "InvalidRenderScale(InvalidRenderScale { value: 4 })".
        return {{"", std::to_string(e.value), fmt::format("InvalidRenderScale {{ value: {} }}", e.value)}};
    case AK::MultipleSheets: return {number_field("", e.count)};
    case AK::SheetOutOfRange:
        // The requested sheet travels in count and the number of sheets in available. Swapping the
        // two would still compile and give a believable but wrong sentence.
        return {number_field("requested", e.count), number_field("available", e.available)};
    case AK::WriteOutput:
    case AK::CreateOutputDirectory:
    case AK::ReadPrinterConfiguration:
    case AK::CreatePrinterConfigurationDirectory:
    case AK::OpenPrinterConfigurationLock:
    case AK::LockPrinterConfiguration:
    case AK::WritePrinterConfiguration:
        return {path_field("path", e.path), io_field(e.source)};
    case AK::SerializeManifest: return {cause_field("", e.json.to_string())};
    case AK::EnumerateUsb: return {cause_field("", e.usb.to_string())};
    case AK::UsbTransferTaskJoinFailed:
    case AK::PrintTaskFailed: return {cause_field("", e.join.to_string())};
    case AK::EnumerateNetworkInterfaces: return {{"", e.source.to_string(), e.source.debug_string()}};
    // The placeholder for this kind's text follows "(at most /24)" with no space between them.
    // Details that are not empty must therefore bring their own separator, and an empty text ends
    // the message cleanly.
    case AK::NoDiscoverableSubnets:
    case AK::SubnetTooLargeToScan:
    case AK::ConnectNetworkPrinterTimeout:
    case AK::WriteNetworkPrinterTimeout:
    case AK::SerializePrinterConfiguration: return {text_field("", e.text)};
    case AK::UsbDeviceNotFound: return {id_field("vendor_id", e.vendor_id), id_field("product_id", e.product_id)};
    case AK::AmbiguousUsbDevices:
        // The message puts the count first; the debug form keeps the field order.
        return {number_field("count", e.count), id_field("vendor_id", e.vendor_id),
                id_field("product_id", e.product_id)};
    case AK::InvalidUsbOutEndpoint:
    case AK::InvalidUsbInEndpoint: return {endpoint_field("", e.endpoint)};
    case AK::OpenUsbDevice:
        return {id_field("vendor_id", e.vendor_id), id_field("product_id", e.product_id), io_field(e.source)};
    case AK::InspectUsbConfiguration:
        // The cause is the separate active_configuration member, not the general source, which
        // this kind leaves unset. Its debug form is built here from the one number it holds.
        return {id_field("vendor_id", e.vendor_id), id_field("product_id", e.product_id),
                {"source", e.active_configuration.to_string(),
                 fmt::format("ActiveConfiguration {{ configuration_value: {} }}",
                             e.active_configuration.configuration_value)}};
    case AK::ClaimUsbInterface: return {number_field("interface", e.interface_number), io_field(e.source)};
    case AK::OpenUsbOutEndpoint: {
        // The message shows the endpoint before the interface.
        return {endpoint_field("endpoint", e.endpoint), number_field("interface", e.interface_number),
                io_field(e.source)};
    }
    case AK::WriteUsb:
    case AK::FlushUsb: return {endpoint_field("endpoint", e.endpoint), io_field(e.source)};
    case AK::UnknownConfiguredPrinter:
    case AK::PrinterAlreadyConfigured: return {quoted_field("", e.text)};
    case AK::ConnectNetworkPrinter:
    case AK::WriteNetworkPrinter: return {text_field("target", e.text), io_field(e.source)};
    case AK::InvalidPrinterConfiguration: return {path_field("path", e.path), text_field("message", e.text)};
    // These kinds carry no payload: their messages have no placeholders, and their debug form is
    // the name alone.
    case AK::BlankPrinterName:
    case AK::BlankPrinterHost:
    case AK::InvalidPrinterPort:
    case AK::BlankPrinterProfile:
    case AK::BlankUsbSerialNumber:
    case AK::NoUserConfigDirectory: return {};
    }
    // Reached only if the kind holds a value outside the cases above. The error then still gives
    // texts, just without payload.
    return {};
}

}  // namespace

// ---------------------------------------------------------------- ApplicationError

std::string_view ApplicationError::variant_name(Kind kind) {
    // The lookup has no range check, so the kind must be one of the declared enumerators. The
    // returned view points to static text and stays valid for the life of the program.
    return kApplicationErrors[static_cast<std::size_t>(kind)].name;
}
// Gives the raw text with its "{}" still in place, which lets a caller look at a kind's wording
// without having an error at hand.
std::string_view ApplicationError::message_template(Kind kind) {
    return kApplicationErrors[static_cast<std::size_t>(kind)].message;
}
std::string_view ApplicationError::variant_name() const { return variant_name(kind_); }

std::string ApplicationError::message() const {
    // Goes past fill and the table row for this kind, so the sentence stands in two places. A
    // change to one has to be made in the other, or message() and message_template() would
    // disagree.
    if (kind_ == Kind::InvalidRenderScale)  // the renderer's own message, nothing added
        return fmt::format("render scale must be between 1 and 3, got {}", value);
    return fill(message_template(kind_), application_fields(*this));
}

std::string ApplicationError::debug_string() const {
    // This is a fresh list made for this call, so changing the order below leaves the error itself
    // and its message alone.
    std::vector<Field> fields = application_fields(*this);
    // Debug forms list record fields in declaration order (endpoint after interface).
    if (kind_ == Kind::OpenUsbOutEndpoint) std::swap(fields[0], fields[1]);
    // Moves the first field to the end: count, vendor_id, product_id becomes vendor_id,
    // product_id, count. A swap of the outer two would have put the product before the vendor.
    if (kind_ == Kind::AmbiguousUsbDevices) std::rotate(fields.begin(), fields.begin() + 1, fields.end());
    return debug_form(variant_name(), fields);
}

namespace {
// The base for kinds without payload. The other helpers also start from the kind alone and then
// fill in the members that the kind's case reads.
ApplicationError make(AK kind) { return ApplicationError(kind); }
ApplicationError with_text(AK kind, std::string text) {
    ApplicationError e(kind);
    e.text = std::move(text);
    return e;
}
// Fits the kinds whose case returns a path and a cause. For a kind that reads other members, the
// two values would be stored but never shown.
ApplicationError with_path_source(AK kind, std::filesystem::path path, IoError source) {
    ApplicationError e(kind);
    e.path = std::move(path);
    e.source = std::move(source);
    return e;
}
ApplicationError with_source(AK kind, IoError source) {
    ApplicationError e(kind);
    e.source = std::move(source);
    return e;
}
}  // namespace

// The operation arrives as a view and is copied into the error, so the caller's text needn't
// outlive the call.
ApplicationError ApplicationError::windows_usb_printer(std::string_view operation, IoError source) {
    ApplicationError e = with_source(AK::WindowsUsbPrinter, std::move(source));
    e.text = std::string(operation);
    return e;
}
ApplicationError ApplicationError::load_profiles(std::string text) { return with_text(AK::LoadProfiles, std::move(text)); }
ApplicationError ApplicationError::unknown_profile(std::string id) { return with_text(AK::UnknownProfile, std::move(id)); }
// The path shows in the message, but the cause is hidden there and appears only in debug_string.
ApplicationError ApplicationError::input_file_not_found(std::filesystem::path path, IoError source) {
    return with_path_source(AK::InputFileNotFound, std::move(path), std::move(source));
}
ApplicationError ApplicationError::read_input(std::filesystem::path path, IoError source) {
    return with_path_source(AK::ReadInput, std::move(path), std::move(source));
}
ApplicationError ApplicationError::read_stdin(IoError source) { return with_source(AK::ReadStdin, std::move(source)); }
ApplicationError ApplicationError::unrecognized_directory(std::filesystem::path path) {
    ApplicationError e(AK::UnrecognizedDirectory);
    e.path = std::move(path);
    return e;
}
// The message argument is just the reason. The template puts the path and the words around it, so
// the reason shouldn't repeat them.
ApplicationError ApplicationError::invalid_case_manifest(std::filesystem::path path, std::string message) {
    ApplicationError e = with_text(AK::InvalidCaseManifest, std::move(message));
    e.path = std::move(path);
    return e;
}
ApplicationError ApplicationError::unsupported_case_schema(std::uint32_t version) {
    ApplicationError e(AK::UnsupportedCaseSchema);
    e.value = version;
    return e;
}
// The field name is shown unquoted in the middle of a sentence, and it is copied from the view.
ApplicationError ApplicationError::empty_case_field(std::string_view field) {
    return with_text(AK::EmptyCaseField, std::string(field));
}
// Keeps the structured error, not its text; the sentence with the byte index is made when a
// message is asked for.
ApplicationError ApplicationError::invalid_hex_encoding(Utf8Error error) {
    ApplicationError e(AK::InvalidHexEncoding);
    e.utf8 = error;
    return e;
}
// The token is kept as it was given. Quoting and escaping happen when the message is built, so
// callers shouldn't do either beforehand.
ApplicationError ApplicationError::invalid_hex_byte(std::string token, std::uint64_t position) {
    ApplicationError e = with_text(AK::InvalidHexByte, std::move(token));
    e.count = position;
    return e;
}
// The failure brings both its message and its debug text, so nothing about the renderer's own
// error types is needed once it is stored.
ApplicationError ApplicationError::render(RenderFailure error) {
    ApplicationError e(AK::Render);
    e.render_failure = std::move(error);
    return e;
}
ApplicationError ApplicationError::invalid_render_scale(std::uint32_t value) {
    ApplicationError e(AK::InvalidRenderScale);
    e.value = value;
    return e;
}
// Carries only the rejected value across from the renderer's error type; the range in the sentence
// is fixed text in this file.
ApplicationError ApplicationError::from_invalid_render_scale(const kestrove::render::InvalidRenderScale& error) {
    return invalid_render_scale(error.value);
}
ApplicationError ApplicationError::multiple_sheets(std::uint64_t count) {
    ApplicationError e(AK::MultipleSheets);
    e.count = count;
    return e;
}
ApplicationError ApplicationError::sheet_out_of_range(std::uint64_t requested, std::uint64_t available) {
    ApplicationError e(AK::SheetOutOfRange);
    e.count = requested;
    e.available = available;
    return e;
}
ApplicationError ApplicationError::write_output(std::filesystem::path path, IoError source) {
    return with_path_source(AK::WriteOutput, std::move(path), std::move(source));
}
ApplicationError ApplicationError::create_output_directory(std::filesystem::path path, IoError source) {
    return with_path_source(AK::CreateOutputDirectory, std::move(path), std::move(source));
}
// Stores the JSON error whole, so the message can add the line and column when both are known.
ApplicationError ApplicationError::serialize_manifest(JsonError error) {
    ApplicationError e(AK::SerializeManifest);
    e.json = std::move(error);
    return e;
}
ApplicationError ApplicationError::enumerate_usb(UsbAccessError error) {
    ApplicationError e(AK::EnumerateUsb);
    e.usb = std::move(error);
    return e;
}
// Takes the same payload as print_task_failed; only the kind, and with it the opening words of the
// message, tells the two apart.
ApplicationError ApplicationError::usb_transfer_task_join_failed(TaskJoinError error) {
    ApplicationError e(AK::UsbTransferTaskJoinFailed);
    e.join = std::move(error);
    return e;
}
ApplicationError ApplicationError::print_task_failed(TaskJoinError error) {
    ApplicationError e(AK::PrintTaskFailed);
    e.join = std::move(error);
    return e;
}
ApplicationError ApplicationError::enumerate_network_interfaces(IoError source) {
    return with_source(AK::EnumerateNetworkInterfaces, std::move(source));
}
// An empty string is a valid argument and adds nothing to the message. Line feeds inside the
// details go through the terminal escape like any other field text.
ApplicationError ApplicationError::no_discoverable_subnets(std::string details) {
    return with_text(AK::NoDiscoverableSubnets, std::move(details));
}
ApplicationError ApplicationError::subnet_too_large_to_scan(std::string subnet) {
    return with_text(AK::SubnetTooLargeToScan, std::move(subnet));
}
// Both identifiers have the same type, so the compiler can't notice swapped arguments. The vendor
// comes first here and in the other factories that take the pair.
ApplicationError ApplicationError::usb_device_not_found(std::uint16_t vendor_id, std::uint16_t product_id) {
    ApplicationError e(AK::UsbDeviceNotFound);
    e.vendor_id = vendor_id;
    e.product_id = product_id;
    return e;
}
// The count is the last argument, although the message opens with it; the field list does the
// reordering.
ApplicationError ApplicationError::ambiguous_usb_devices(std::uint16_t vendor_id, std::uint16_t product_id,
                                                         std::uint64_t count) {
    ApplicationError e(AK::AmbiguousUsbDevices);
    e.vendor_id = vendor_id;
    e.product_id = product_id;
    e.count = count;
    return e;
}
// The endpoint is kept as the caller gave it, out of range or not, because the message has to show
// the rejected value.
ApplicationError ApplicationError::invalid_usb_out_endpoint(std::uint8_t endpoint) {
    ApplicationError e(AK::InvalidUsbOutEndpoint);
    e.endpoint = endpoint;
    return e;
}
ApplicationError ApplicationError::invalid_usb_in_endpoint(std::uint8_t endpoint) {
    ApplicationError e(AK::InvalidUsbInEndpoint);
    e.endpoint = endpoint;
    return e;
}
ApplicationError ApplicationError::open_usb_device(std::uint16_t vendor_id, std::uint16_t product_id,
                                                   IoError source) {
    ApplicationError e = with_source(AK::OpenUsbDevice, std::move(source));
    e.vendor_id = vendor_id;
    e.product_id = product_id;
    return e;
}
// Takes the configuration error instead of an IoError, since the cause is described by a
// configuration value and not by a system code.
ApplicationError ApplicationError::inspect_usb_configuration(std::uint16_t vendor_id, std::uint16_t product_id,
                                                             ActiveConfigurationError source) {
    ApplicationError e(AK::InspectUsbConfiguration);
    e.vendor_id = vendor_id;
    e.product_id = product_id;
    e.active_configuration = source;
    return e;
}
ApplicationError ApplicationError::claim_usb_interface(std::uint8_t interface_number, IoError source) {
    ApplicationError e = with_source(AK::ClaimUsbInterface, std::move(source));
    e.interface_number = interface_number;
    return e;
}
// Interface first, then endpoint, the reverse of the order in the message. Both are 8-bit numbers,
// so arguments in the wrong order compile and simply show up in each other's place.
ApplicationError ApplicationError::open_usb_out_endpoint(std::uint8_t interface_number, std::uint8_t endpoint,
                                                         IoError source) {
    ApplicationError e = with_source(AK::OpenUsbOutEndpoint, std::move(source));
    e.interface_number = interface_number;
    e.endpoint = endpoint;
    return e;
}
// Has its own kind apart from flush_usb, so the message tells whether the write itself failed or
// the finishing of it did.
ApplicationError ApplicationError::write_usb(std::uint8_t endpoint, IoError source) {
    ApplicationError e = with_source(AK::WriteUsb, std::move(source));
    e.endpoint = endpoint;
    return e;
}
ApplicationError ApplicationError::flush_usb(std::uint8_t endpoint, IoError source) {
    ApplicationError e = with_source(AK::FlushUsb, std::move(source));
    e.endpoint = endpoint;
    return e;
}
ApplicationError ApplicationError::unknown_configured_printer(std::string name) {
    return with_text(AK::UnknownConfiguredPrinter, std::move(name));
}
// A timeout has no system error behind it, so it is a kind of its own with just the target. Other
// connection failures go through connect_network_printer, which keeps the cause.
ApplicationError ApplicationError::connect_network_printer_timeout(std::string target) {
    return with_text(AK::ConnectNetworkPrinterTimeout, std::move(target));
}
ApplicationError ApplicationError::connect_network_printer(std::string target, IoError source) {
    ApplicationError e = with_source(AK::ConnectNetworkPrinter, std::move(source));
    e.text = std::move(target);
    return e;
}
// The same split as for connecting: a write that timed out names the target alone, and one that
// failed also carries the error.
ApplicationError ApplicationError::write_network_printer_timeout(std::string target) {
    return with_text(AK::WriteNetworkPrinterTimeout, std::move(target));
}
ApplicationError ApplicationError::write_network_printer(std::string target, IoError source) {
    ApplicationError e = with_source(AK::WriteNetworkPrinter, std::move(source));
    e.text = std::move(target);
    return e;
}
ApplicationError ApplicationError::read_printer_configuration(std::filesystem::path path, IoError source) {
    return with_path_source(AK::ReadPrinterConfiguration, std::move(path), std::move(source));
}
// Used for a file whose content is wrong, with the reason as plain text. A file that can't be read
// at all belongs to read_printer_configuration, which holds a system error.
ApplicationError ApplicationError::invalid_printer_configuration(std::filesystem::path path, std::string message) {
    ApplicationError e = with_text(AK::InvalidPrinterConfiguration, std::move(message));
    e.path = std::move(path);
    return e;
}
ApplicationError ApplicationError::blank_printer_name() { return make(AK::BlankPrinterName); }
ApplicationError ApplicationError::blank_printer_host() { return make(AK::BlankPrinterHost); }
ApplicationError ApplicationError::invalid_printer_port() { return make(AK::InvalidPrinterPort); }
ApplicationError ApplicationError::blank_printer_profile() { return make(AK::BlankPrinterProfile); }
ApplicationError ApplicationError::blank_usb_serial_number() { return make(AK::BlankUsbSerialNumber); }
ApplicationError ApplicationError::printer_already_configured(std::string name) {
    return with_text(AK::PrinterAlreadyConfigured, std::move(name));
}
ApplicationError ApplicationError::create_printer_configuration_directory(std::filesystem::path path,
                                                                          IoError source) {
    return with_path_source(AK::CreatePrinterConfigurationDirectory, std::move(path), std::move(source));
}
// Takes ready text, unlike serialize_manifest, so the caller has to put any position into it.
ApplicationError ApplicationError::serialize_printer_configuration(std::string text) {
    return with_text(AK::SerializePrinterConfiguration, std::move(text));
}
ApplicationError ApplicationError::open_printer_configuration_lock(std::filesystem::path path, IoError source) {
    return with_path_source(AK::OpenPrinterConfigurationLock, std::move(path), std::move(source));
}
// Differs from open_printer_configuration_lock only in the step that failed: opening the lock file
// there, taking the lock here.
ApplicationError ApplicationError::lock_printer_configuration(std::filesystem::path path, IoError source) {
    return with_path_source(AK::LockPrinterConfiguration, std::move(path), std::move(source));
}
ApplicationError ApplicationError::write_printer_configuration(std::filesystem::path path, IoError source) {
    return with_path_source(AK::WritePrinterConfiguration, std::move(path), std::move(source));
}
ApplicationError ApplicationError::no_user_config_directory() { return make(AK::NoUserConfigDirectory); }

// ---------------------------------------------------------------- CliError

namespace {

using CK = CliError::Kind;

// Follows the same rule as the table for application errors: row N belongs to the enumerator with
// value N. Literals split over two lines are joined by the compiler, so the space at the break has
// to be written inside the quotes.
constexpr std::array<ErrorSpec, CliError::kKindCount> kCliErrors{{
    {"Application", "{}"},
    {"ProfilePrompt", "could not select a printer profile: {}"},
    {"InteractiveFindUnavailable",
     "interactive selection is unavailable; run `kestrove profiles list --search <text>` instead"},
    {"WriteStdout", "could not write PNG output to stdout: {}"},
    {"BinaryOutputToTerminal", "refusing to write binary PNG data to an interactive terminal"},
    {"BindWeb", "could not bind web app to {}: {}"},
    {"NoAutomaticWebPort", "no loopback web port from 9000 through 9099 is available"},
    {"ServeWeb", "web app failed: {}"},
    {"BindRawPrinter", "could not bind virtual IP printer to {}: {}"},
    {"NoAutomaticRawPort", "no loopback virtual IP printer port from 9100 through 9109 is available"},
    {"ServeRawPrinter", "virtual IP printer failed: {}"},
    {"InvalidIdleTimeout", "idle timeout must be a positive number of seconds"},
    {"NoListener", "serve needs --listen, --web-listen, or both"},
    {"NoWebAppWithoutWebListener", "--no-web-app needs --web-listen"},
    {"DiscoverForUsbPrinter", "--discover is only valid for network printers"},
    {"NetworkScanOptionForUsbDiscovery",
     "--subnet, --port, and --timeout are only valid when discovering network printers"},
    {"NoDiscoveredPrinters", "no printer is listening on port {} in the scanned networks"},
    {"AmbiguousDiscoveredPrinters", "several printers were discovered; choose one interactively or pass --host:\n{}"},
    {"MissingPrintSource",
     "source is required; pass a file path, pipe data into `kestrove print`, or use `kestrove print -` to read "
     "stdin explicitly"},
    {"PrintInterruptSignal", "could not listen for Ctrl+C while printing: {}"},
    {"NoConfiguredPrintPrinters", "no printers configured; add one with `kestrove printers add`"},
    {"AmbiguousPrintPrinter", "multiple printers configured; pass --printer <NAME> or run with an interactive terminal"},
    {"WriteHumanOutput", "could not write command output: {}"},
    {"WriteTelemetrySettings", "could not write usage data settings to {}: {}"},
    {"PrinterMonitorRequiresInteractive",
     "printer monitoring requires an interactive terminal; omit --non-interactive"},
    {"PrinterMonitorSignal", "could not wait for Ctrl+C while monitoring printers: {}"},
    {"SerializeJsonOutput", "could not serialize JSON command output: {}"},
    {"MissingPrinterName", "printer name is required"},
    {"MissingPrinterTransport", "printer transport is required"},
    {"UsbRegistrationRequiresInteractive",
     "USB printer registration requires an interactive terminal or explicit --vendor-id and --product-id selectors"},
    {"IncompleteUsbSelector", "--vendor-id and --product-id must be given together to select a USB printer"},
    {"UsbSelectorForNetworkPrinter", "--vendor-id, --product-id, and --serial are only valid for USB printers"},
    {"NoMatchingUsbPrinter", "no connected USB printer matched the given selectors"},
    {"AmbiguousUsbPrinter",
     "several connected USB printers matched the given selectors; narrow the selection with --serial or register "
     "interactively"},
    {"NetworkHostForUsbPrinter", "--host is only valid for network printers"},
    {"NetworkPortForUsbPrinter", "--port is only valid for network printers"},
    {"NoConnectedUsbPrinters", "no connected USB printers were found"},
    {"AllUsbPrintersConfigured",
     "all connected USB printers are already configured; use `kestrove print <SOURCE>` to print"},
    {"MissingPrinterHost", "network printer host is required"},
    {"PrinterPrompt", "could not read printer information: {}"},
}};

// The counterpart of application_fields for command-line errors. Here a default stands for the
// many kinds with fixed text, so a new kind with a placeholder gets no compiler hint: without its
// own case the placeholder is printed as nothing.
std::vector<Field> cli_fields(const CliError& e) {
    switch (e.kind()) {
    case CK::Application: {
        // The wrapped error must be present whenever this kind is set; the constructor that takes
        // an ApplicationError sees to that.
        const ApplicationError& inner = *e.application;
        return {{"", inner.message(), inner.debug_string()}};
    }
    case CK::ProfilePrompt:
    case CK::PrinterPrompt: return {text_field("", e.text)};
    case CK::WriteStdout:
    case CK::ServeWeb:
    case CK::ServeRawPrinter:
    case CK::PrintInterruptSignal:
    case CK::WriteHumanOutput:
    case CK::PrinterMonitorSignal: return {{"", e.source.to_string(), e.source.debug_string()}};
    case CK::BindWeb:
    case CK::BindRawPrinter: {
        // The address text serves both forms and goes without quotes into the debug form too.
        std::string address = socket_address_text(e.address);
        return {{"address", address, address}, io_field(e.source)};
    }
    case CK::NoDiscoveredPrinters: return {number_field("", e.port)};
    // An empty list gives an empty display text and "[]" as the debug form.
    case CK::AmbiguousDiscoveredPrinters: {
        // One line per printer: each escaped on its own, the line feeds between them kept.
        std::string joined, debug = "[";
        for (std::size_t i = 0; i < e.texts.size(); ++i) {
            if (i) {
                joined += '\n';
                debug += ", ";
            }
            // Each entry must be escaped before it is joined. Escaping the finished text would
            // also turn the separating line feeds into visible escapes and put the list on one
            // line.
            joined += escape_for_terminal(e.texts[i]);
            debug += quoted_form(e.texts[i]);
        }
        // The last true marks the text as already escaped, so fill inserts it unchanged; the one
        // before it keeps the field shown. The closing bracket is added only here, after the last
        // entry.
        return {{"", joined, debug + "]", true, true}};
    }
    case CK::WriteTelemetrySettings: return {path_field("path", e.path), io_field(e.source)};
    case CK::SerializeJsonOutput: return {cause_field("", e.json.to_string())};
    default: return {};
    }
}

// For kinds with fixed text. Kind::Application must not be made this way, because the wrapped
// error would be missing when the texts are built.
CliError cli(CK kind) { return CliError(kind); }
// For kinds whose case reads source. The factories for addresses and paths start here and add
// their second member afterwards.
CliError cli_source(CK kind, IoError source) {
    CliError e(kind);
    e.source = std::move(source);
    return e;
}

}  // namespace

// Takes over the application error and sets the matching kind in one step, which keeps the two in
// agreement.
CliError::CliError(ApplicationError error) : application(std::move(error)), kind_(Kind::Application) {}

// As with application errors, the kind is used as an index without a range check.
std::string_view CliError::variant_name(Kind kind) { return kCliErrors[static_cast<std::size_t>(kind)].name; }
std::string_view CliError::message_template(Kind kind) { return kCliErrors[static_cast<std::size_t>(kind)].message; }
std::string_view CliError::variant_name() const { return variant_name(kind_); }

std::string CliError::message() const {
    if (kind_ == Kind::Application) {
        // The inner message is taken directly and not through fill: its fields are already
        // escaped, and a second pass would escape them again.
        std::string text = application->message();
        // Command-line advice only; the web API and warnings show the bare message.
        if (application->kind() == ApplicationError::Kind::UnknownConfiguredPrinter)
            text += "; use `kestrove printers list` to see available names";
        else if (application->kind() == ApplicationError::Kind::NoDiscoverableSubnets)
            text += "; pass --subnet <CIDR>";
        return text;
    }
    // The remaining kinds have no advice to add, so the template and the fields give the full
    // text.
    return fill(message_template(kind_), cli_fields(*this));
}

// A wrapped error is nested, as in "Application(BlankPrinterName)". The advice that message()
// appends doesn't appear here.
std::string CliError::debug_string() const { return debug_form(variant_name(), cli_fields(*this)); }

// Lists the kinds that count as wrong usage; a kind that isn't named counts as an ordinary
// failure, so a new usage error has to be added here by hand. The difference can be narrow:
// several discovered printers are a usage error, but none discovered is not.
bool CliError::is_usage_error(Kind kind) {
    switch (kind) {
    case Kind::NoListener:
    case Kind::NoWebAppWithoutWebListener:
    case Kind::AmbiguousDiscoveredPrinters:
    case Kind::MissingPrintSource:
    case Kind::AmbiguousPrintPrinter:
    case Kind::MissingPrinterName:
    case Kind::MissingPrinterTransport:
    case Kind::UsbRegistrationRequiresInteractive:
    case Kind::IncompleteUsbSelector:
    case Kind::AmbiguousUsbPrinter:
    case Kind::MissingPrinterHost: return true;
    default: return false;
    }
}
bool CliError::is_usage_error() const { return is_usage_error(kind_); }

// The reason is plain text and is escaped when shown. PrinterPrompt works the same way, with other
// opening words.
CliError CliError::profile_prompt(std::string text) {
    CliError e(Kind::ProfilePrompt);
    e.text = std::move(text);
    return e;
}
CliError CliError::interactive_find_unavailable() { return cli(Kind::InteractiveFindUnavailable); }
CliError CliError::write_stdout(IoError source) { return cli_source(Kind::WriteStdout, std::move(source)); }
CliError CliError::binary_output_to_terminal() { return cli(Kind::BinaryOutputToTerminal); }
// The address is kept as an endpoint and turned into text only when a message or debug form is
// asked for.
CliError CliError::bind_web(boost::asio::ip::tcp::endpoint address, IoError source) {
    CliError e = cli_source(Kind::BindWeb, std::move(source));
    e.address = address;
    return e;
}
CliError CliError::no_automatic_web_port() { return cli(Kind::NoAutomaticWebPort); }
CliError CliError::serve_web(IoError source) { return cli_source(Kind::ServeWeb, std::move(source)); }
// Mirrors bind_web for the virtual printer; the separate kind is what makes the message name the
// right listener.
CliError CliError::bind_raw_printer(boost::asio::ip::tcp::endpoint address, IoError source) {
    CliError e = cli_source(Kind::BindRawPrinter, std::move(source));
    e.address = address;
    return e;
}
CliError CliError::no_automatic_raw_port() { return cli(Kind::NoAutomaticRawPort); }
CliError CliError::serve_raw_printer(IoError source) { return cli_source(Kind::ServeRawPrinter, std::move(source)); }
CliError CliError::invalid_idle_timeout() { return cli(Kind::InvalidIdleTimeout); }
CliError CliError::no_listener() { return cli(Kind::NoListener); }
CliError CliError::no_web_app_without_web_listener() { return cli(Kind::NoWebAppWithoutWebListener); }
CliError CliError::discover_for_usb_printer() { return cli(Kind::DiscoverForUsbPrinter); }
CliError CliError::network_scan_option_for_usb_discovery() { return cli(Kind::NetworkScanOptionForUsbDiscovery); }
// The port is part of the message, so it should be the one that was really scanned.
CliError CliError::no_discovered_printers(std::uint16_t port) {
    CliError e(Kind::NoDiscoveredPrinters);
    e.port = port;
    return e;
}
// Give one line of text per printer, raw and without line feeds of its own: those would be
// escaped, while the breaks between entries are added later.
CliError CliError::ambiguous_discovered_printers(std::vector<std::string> printers) {
    CliError e(Kind::AmbiguousDiscoveredPrinters);
    e.texts = std::move(printers);
    return e;
}
CliError CliError::missing_print_source() { return cli(Kind::MissingPrintSource); }
CliError CliError::print_interrupt_signal(IoError source) {
    return cli_source(Kind::PrintInterruptSignal, std::move(source));
}
CliError CliError::no_configured_print_printers() { return cli(Kind::NoConfiguredPrintPrinters); }
CliError CliError::ambiguous_print_printer() { return cli(Kind::AmbiguousPrintPrinter); }
CliError CliError::write_human_output(IoError source) { return cli_source(Kind::WriteHumanOutput, std::move(source)); }
// Sets both the cause and the path, since the message shows where the settings were to be written
// and why that failed.
CliError CliError::write_telemetry_settings(std::filesystem::path path, IoError source) {
    CliError e = cli_source(Kind::WriteTelemetrySettings, std::move(source));
    e.path = std::move(path);
    return e;
}
CliError CliError::printer_monitor_requires_interactive() { return cli(Kind::PrinterMonitorRequiresInteractive); }
CliError CliError::printer_monitor_signal(IoError source) {
    return cli_source(Kind::PrinterMonitorSignal, std::move(source));
}
// Keeps the JSON error whole, so a known line and column reach the message, as in
// ApplicationError::serialize_manifest.
CliError CliError::serialize_json_output(JsonError error) {
    CliError e(Kind::SerializeJsonOutput);
    e.json = std::move(error);
    return e;
}
CliError CliError::missing_printer_name() { return cli(Kind::MissingPrinterName); }
CliError CliError::missing_printer_transport() { return cli(Kind::MissingPrinterTransport); }
CliError CliError::usb_registration_requires_interactive() { return cli(Kind::UsbRegistrationRequiresInteractive); }
CliError CliError::incomplete_usb_selector() { return cli(Kind::IncompleteUsbSelector); }
CliError CliError::usb_selector_for_network_printer() { return cli(Kind::UsbSelectorForNetworkPrinter); }
CliError CliError::no_matching_usb_printer() { return cli(Kind::NoMatchingUsbPrinter); }
CliError CliError::ambiguous_usb_printer() { return cli(Kind::AmbiguousUsbPrinter); }
CliError CliError::network_host_for_usb_printer() { return cli(Kind::NetworkHostForUsbPrinter); }
CliError CliError::network_port_for_usb_printer() { return cli(Kind::NetworkPortForUsbPrinter); }
CliError CliError::no_connected_usb_printers() { return cli(Kind::NoConnectedUsbPrinters); }
CliError CliError::all_usb_printers_configured() { return cli(Kind::AllUsbPrintersConfigured); }
CliError CliError::missing_printer_host() { return cli(Kind::MissingPrinterHost); }
// Stores the reason as text, not as an IoError, so the debug form shows it quoted and without a
// system code field.
CliError CliError::printer_prompt(std::string text) {
    CliError e(Kind::PrinterPrompt);
    e.text = std::move(text);
    return e;
}

}  // namespace kestrove
