#include "app/http/host_check.h"

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <optional>

#include "app/core/text_forms.h"
#include "app/http/listen.h"
#include "app/platform/host_name.h"

namespace kestrove::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Whether a Host value is served while the server listens beyond loopback: an IP literal,
// localhost or one of `own_names` (this machine's names), with the bound port (or none when that
// port is 80). Another name may point here through DNS rebinding, so it is refused.
bool host_served_beyond_loopback(std::string_view host, std::uint16_t port, const std::vector<std::string>& own_names) {
    std::string_view name = host;
    std::optional<std::string_view> given_port;
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(1, close - 1);
        const auto rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) return false;
            given_port = rest.substr(1);
        }
        error_code ec;
        const auto address = asio::ip::make_address_v6(std::string(name), ec);
        if (ec || address.scope_id() != 0) return false;
    } else {
        if (const auto colon = host.find(':'); colon != std::string_view::npos) {
            name = host.substr(0, colon);
            given_port = host.substr(colon + 1);
        }
        if (name.empty()) return false;
        error_code ec;
        (void)asio::ip::make_address_v4(std::string(name), ec);
        const bool named = beast::iequals(name, "localhost") ||
                           std::any_of(own_names.begin(), own_names.end(), [&](const std::string& n) { return beast::iequals(n, name); });
        if (ec && !named) return false;
    }
    return given_port ? *given_port == std::to_string(port) : port == 80;
}

// The names this machine answers to without asking a resolver: its host name and, for a
// dotted one, its first label.
std::vector<std::string> own_host_names() {
    std::vector<std::string> names;
    auto name = platform::own_host_name();
    if (!name) return names;
    names.push_back(*name);
    if (const auto dot = name->find('.'); dot != std::string::npos && dot > 0) names.push_back(name->substr(0, dot));
    return names;
}

// The Host header values served while listening on `local` (loopback only; empty otherwise,
// where the Host is checked by its form instead).
std::vector<std::string> allowed_hosts(const tcp::endpoint& local) {
    if (!is_loopback_address(local.address())) return {};
    const auto port = std::to_string(local.port());
    std::vector<std::string> hosts = {"localhost:" + port, "127.0.0.1:" + port, "[::1]:" + port};
    auto own = socket_address_text(local);
    if (std::find(hosts.begin(), hosts.end(), own) == hosts.end()) hosts.push_back(std::move(own));
    return hosts;
}

}  // namespace

HostCheck::HostCheck(const tcp::endpoint& local) : port_(local.port()), hosts_(allowed_hosts(local)) {
    if (hosts_.empty()) own_names_ = own_host_names();
}

bool HostCheck::serves(std::string_view host) const {
    if (hosts_.empty()) return host_served_beyond_loopback(host, port_, own_names_);
    return std::any_of(hosts_.begin(), hosts_.end(), [&](const std::string& h) { return beast::iequals(h, host); });
}

}  // namespace kestrove::web
