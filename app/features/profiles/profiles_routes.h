#pragma once
// GET /api/profiles/list: every catalog profile, in id order, as the browser app's table needs it.

#include "app/http/router.h"

namespace kestrove {

// "/api/profiles/list": GET and HEAD, the GET method fallback for everything else.
web::Router profiles_routes();

}  // namespace kestrove
