/*
 * Pairs a constant table, holding each failure's name, message and usage-error mark, with the
 * values that belong in the message. error_form is the only way in, and Fields supplies the values
 * for the two bind failures.
 */
#include "app/features/serve/serve_errors.h"
#include "app/core/text_forms.h"

namespace kestrove::serve_error {

namespace {

constexpr ErrorTable<ServeCliError> kServeCliErrors{{
    {"BindWeb", "could not bind web app to {}: {}"},
    {"NoAutomaticWebPort", "no loopback web port from 9000 through 9099 is available"},
    {"ServeWeb", "web app failed: {}"},
    {"BindRawPrinter", "could not bind virtual IP printer to {}: {}"},
    {"NoAutomaticRawPort", "no loopback virtual IP printer port from 9100 through 9109 is available"},
    {"ServeRawPrinter", "virtual IP printer failed: {}"},
    {"InvalidIdleTimeout", "idle timeout must be a positive number of seconds"},
    {"NoListener", "serve needs --listen, --web-listen, or both", /*usage_error=*/true},
    {"NoWebAppWithoutWebListener", "--no-web-app needs --web-listen", /*usage_error=*/true},
}};

struct Fields {
    // The constraint admits just the two kinds that carry an address. The fields follow the order
    // of the {} places in their messages: the address first, then the I/O error.
    template <error_kind_of<std::variant<BindWeb, BindRawPrinter>> BindFailure>
    std::vector<ErrorField> operator()(const BindFailure& e) const {
        return {{"address", socket_address_text(e.address), socket_address_text(e.address)},
                error_field::io(e.source)};
    }
};

}  // namespace

ErrorForm error_form(const ServeCliError& error) { return kServeCliErrors.form(error, Fields{}); }

}  // namespace kestrove::serve_error
