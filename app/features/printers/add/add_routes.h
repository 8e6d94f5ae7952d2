#pragma once
// POST /api/printers/add: one printer into the inventory that `serve` uses, then a refresh of
// the server's printer monitor.

#include "app/http/router.h"

namespace kestrove {

// POST /api/printers/add.
web::Router add_routes();

}  // namespace kestrove
