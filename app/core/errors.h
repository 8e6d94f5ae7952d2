#pragma once
// The program's error wrapping and the causes it shows. ApplicationError is what the shared
// services return; CliError is what every command runner returns. Each wraps a kind of one
// of the features' own error families (see "error families" below), whose one table gives
// each kind its name and fixed message; a wrapped cause is shown where the message puts it.
//
// The platform's own error values convert implicitly into the cause payloads
// (platform::OsError into IoError, UsbError into UsbAccessError, UsbConfigurationError into
// ActiveConfigurationError), so a platform failure is passed as it is where a cause is taken.
#include <boost/asio/ip/tcp.hpp>

#include "render/error_table.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <typeinfo>
#include <variant>
#include <vector>

namespace kestrove {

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

// ---------------------------------------------------------------- error families

// Each feature's errors are its own families next to its code (`*_errors.h`): a std::variant
// of small structs, one per kind, and in its `*_errors.cpp` one table giving each kind, in the
// variant's order, its row. A family of the shared services is carried by ApplicationError, a
// family of the command runners by CliError; neither knows the family. The family names itself
// with one line in its structs' namespace after its variant, found through its structs by
// argument lookup, and defines there the `error_form` that line declares:
//
//   KESTROVE_ERROR_FAMILY(PrintersError);         // carried by ApplicationError
//   KESTROVE_CLI_ERROR_FAMILY(PrintersCliError);  // carried by CliError
//
// A kind is then returned as it is: `return Unexpected(printers_error::BlankPrinterName{});`,
// and examined by its type: `error.is<printers_error::BlankPrinterName>()`.

template <class T, class Family>
struct is_error_kind_of : std::false_type {};
template <class T, class... Kinds>
struct is_error_kind_of<T, std::variant<Kinds...>> : std::bool_constant<(std::is_same_v<T, Kinds> || ...)> {};
template <class T, class Family>
concept error_kind_of = is_error_kind_of<T, Family>::value;

// One kind's row of a family's table (render/error_table.h: the message's "{}" and "{N}"), with
// the command line's columns.
struct ErrorRow {
    std::string_view name;
    std::string_view message;
    // Reported as a usage error of the parsed subcommand (exit 2) instead of an "error: " line.
    bool usage_error = false;
    // Added to the message on the command line only; the web API and warnings show it bare.
    std::string_view cli_advice = {};
};

// A value's row and its payload fields. A field's display text may come from outside (a name,
// a path, a file's content): the message escapes it, unless the field escaped its parts itself.
using ErrorForm = BasicErrorForm<ErrorRow>;

// A family's table, made at compile time:
//
//   constexpr ErrorTable<PrintersError> kPrintersErrors{{
//       {"EnumerateUsb", "could not enumerate USB devices: {}"},
//       ...
//   }};
//   ErrorForm error_form(const PrintersError& error) { return kPrintersErrors.form(error, Fields{}); }
template <class Family>
using ErrorTable = BasicErrorTable<ErrorRow, Family>;

// Declares the family's kinds to the wrapping (`family_of`, `cli_family_of`, only ever named in
// an unevaluated operand) and its `error_form`, the value's row and fields.
#define KESTROVE_ERROR_FAMILY_OF(finder, Family)                 \
    template <class T>                                           \
        requires ::kestrove::error_kind_of<T, Family>            \
    Family finder(const T&);                                     \
    ::kestrove::ErrorForm error_form(const Family& error)
#define KESTROVE_ERROR_FAMILY(Family) KESTROVE_ERROR_FAMILY_OF(family_of, Family)
#define KESTROVE_CLI_ERROR_FAMILY(Family) KESTROVE_ERROR_FAMILY_OF(cli_family_of, Family)

// The fields of a payload as messages and debug forms show them.
namespace error_field {
ErrorField text(std::string_view name, const std::string& text);    // shown plain, debug quoted
ErrorField quoted(std::string_view name, const std::string& text);  // shown and debug quoted
// The message escapes the path as it escapes every field.
ErrorField path(std::string_view name, const std::filesystem::path& path);
ErrorField quoted_path(std::string_view name, const std::filesystem::path& path);
ErrorField io(const IoError& source, bool shown = true);  // named "source"
ErrorField io_tuple(const IoError& source);               // a lone cause
ErrorField number(std::string_view name, std::uint64_t n);
ErrorField id(std::string_view name, std::uint16_t id);              // shown hexadecimal, debug decimal
ErrorField endpoint(std::string_view name, std::uint8_t endpoint);  // shown hexadecimal, debug decimal
ErrorField cause(std::string_view name, std::string display);       // debug quoted
}  // namespace error_field

// Payloads many kinds share: a kind that derives from one shows its fields as every such kind
// does (`struct WriteOutput : PathFailure {};`, made as `WriteOutput{path, source}`).
struct PathFailure {
    std::filesystem::path path;
    IoError source;
    std::vector<ErrorField> fields() const;  // path, source
};
struct IoCause {
    IoError source;
    std::vector<ErrorField> fields() const;  // the lone cause
};
// The USB device a failure names, by its ids (shown hexadecimal).
struct UsbDeviceIds {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::vector<ErrorField> fields() const;                 // vendor_id, product_id
    std::vector<ErrorField> fields(ErrorField more) const;  // and one more
};

// Any family's value, its type erased: shown through its form, examined by its kinds' types.
class ErrorValue {
public:
    template <class Family>
    explicit ErrorValue(Family family) : held_(std::make_shared<const Held<Family>>(std::move(family))) {}

