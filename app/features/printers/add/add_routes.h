#pragma once
// POST /api/printers/add: one printer into the inventory that `serve` uses, then a refresh of
// the server's printer monitor.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "app/features/printers/inventory.h"
#include "app/errors.h"
#include "app/http/api_error.h"
#include "app/http/router.h"
#include "render/result.h"

namespace kestrove {

struct AddRequestBody {
    std::string name;
    std::optional<std::string> profile;
    PrinterConnection connection;
};

// application/json, or an application subtype with the suffix +json; parameters allowed.
bool is_json_media_type(std::string_view content_type);
// Reads the body by its strict rules (object or array form, no unknown or repeated keys,
// integers in range, nothing after the value but white space); nothing when it is refused.
std::optional<AddRequestBody> read_add_request_body(std::string_view body);

boost::asio::awaitable<web::Reply> add_printer_handler(web::Request& request);
// Maps a printer registration failure to its status and code; the message is the error's text.
web::ApiError add_printer_error_response(const ApplicationError& error);

// POST /api/printers/add.
web::Router add_routes();

}  // namespace kestrove
