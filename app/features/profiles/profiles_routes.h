#pragma once
// GET /api/profiles/list: every catalog profile, in id order, as the browser app's table needs it.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "app/features/profiles/search.h"
#include "app/http/router.h"

namespace kestrove {

// The compact JSON of one ProfileListEntry.
std::string profile_list_entry(const ProfileSummary& summary);

// 200 {"profiles":[...]}, 400 "invalid_query" for any query parameter, 500
// "profile_catalog_unavailable" when the catalog cannot be loaded.
boost::asio::awaitable<web::Reply> list_profiles_handler(web::Request& request);

// "/api/profiles/list": GET and HEAD, the GET method fallback for everything else.
web::Router profiles_routes();

}  // namespace kestrove
