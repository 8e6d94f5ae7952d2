/*
 * Turns a JSON request into one new inventory entry and answers with what was registered or with a
 * coded error. The handler checks the media type and that the body arrived complete, then reads
 * the body into an AddRequestBody, where an empty optional from any reader means refusal.
 * Validation and the write run together as one job on the blocking pool, and the monitor is
 * refreshed only after that job succeeds. Refusals before validation share one 400 answer, while
 * later failures get a status and code chosen by error type.
 */
#include "app/features/printers/add/add_routes.h"

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include "app/features/printers/inventory.h"
#include "app/core/errors.h"
#include "app/core/overloaded.h"
#include "render/result.h"
#include "app/features/printers/printers_errors.h"

#include <boost/beast/http/field.hpp>
#include <nlohmann/json.hpp>

#include <set>
#include <vector>

#include "app/features/printers/add/add_printer.h"
#include "app/async/blocking.h"
#include "app/features/printers/monitor.h"
#include "app/features/printers/printers_routes.h"
#include "app/http/api_error.h"

namespace kestrove {

namespace {

// The request as read, with types and integer widths checked but no blank or range rules applied.
// An empty profile stands for both a missing field and an explicit null.
struct AddRequestBody {
    std::string name;
    std::optional<std::string> profile;
    PrinterConnection connection;
};

web::ApiError add_printer_error_response(const ApplicationError& error);

}  // namespace

namespace asio = boost::asio;
using Json = nlohmann::json;

namespace {

// application/json, or an application subtype with the suffix +json; parameters allowed.
bool is_json_media_type(std::string_view content_type) {
    // Without a semicolon find gives npos and substr keeps the whole value. "Application/JSON ;
    // charset=utf-8" is cut to "Application/JSON ", trimmed, then lowered to "application/json".
    std::string_view type = content_type.substr(0, content_type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    std::string lower;
    for (char c : type) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    constexpr std::string_view prefix = "application/";
    if (lower.rfind(prefix, 0) != 0) return false;
    const std::string_view subtype = std::string_view(lower).substr(prefix.size());
    if (subtype == "json") return true;
    // The length must exceed 5 so that something precedes the suffix: "problem+json" passes, a
    // bare "+json" does not.
    return subtype.size() > 5 && subtype.substr(subtype.size() - 5) == "+json";
}

// Parses JSON refusing an object that names one key twice.
std::optional<Json> parse_strict(std::string_view text) {
    // One key set for each object that is still open, innermost last. {"a":{"a":1}} passes because
    // the two keys land in different sets, while {"a":1,"a":2} fails the second insert and sets
    // the flag.
    std::vector<std::set<std::string>> keys;
    bool duplicate = false;
    auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
        (void)depth;
        switch (event) {
            case Json::parse_event_t::object_start: keys.emplace_back(); break;
            case Json::parse_event_t::object_end:
                if (!keys.empty()) keys.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second) duplicate = true;
                break;
            default: break;
        }
        // Returning true keeps the parsed part. A repeated key is only recorded here, and the
        // whole text is refused after parsing.
        return true;
    };
    // The last argument turns exceptions off, so malformed text, or text after the value, yields a
    // discarded value that the next line tests.
    Json value = Json::parse(text.begin(), text.end(), callback, false);
    if (value.is_discarded() || duplicate) return std::nullopt;
    return value;
}

// Reads an integer that must fit T, the width of the field it is meant for.
template <class T>
std::optional<T> integer(const Json& value) {
    if (!value.is_number_unsigned()) return std::nullopt;  // fractions, exponents and negatives are refused
    const auto n = value.get<std::uint64_t>();
    // The comparison is made at 64 bits, before narrowing. For a 16-bit field 65535 passes and
    // 65536 is refused; a plain cast would turn it into 0.
    if (n > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(n);
}

// A string, or null for absent (`nullable`).
bool optional_string(const Json& value, std::optional<std::string>& out) {
    // Null leaves `out` untouched, so callers pass an optional that is still empty.
    if (value.is_null()) return true;
    if (!value.is_string()) return false;
    out = value.get<std::string>();
    return true;
}

// The fields of a record given as an object (every key known, the required ones present) or as
// an array of exactly all of them in order.
std::optional<std::vector<const Json*>> record_fields(const Json& value, const std::vector<std::string_view>& names,
                                                      const std::vector<bool>& required) {
    // The result points into `value`, which must outlive it. After an object is read, a null
    // pointer marks a field that was left out, which only a field that is not required can be.
    std::vector<const Json*> fields(names.size(), nullptr);
    if (value.is_array()) {
        // Position is the only link to a name here, so an optional field cannot be skipped: it has
        // to be written as null, as in ["Desk", null, connection].
        if (value.size() != names.size()) return std::nullopt;
        for (std::size_t i = 0; i < names.size(); ++i) fields[i] = &value[i];
        return fields;
    }
    if (!value.is_object()) return std::nullopt;
    for (auto it = value.begin(); it != value.end(); ++it) {
        std::size_t i = 0;
        while (i < names.size() && names[i] != it.key()) ++i;
        if (i == names.size()) return std::nullopt;
        fields[i] = &it.value();
    }
    for (std::size_t i = 0; i < names.size(); ++i)
        if (required[i] && fields[i] == nullptr) return std::nullopt;
    return fields;
}

// Lets a missing field and an explicit null take the same path. It is a namespace-level constant
// because or_null returns a reference to it.
const Json kNull = nullptr;
const Json& or_null(const Json* field) { return field != nullptr ? *field : kNull; }

// The indexes below follow the order of this name list, so a change to the list must be carried
// into them. "type" was already read by read_connection but stays listed, since otherwise the
// object form would refuse it as an unknown key.
std::optional<PrinterConnection> read_usb_connection(const Json& value) {
    auto f = record_fields(value, {"type", "vendor_id", "product_id", "serial_number", "interface_number", "out_endpoint", "in_endpoint"},
                           {true, true, true, false, true, true, false});
    if (!f) return std::nullopt;
    UsbSelector usb;
    // Fields 1, 2, 4 and 5 are required, so record_fields has made their pointers non-null. Fields
    // 3 and 6 may be null and go through or_null.
    auto vendor = integer<std::uint16_t>(*(*f)[1]);
    auto product = integer<std::uint16_t>(*(*f)[2]);
    auto interface = integer<std::uint8_t>(*(*f)[4]);
    auto out = integer<std::uint8_t>(*(*f)[5]);
    if (!vendor || !product || !interface || !out) return std::nullopt;
    if (!optional_string(or_null((*f)[3]), usb.serial_number)) return std::nullopt;
    const Json& in = or_null((*f)[6]);
    if (!in.is_null()) {
        // Only the 8-bit width is checked here, so 129 (0x81) and 5 both pass and 256 does not.
        // The endpoint ranges are left to validate_registration, whose errors have codes of their
        // own.
        auto endpoint = integer<std::uint8_t>(in);
        if (!endpoint) return std::nullopt;
        usb.in_endpoint = *endpoint;
    }
    usb.vendor_id = *vendor;
    usb.product_id = *product;
    usb.interface_number = *interface;
    usb.out_endpoint = *out;
    return PrinterConnection(std::move(usb));
}

std::optional<PrinterConnection> read_network_connection(const Json& value) {
    auto f = record_fields(value, {"type", "host", "port"}, {true, true, true});
    if (!f) return std::nullopt;
    if (!(*f)[1]->is_string()) return std::nullopt;
    // Port 70000 does not fit and makes the body invalid. Port 0 fits and is refused later by
    // validate_registration, with its own error code.
    auto port = integer<std::uint16_t>(*(*f)[2]);
    if (!port) return std::nullopt;
    return PrinterConnection(NetworkEndpoint{(*f)[1]->get<std::string>(), *port});
}

// The transport has to be known before the fields are checked, because each transport has its own
// field list. The tag is element 0 of an array or the "type" member of an object.
std::optional<PrinterConnection> read_connection(const Json& value) {
    const Json* type = nullptr;
    if (value.is_array() && !value.empty()) type = &value[0];
    // The contains test must come first: indexing a const object with a missing key is not allowed
    // by the JSON library.
    if (value.is_object() && value.contains("type")) type = &value["type"];
    if (type == nullptr || !type->is_string()) return std::nullopt;
    const auto tag = transport_from_text(type->get<std::string>());
    if (!tag) return std::nullopt;
    // No default: a new transport fails to compile here until the API reads it.
    switch (*tag) {
    case PrinterTransport::Usb:
        return read_usb_connection(value);
    case PrinterTransport::Network:
        return read_network_connection(value);
    }
    return std::nullopt;  // not a value of the enumeration
}

web::HttpResponse add_printer_response(const AddRequestBody& body) {
    // The ordered type writes the members in the order they are added here: name, transport,
    // profile, warnings.
    nlohmann::ordered_json answer;
    answer["name"] = body.name;
    // A USB printer without a serial number cannot be told from another of its identity.
    const bool ambiguous = std::visit(
        Overloaded{
            [](const UsbSelector& usb) { return !usb.serial_number; },
            [](const NetworkEndpoint&) { return false; },
        },
        body.connection);
    answer["transport"] = to_string(transport_of(body.connection));
    answer["profile"] = body.profile ? nlohmann::ordered_json(*body.profile) : nlohmann::ordered_json(nullptr);
    auto warnings = nlohmann::ordered_json::array();
    if (ambiguous) warnings.push_back(std::string(kNoSerialWarning));
    answer["warnings"] = std::move(warnings);
    std::string text;
    try {
        // The replace handler substitutes bytes that are not valid UTF-8 instead of throwing. The
        // printer is already registered at this point, so even a failure to build the text still
        // answers 201, with an empty object.
        text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (...) {
        text = "{}";
    }
    return web::json_response(std::move(text), web::http::status::created);
}

// Reads the body by its strict rules (object or array form, no unknown or repeated keys,
// integers in range, nothing after the value but white space); nothing when it is refused.
std::optional<AddRequestBody> read_add_request_body(std::string_view text) {
    auto value = parse_strict(text);
    if (!value) return std::nullopt;
    // `f` points into `value`, so `value` has to stay alive until the last field has been copied
    // into `body`.
    auto f = record_fields(*value, {"name", "profile", "connection"}, {true, false, true});
    if (!f) return std::nullopt;
    AddRequestBody body;
    if (!(*f)[0]->is_string()) return std::nullopt;
    body.name = (*f)[0]->get<std::string>();
    if (!optional_string(or_null((*f)[1]), body.profile)) return std::nullopt;
    auto connection = read_connection(*(*f)[2]);
    if (!connection) return std::nullopt;
    body.connection = std::move(*connection);
    return body;
}

asio::awaitable<web::Reply> add_printer_handler(web::Request& request) {
    const auto refused = [] {
        return web::api_error_response(
            web::ApiError{400, "invalid_request_body", "The request body is invalid.", std::nullopt});
    };
    const auto content_type = request.message.find(web::http::field::content_type);
    if (content_type == request.message.end() || !is_json_media_type(content_type->value())) co_return refused();
    // Must precede the parse, so that a body that was cut short is not read as if it were whole.
    if (request.body_status != web::BodyStatus::Complete) co_return refused();
    auto body = read_add_request_body(request.message.body());
    if (!body) co_return refused();

    const auto& state = *web::context_state<PrintersState>(request);
    // The inventory read, the wait for its lock and the write block: the blocking pool's work.
    auto add = [config = state.config, name = body->name, profile = body->profile,
                connection = body->connection]() -> Result<void, ApplicationError> {
        // The job works on its own copies of the fields, because `body` is needed again for the
        // answer after the job has run.
        auto validated = validate_registration(config, name, profile, connection);
        if (!validated) return Unexpected(std::move(validated.error()));
        auto added = add_printer(std::move(*validated));
        if (!added) return Unexpected(std::move(added.error()));
        return {};
    };
    auto added = co_await on_blocking_pool(std::move(add));
    if (!added) co_return web::api_error_response(add_printer_error_response(added.error()));
    // Reached only after a successful write, so a refused request leaves the monitor alone. The
    // monitor may be absent.
    if (state.printer_monitor) refresh_monitor(state.printer_monitor);
    co_return add_printer_response(*body);
}

// Maps a printer registration failure to its status and code; the message is the error's text.
web::ApiError add_printer_error_response(const ApplicationError& error) {
    // Any error type not listed below keeps these defaults and is answered as a server failure.
    std::uint16_t status = 500;
    std::string_view code = "printer_registration_failed";
    auto answer = [&](std::uint16_t s, std::string_view c) { status = s, code = c; };
    using namespace printers_error;
    if (error.is<InvalidUsbOutEndpoint>()) answer(400, "invalid_usb_out_endpoint");
    else if (error.is<InvalidUsbInEndpoint>()) answer(400, "invalid_usb_in_endpoint");
    else if (error.is<BlankPrinterName>()) answer(400, "blank_printer_name");
    else if (error.is<BlankPrinterHost>()) answer(400, "blank_printer_host");
    else if (error.is<InvalidPrinterPort>()) answer(400, "invalid_printer_port");
    else if (error.is<BlankPrinterProfile>()) answer(400, "blank_printer_profile");
    else if (error.is<BlankUsbSerialNumber>()) answer(400, "blank_usb_serial_number");
    else if (error.is<PrinterAlreadyConfigured>()) answer(409, "printer_already_configured");
    return web::ApiError{status, code, error.message(), std::nullopt};
}

}  // namespace

web::Router add_routes() {
    web::Router router;
    web::RouteOptions options;
    options.body_limit = web::kDefaultBodyLimit;
    // Together with the body_status test in add_printer_handler, this gives a body over the limit
    // the same invalid_request_body answer as malformed JSON.
    options.handler_sees_oversized_body = true;
    router.api_post("/api/printers/add", add_printer_handler, options);
    return router;
}

}  // namespace kestrove
