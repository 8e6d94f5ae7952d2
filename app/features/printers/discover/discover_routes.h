#pragma once
// GET /api/printers/discover (one discovery run as a server-sent event stream) and
// GET /api/printers/discover/networks (what an automatic scan would cover).
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/features/printers/discover/discovery.h"
#include "app/http/api_error.h"
#include "app/http/router.h"

namespace kestrove {

// Form decoding of a query ("+" is a space, percent escapes); nothing when it cannot be decoded.
std::optional<std::vector<std::pair<std::string, std::string>>> decode_query_pairs(std::string_view query);
// The stream's options; 400 "invalid_query" for any unknown, repeated, empty or bad value.
Result<DiscoveryOptions, web::ApiError> parse_discovery_query(const std::vector<std::pair<std::string, std::string>>& pairs);
// 422 for NoDiscoverableSubnets, 400 for SubnetTooLargeToScan, 500 otherwise.
web::ApiError discovery_error_response(const CliError& error);

nlohmann::ordered_json scan_network_view(const ScanNetwork& network);
nlohmann::ordered_json skipped_network_view(const SkippedNetwork& skipped);
// The wire form of one event: "event: NAME", "data: JSON" and an empty line.
std::string encode_discovery_event(const DiscoveryEvent& event);
std::string encode_named_event(std::string_view name, std::string_view data);

boost::asio::awaitable<web::Reply> discover_printers_handler(web::Request& request);
boost::asio::awaitable<web::Reply> discovery_networks_handler(web::Request& request);

// GET /api/printers/discover and /api/printers/discover/networks.
web::Router discover_routes();

}  // namespace kestrove
