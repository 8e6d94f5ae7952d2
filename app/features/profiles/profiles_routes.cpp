#include "app/features/profiles/profiles_routes.h"

#include "app/features/profiles/json_text.h"
#include "app/http/api_error.h"

namespace kestrove {

namespace {

void append_bool(std::string& out, std::string_view key, bool value, bool last = false) {
    profiles::append_json_key(out, key);
    out += value ? "true" : "false";
    if (!last) out += ',';
}

}  // namespace

std::string profile_list_entry(const ProfileSummary& s) {
    std::string out = "{";
    profiles::append_json_key(out, "id");
    profiles::append_json_string(out, s.id);
    out += ',';
    profiles::append_json_key(out, "vendor");
    profiles::append_json_string(out, s.vendor);
    out += ',';
    profiles::append_json_key(out, "model");
    profiles::append_json_string(out, s.model);
    out += ',';
    profiles::append_json_key(out, "source");
    profiles::append_json_string(out, to_string(s.source));
    out += ',';
    profiles::append_json_key(out, "paper_width_mm");
    out += profiles::json_double(s.paper_width_mm);
    out += ',';
    profiles::append_json_key(out, "printable_width_mm");
    out += profiles::json_double(s.printable_width_mm);
    out += ',';
    profiles::append_json_key(out, "printable_width_dots");
    out += std::to_string(s.printable_width_dots);
    out += ',';
    profiles::append_json_key(out, "dpi_x");
    out += std::to_string(s.dpi_x);
    out += ',';
    profiles::append_json_key(out, "dpi_y");
    out += std::to_string(s.dpi_y);
    out += ',';
    append_bool(out, "full_cut", s.paper_full_cut);
    append_bool(out, "partial_cut", s.paper_part_cut);
    append_bool(out, "barcode_function_a", !s.function_a.empty());
    append_bool(out, "barcode_function_b", !s.function_b.empty());
    append_bool(out, "qr_code", s.qr_code, true);
    out += '}';
    return out;
}

boost::asio::awaitable<web::Reply> list_profiles_handler(web::Request& request) {
    if (!web::empty_query_extractor(request)) co_return web::api_error_response(web::invalid_query_error());
    auto summaries = search_profiles(ProfileFilter{});
    if (!summaries) {
        co_return web::api_error_response(web::ApiError{500, "profile_catalog_unavailable",
                                                        "The printer profile catalog is unavailable.", std::nullopt});
    }
    std::string body = "{\"profiles\":[";
    for (std::size_t i = 0; i < summaries->size(); ++i) {
        if (i > 0) body += ',';
        body += profile_list_entry((*summaries)[i]);
    }
    body += "]}";
    co_return web::json_response(std::move(body));
}

web::Router profiles_routes() {
    web::Router router;
    router.api_get("/api/profiles/list", list_profiles_handler);
    return router;
}

}  // namespace kestrove
