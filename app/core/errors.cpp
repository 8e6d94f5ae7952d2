/*
 * Turns failures into the two texts the program shows: a message for people and a debug form.
 * Platform errors are first copied into cause payloads, which kinds of error carry as members.
 * When an ErrorValue is shown, its family's error_form pairs the kind's table row with fields,
 * each holding a display text and a debug text. message() escapes the display texts and fills the
 * row's placeholders with them, while debug_string() joins the row's name with the debug texts.
 * The form is built anew on each call, so no state is shared.
 */
#include "app/core/errors.h"

#include "app/platform/console.h"
#include "app/platform/os_error.h"
#include "app/platform/usb/usb.h"
#include "app/platform/usb/usblp.h"
#include "app/core/terminal_text.h"
#include "app/core/text_forms.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestrove {

// The line feed is joined to the message first, so both go out in one write. A failed write is
// ignored because the process ends either way.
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

// The platform's error becomes an IoError through the implicit constructor, which copies the
// description and both codes.
IoError IoError::from_errno(int code) { return platform::OsError::from_errno(code); }

IoError IoError::from_error_code(const std::error_code& ec) { return platform::OsError::from_error_code(ec); }

IoError IoError::from_error_code(const boost::system::error_code& ec) {
    // The system category holds the system's own codes: errno values on Linux, Windows error
    // codes (sockets' among them) on Windows.
    if (ec.category() == boost::system::system_category())
        return from_error_code(std::error_code(ec.value(), std::system_category()));
    // Generic codes are errno values on every platform, so they must not take the system path,
    // where Windows would read the same number as one of its own codes.
    if (ec.category() == boost::system::generic_category()) return from_errno(ec.value());
    // Other categories number their errors independently, so only the text is kept. Asio's end of
    // file, for example, has the value 2, which as an errno would read as a missing file.
    return IoError(ec.message(), std::nullopt);
}

IoError IoError::other(std::string description) { return IoError(std::move(description), std::nullopt); }

std::string IoError::to_string() const {
    // The system's own number wins when both are set: system code 5 with errno 13 ends in "(os
    // error 5)".
    if (system_code) return fmt::format("{} (os error {})", description, *system_code);
    if (os_code) return fmt::format("{} (os error {})", description, *os_code);
    return description;
}

std::string IoError::debug_string() const {
    // Doubled braces print as single ones, giving for example: Os { code: 5, message: "Access is
    // denied." }. The choice of code must match to_string, or the two forms would disagree.
    if (system_code) return fmt::format("Os {{ code: {}, message: {} }}", *system_code, quoted_form(description));
    if (os_code) return fmt::format("Os {{ code: {}, message: {} }}", *os_code, quoted_form(description));
    return fmt::format("Custom {{ error: {} }}", quoted_form(description));
}

