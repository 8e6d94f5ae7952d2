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

// POST /api/printers/add.
web::Router add_routes();

}  // namespace kestrove
