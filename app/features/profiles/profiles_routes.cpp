/*
 * Answers the list request with the whole catalog as one compact JSON object. The handler checks
 * the query, runs search_profiles with an empty filter and joins one object per summary into a
 * body that is sent only once complete. Member order in the output is the order of the
 * append_member calls. The functions share no state, and append_member adds to the string its
 * caller owns.
 */
#include "app/features/profiles/profiles_routes.h"
#include <boost/asio/awaitable.hpp>
#include <string>
#include "app/features/profiles/search.h"

#include "app/features/profiles/json_text.h"
#include "app/http/api_error.h"

namespace kestrove {

namespace {

// One member of an object: its key, its value's JSON text and, unless it is the last, a comma.
void append_member(std::string& out, std::string_view key, std::string_view json, bool last = false) {
    // The value is added as it stands, so it must already be JSON text: strings have to pass
    // through json_string first, numbers and booleans need no quotes.
    profiles::append_json_key(out, key);
    out += json;
    if (!last) out += ',';
}

std::string json_string(std::string_view text) {
    std::string out;
    profiles::append_json_string(out, text);
    return out;
}

std::string_view json_bool(bool value) { return value ? "true" : "false"; }

// The compact JSON of one ProfileListEntry.
std::string profile_list_entry(const ProfileSummary& s) {
    std::string out = "{";
    append_member(out, "id", json_string(s.id));
    append_member(out, "vendor", json_string(s.vendor));
    append_member(out, "model", json_string(s.model));
    append_member(out, "source", json_string(to_string(s.source)));
    append_member(out, "paper_width_mm", profiles::json_double(s.paper_width_mm));
    append_member(out, "printable_width_mm", profiles::json_double(s.printable_width_mm));
    append_member(out, "printable_width_dots", std::to_string(s.printable_width_dots));
    append_member(out, "dpi_x", std::to_string(s.dpi_x));
    append_member(out, "dpi_y", std::to_string(s.dpi_y));
    append_member(out, "full_cut", json_bool(s.paper_full_cut));
    append_member(out, "partial_cut", json_bool(s.paper_part_cut));
    // The list reduces each barcode set to a flag: an empty set gives false, one system or more
    // gives true.
    append_member(out, "barcode_function_a", json_bool(!s.function_a.empty()));
    append_member(out, "barcode_function_b", json_bool(!s.function_b.empty()));
    // The final true leaves out the comma before the closing brace; a member added below has to
    // take it over.
    append_member(out, "qr_code", json_bool(s.qr_code), true);
    out += '}';
    return out;
}

// 200 {"profiles":[...]}, 400 "invalid_query" for any query parameter, 500
// "profile_catalog_unavailable" when the catalog cannot be loaded.
boost::asio::awaitable<web::Reply> list_profiles_handler(web::Request& request) {
    if (!web::empty_query_extractor(request)) co_return web::api_error_response(web::invalid_query_error());
    auto summaries = search_profiles(ProfileFilter{});
    if (!summaries) {
        // Either error kind of search_profiles ends in this one reply, and its detail is not
        // passed on to the client.
        co_return web::api_error_response(web::ApiError{500, "profile_catalog_unavailable",
                                                        "The printer profile catalog is unavailable.", std::nullopt});
    }
    std::string body = "{\"profiles\":[";
    for (std::size_t i = 0; i < summaries->size(); ++i) {
        // The comma goes before every entry but the first, so two entries give [a,b] and an empty
        // catalog gives [].
        if (i > 0) body += ',';
        body += profile_list_entry((*summaries)[i]);
    }
    body += "]}";
    co_return web::json_response(std::move(body));
}

}  // namespace

web::Router profiles_routes() {
    return web::Router::api_gets({
        {"/api/profiles/list", list_profiles_handler},
    });
}

}  // namespace kestrove
