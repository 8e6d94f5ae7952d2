#pragma once
// The error families of the serve command: its listeners, the web app and the virtual IP printer.
// One struct per kind; ServeCliError is what its commands return. Their names and messages are the
// table in serve_errors.cpp, its rows in the order of the variants below.
#include "app/core/errors.h"

namespace kestrove {

namespace serve_error {
struct BindWeb {
    boost::asio::ip::tcp::endpoint address;
    IoError source;
};
struct NoAutomaticWebPort {};
struct ServeWeb : IoCause {};
struct BindRawPrinter {
    boost::asio::ip::tcp::endpoint address;
    IoError source;
};
struct NoAutomaticRawPort {};
struct ServeRawPrinter : IoCause {};
struct InvalidIdleTimeout {};
struct NoListener {};
struct NoWebAppWithoutWebListener {};
}  // namespace serve_error

using ServeCliError = std::variant<
    serve_error::BindWeb, serve_error::NoAutomaticWebPort, serve_error::ServeWeb, serve_error::BindRawPrinter,
    serve_error::NoAutomaticRawPort, serve_error::ServeRawPrinter, serve_error::InvalidIdleTimeout,
    serve_error::NoListener, serve_error::NoWebAppWithoutWebListener>;

namespace serve_error {
KESTROVE_CLI_ERROR_FAMILY(ServeCliError);
}  // namespace serve_error

}  // namespace kestrove