std::string Utf8Error::to_string() const {
    // With valid_up_to 3 and error_len 1 this reads "invalid utf-8 sequence of 1 bytes from index
    // 3".
    if (error_len)
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
    return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::string JsonError::to_string() const {
    // The position is shown only when both parts are known; a line without a column is dropped.
    if (line && column) return fmt::format("{} at line {} column {}", message, *line, *column);
    return message;
}

std::string UsbAccessError::to_string() const {
    if (code) return fmt::format("{} (error {})", message, *code);
    return message;
}

std::string ActiveConfigurationError::to_string() const {
    // Rebuilds the platform's error from the stored value to reuse its wording.
    return platform::UsbConfigurationError{configuration_value}.text();
}

std::string TaskJoinError::to_string() const {
    // Cancellation is tested first, so a panic message on a cancelled task is not shown.
    if (kind == Kind::Cancelled) return fmt::format("task {} was cancelled", task_id);
    if (panic_message) return fmt::format("task {} panicked with message {}", task_id, quoted_form(*panic_message));
    return fmt::format("task {} panicked", task_id);
}

namespace error_field {
ErrorField text(std::string_view name, const std::string& text) { return {name, text, quoted_form(text)}; }
ErrorField quoted(std::string_view name, const std::string& text) {
    return {name, quoted_form(text), quoted_form(text)};
}
ErrorField path(std::string_view name, const std::filesystem::path& path) {
    return {name, path_utf8(path), kestrove::quoted_path(path)};
}
ErrorField quoted_path(std::string_view name, const std::filesystem::path& path) {
    return {name, kestrove::quoted_path(path), kestrove::quoted_path(path)};
}
ErrorField io(const IoError& source, bool shown) {
    return {"source", source.to_string(), source.debug_string(), shown};
}
ErrorField io_tuple(const IoError& source) { return {"", source.to_string(), source.debug_string()}; }
ErrorField number(std::string_view name, std::uint64_t n) { return {name, fmt::format("{}", n), fmt::format("{}", n)}; }
// The id 0x1234 is shown as "0x1234" and appears as 4660 in the debug form.
ErrorField id(std::string_view name, std::uint16_t id) { return {name, hex_id(id), fmt::format("{}", id)}; }
ErrorField endpoint(std::string_view name, std::uint8_t endpoint) {
    return {name, hex_endpoint(endpoint), fmt::format("{}", endpoint)};
}
ErrorField cause(std::string_view name, std::string display) {
    // The debug text must be made before display is moved from in the next line.
    std::string debug = quoted_form(display);
    return {name, std::move(display), std::move(debug)};
}
}  // namespace error_field

std::vector<ErrorField> PathFailure::fields() const { return {error_field::path("path", path), error_field::io(source)}; }
std::vector<ErrorField> IoCause::fields() const { return {error_field::io_tuple(source)}; }
std::vector<ErrorField> UsbDeviceIds::fields() const {
    return {error_field::id("vendor_id", vendor_id), error_field::id("product_id", product_id)};
}
std::vector<ErrorField> UsbDeviceIds::fields(ErrorField more) const {
    std::vector<ErrorField> all = fields();
    all.push_back(std::move(more));
    return all;
}

std::string ErrorValue::message() const {
    ErrorForm shown = form();
    // Works on this call's own copy of the fields. Escaping before the template is filled leaves
    // the row's fixed wording untouched. A field marked escaped is skipped, since a line feed in
    // its finished text would otherwise turn into a visible "\n".
    for (ErrorField& field : shown.fields)
        if (!field.escaped) field.display = escape_for_terminal(field.display);
    return fill_error_message(shown.row.message, shown.fields);
}

std::string ErrorValue::debug_string() const {
    ErrorForm shown = form();
    return error_debug_form(shown.row.name, shown.fields);
}

// ---------------------------------------------------------------- core's own kinds

namespace core_error {
namespace {

constexpr ErrorTable<CoreError> kCoreErrors{{
    {"NoUserConfigDirectory", "the operating system did not provide a user configuration directory"},
}};

// The bare placeholder for Application lets the wrapped error's message stand without added words.
constexpr ErrorTable<CoreCliError> kCoreCliErrors{{
    {"Application", "{}"},
    {"WriteHumanOutput", "could not write command output: {}"},
    {"SerializeJsonOutput", "could not serialize JSON command output: {}"},
}};

// WriteHumanOutput needs no overload here, as it inherits fields() from IoCause.
struct Fields {
    // The final true marks the field as escaped: message() has already escaped the wrapped error's
    // own fields.
    std::vector<ErrorField> operator()(const Application& e) const {
        // Shown as the program error shows itself, with the command line's advice.
        return {{"", e.error.message() + std::string(e.error.cli_advice()), e.error.debug_string(), true, true}};
    }
    std::vector<ErrorField> operator()(const SerializeJsonOutput& e) const {
        return {error_field::cause("", e.error.to_string())};
    }
};

}  // namespace

// Both overloads must stay in this namespace: ErrorValue finds them by argument lookup through the
// structs inside the variant.
ErrorForm error_form(const CoreError& error) { return kCoreErrors.form(error, Fields{}); }
ErrorForm error_form(const CoreCliError& error) { return kCoreCliErrors.form(error, Fields{}); }

}  // namespace core_error

}  // namespace kestrove
