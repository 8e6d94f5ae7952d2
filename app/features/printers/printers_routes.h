#pragma once
// Every "/api/printers" route, from the list, discover and add folders.
#include "app/http/router.h"

namespace kestrove {

// The list routes, then the discovery and the registration routes merged in.
web::Router printers_routes();

}  // namespace kestrove