    ErrorForm form() const { return held_->form(); }
    std::string message() const;
    std::string debug_string() const;
    std::string_view variant_name() const { return form().row.name; }
    // The kind (or the whole family) if it is one of type T.
    template <class T>
    const T* get_if() const {
        return static_cast<const T*>(held_->find(typeid(T)));
    }

private:
    struct Base {
        virtual ~Base() = default;
        virtual ErrorForm form() const = 0;
        virtual const void* find(const std::type_info& type) const = 0;
    };
    template <class Family>
    struct Held final : Base {
        explicit Held(Family value) : value(std::move(value)) {}
        ErrorForm form() const override { return error_form(value); }
        const void* find(const std::type_info& type) const override {
            if (type == typeid(Family)) return &value;
            return std::visit([&](const auto& kind) -> const void* { return typeid(kind) == type ? &kind : nullptr; },
                              value);
        }
        Family value;
    };
    std::shared_ptr<const Base> held_;
};

// What both wrappings show of the value they hold, and how a caller examines its kind:
// `error.is<printers_error::BlankPrinterName>()`, `error.get_if<core_error::WriteHumanOutput>()`.
class WrappedError {
public:
    // The display form: the table's message with its placeholders filled.
    std::string message() const { return value_.message(); }
    // The debug form: variant name, then its payload.
    std::string debug_string() const { return value_.debug_string(); }
    std::string_view variant_name() const { return value_.variant_name(); }
    template <class T>
    const T* get_if() const {
        return value_.get_if<T>();
    }
    template <class T>
    bool is() const {
        return get_if<T>() != nullptr;
    }
    const ErrorValue& value() const { return value_; }

protected:
    explicit WrappedError(ErrorValue value) : value_(std::move(value)) {}

private:
    ErrorValue value_;
};

// ---------------------------------------------------------------- ApplicationError

// What the shared services return: a kind of one of their families.
class ApplicationError : public WrappedError {
public:
    template <class T>
        requires requires(const T& kind) { family_of(kind); }
    ApplicationError(T kind)  // NOLINT: implicit on purpose, a kind is returned as it is
        : WrappedError(ErrorValue(decltype(family_of(kind))(std::move(kind)))) {}

    // The advice the command line adds to the message.
    std::string_view cli_advice() const { return value().form().row.cli_advice; }
};

// ---------------------------------------------------------------- core's own kinds

namespace core_error {
struct NoUserConfigDirectory {};
// A program error in a runner's result, shown unchanged but for its command-line advice.
struct Application {
    ApplicationError error;
};
// A runner's output could not be written (a closed pipe among the causes).
struct WriteHumanOutput : IoCause {};
struct SerializeJsonOutput {
    JsonError error;
};
}  // namespace core_error

using CoreError = std::variant<core_error::NoUserConfigDirectory>;
using CoreCliError =
    std::variant<core_error::Application, core_error::WriteHumanOutput, core_error::SerializeJsonOutput>;

namespace core_error {
KESTROVE_ERROR_FAMILY(CoreError);
KESTROVE_CLI_ERROR_FAMILY(CoreCliError);
}  // namespace core_error

// ---------------------------------------------------------------- CliError

// What every command runner returns: a kind of one of their families, or a program error
// wrapped unchanged (core_error::Application), so KESTROVE_TRY on a Result<T, ApplicationError>
// works inside a runner returning CliError.
class CliError : public WrappedError {
public:
    CliError(ApplicationError error)  // NOLINT: implicit on purpose
        : CliError(core_error::Application{std::move(error)}) {}
    template <class T>
        requires requires(const T& kind) { family_of(kind); }
    CliError(T kind) : CliError(ApplicationError(std::move(kind))) {}  // NOLINT: implicit on purpose
    template <class T>
        requires requires(const T& kind) { cli_family_of(kind); }
    CliError(T kind)  // NOLINT: implicit on purpose
        : WrappedError(ErrorValue(decltype(cli_family_of(kind))(std::move(kind)))) {}

    // The program error this wraps, if it wraps one.
    const ApplicationError* application() const {
        const auto* wrapped = get_if<core_error::Application>();
        return wrapped ? &wrapped->error : nullptr;
    }
    // Reported as a usage error of the parsed subcommand (exit 2) instead of an "error: " line.
    bool is_usage_error() const { return value().form().row.usage_error; }
};

// A broken invariant: writes `message` and a line feed to standard error, flushes both
// streams and ends the process with exit code 101.
[[noreturn]] void fatal_stop(std::string_view message);

// The display text other subsystems name.
inline std::string display_application_error(const ApplicationError& error) { return error.message(); }

}  // namespace kestrove
