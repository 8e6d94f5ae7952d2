#pragma once
// The browser app's four files, built into the program, and their routes: "/" and every other
// page address answer the page, "/assets/{*path}" answers the files it loads. Nothing is read
// from disk.
#include "app/http/router.h"

namespace kestrove::web {

// GET "/", "/assets/{*path}" and "/{*path}".
Router frontend_routes();

}  // namespace kestrove::web
