#pragma once
// The serve command: its listeners, the web app and the virtual IP printer.
// The errors of this feature: one struct per kind; their names and messages are the table in
// serve_errors.cpp (its rows in the order of the variants below).
#include "app/errors.h"

namespace kestrove {

namespace serve_error {
struct BindWeb {
    boost::asio::ip::tcp::endpoint address;
    IoError source;
};
struct NoAutomaticWebPort {};
struct ServeWeb {
    IoError source;
};
struct BindRawPrinter {
    boost::asio::ip::tcp::endpoint address;
    IoError source;
};
struct NoAutomaticRawPort {};
struct ServeRawPrinter {
    IoError source;
};
struct InvalidIdleTimeout {};
struct NoListener {};
struct NoWebAppWithoutWebListener {};
}  // namespace serve_error

using ServeCliError = std::variant<serve_error::BindWeb, serve_error::NoAutomaticWebPort, serve_error::ServeWeb, serve_error::BindRawPrinter, serve_error::NoAutomaticRawPort, serve_error::ServeRawPrinter, serve_error::InvalidIdleTimeout, serve_error::NoListener, serve_error::NoWebAppWithoutWebListener>;

namespace serve_error {
template <class T>
    requires error_kind_of<T, ServeCliError>
ServeCliError cli_family_of(const T&);
ErrorForm error_form(const ServeCliError& error);
}  // namespace serve_error

}  // namespace kestrove
