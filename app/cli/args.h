#pragma once
// The argument records that a successful parse of the command line becomes. They are plain
// values, moved whole into the runner of their command.
#include "app/features/printers/model.h"
#include "app/features/profiles/model.h"
#include "app/input/input_format.h"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrove {

// ---------------------------------------------------------------- listen requests

// The socket address of a listener.
using ListenAddress = boost::asio::ip::tcp::endpoint;

// `--listen` / `--web-listen`: not requested (option absent), requested without an address
// (option without a value: the first free port of the command's range on 127.0.0.1), or
// requested with an address.
struct ListenRequest {
    bool requested = false;
    std::optional<ListenAddress> address;  // only when requested with a value

    static ListenRequest not_requested() { return {}; }
    static ListenRequest first_free_port() { return {true, std::nullopt}; }
    static ListenRequest at(ListenAddress address) { return {true, address}; }
};

// ---------------------------------------------------------------- records

struct RenderArgs {
    std::filesystem::path source;
    InputFormat format = InputFormat::Auto;
    std::optional<std::string> profile;
    std::optional<std::filesystem::path> output;
    std::optional<std::filesystem::path> output_dir;
    std::optional<std::uint64_t> sheet;
    std::uint32_t scale = 1;
    bool no_antialias = false;
};

struct PrintArgs {
    std::optional<std::filesystem::path> source;
    InputFormat format = InputFormat::Auto;
    std::optional<std::string> printer;
    std::optional<std::filesystem::path> config;
    std::optional<NetworkTarget> network;
};

struct ServeArgs {
    std::string profile = std::string(kReferenceProfileId);
    std::optional<std::filesystem::path> config;
    std::optional<std::string> extension_id;
    ListenRequest listen;
    ListenRequest web_listen;
    double idle_timeout = 20.0;  // seconds
    std::uint32_t scale = 3;
    bool no_antialias = false;
    bool no_open = false;
    bool no_web_app = false;
};

struct ListPrintersArgs {
    std::optional<PrinterTransport> transport;
    bool monitor = false;
};

struct DiscoverPrintersArgs {
    std::optional<PrinterTransport> transport;
    std::optional<std::uint16_t> port;
    std::vector<Ipv4Subnet> subnet;       // in command-line order
    std::optional<std::uint64_t> timeout;  // milliseconds
};

struct AddPrinterArgs {
    std::optional<std::string> name;
    std::optional<PrinterTransport> transport;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::uint16_t> vendor_id;
    std::optional<std::uint16_t> product_id;
    std::optional<std::string> serial;
    std::optional<std::string> profile;
    bool discover = false;
    std::vector<Ipv4Subnet> subnet;        // in command-line order
    std::optional<std::uint64_t> timeout;  // milliseconds
};

// One of list, add, discover (in this order).
using PrintersCommand = std::variant<ListPrintersArgs, AddPrinterArgs, DiscoverPrintersArgs>;

struct PrintersArgs {
    std::optional<std::filesystem::path> config;
    PrintersCommand command;
};

struct ListProfilesArgs {
    std::optional<std::string> vendor;
    std::optional<CalibrationProvenance> source;
    std::optional<std::string> search;
    bool json = false;
};

struct GetProfileArgs {
    std::string id;
    bool json = false;
};

struct FindProfileArgs {};

// One of list, get, find (in this order).
using ProfilesCommand = std::variant<ListProfilesArgs, GetProfileArgs, FindProfileArgs>;

struct ProfilesArgs {
    ProfilesCommand command;
};

enum class TelemetryCommand : std::uint8_t { On, Off, Status };

struct TelemetryArgs {
    TelemetryCommand command = TelemetryCommand::Status;
};

struct SendTelemetryArgs {
    std::string event;
};

// One variant per command, in the order of the command tree.
using CliCommand = std::variant<RenderArgs, PrintArgs, ServeArgs, PrintersArgs, ProfilesArgs, TelemetryArgs,
                                SendTelemetryArgs>;

struct Cli {
    bool non_interactive = false;
    CliCommand command;
};

}  // namespace kestrove
