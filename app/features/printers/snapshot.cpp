#include "app/features/printers/snapshot.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "app/async/blocking.h"
#include "app/async/runtime.h"

namespace kestrove {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;

std::string_view to_string(Availability availability) {
    return availability == Availability::Connected ? "connected" : "unavailable";
}

// ---------------------------------------------------------------- network checks

namespace {

// One connection attempt within `limit`: resolution and connecting together.
asio::awaitable<bool> connect_once(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit,
                                   const HostResolver& resolve) {
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    tcp::socket socket(executor);
    auto connect = [&]() -> asio::awaitable<bool> {
        // An address text is used as it is; a bracketed IPv6 address loses its brackets.
        std::string_view name = host;
        if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
        boost::system::error_code ec;
        auto address = asio::ip::make_address(name, ec);
        if (!ec) {
            auto [cec] = co_await socket.async_connect(tcp::endpoint(address, port), asio::as_tuple(asio::use_awaitable));
            co_return !cec;
        }
        if (resolve) {
            const auto endpoints = co_await resolve(std::string(name), port);
            if (endpoints.empty()) co_return false;
            auto [cec, endpoint] = co_await asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable));
            (void)endpoint;
            co_return !cec;
        }
        auto [rec, results] = co_await resolver.async_resolve(std::string(name), std::to_string(port),
                                                              asio::as_tuple(asio::use_awaitable));
        if (rec) co_return false;
        auto [cec, endpoint] = co_await asio::async_connect(socket, results, asio::as_tuple(asio::use_awaitable));
        (void)endpoint;
        co_return !cec;
    };
    auto deadline = [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(executor, limit);
        co_await timer.async_wait(asio::use_awaitable);
        // Resolution may not honour cancellation by itself.
        resolver.cancel();
        boost::system::error_code ignored;
        socket.close(ignored);
    };
    auto result = co_await (connect() || deadline());
    boost::system::error_code ignored;
    socket.close(ignored);
    co_return result.index() == 0 && std::get<0>(result);
}

}  // namespace

asio::awaitable<bool> check_network_printer(std::string host, std::uint16_t port, NetworkCheckTimings timings,
                                            HostResolver resolve) {
    if (co_await connect_once(host, port, timings.attempt, resolve)) co_return true;
    asio::steady_timer pause(co_await asio::this_coro::executor, timings.pause);
    co_await pause.async_wait(asio::use_awaitable);
    co_return co_await connect_once(host, port, timings.attempt, resolve);
}

asio::awaitable<ReachabilityFlags> probe_configured_printers(const PrinterInventory& inventory,
                                                            NetworkCheckTimings timings) {
    ReachabilityFlags flags(inventory.network.size(), false);
    if (inventory.network.empty()) co_return flags;
    auto executor = has_current_runtime() ? current_runtime().worker_executor()
                                          : asio::any_io_executor(co_await asio::this_coro::executor);
    // Each check on its own strand: a cancellation reaches a spawned coroutine through its
    // executor, and on the bare multi-threaded executor it could land while the check itself
    // runs on another thread.
    using Operation = decltype(asio::co_spawn(asio::make_strand(executor), check_network_printer({}, 0, timings),
                                              asio::deferred));
    std::vector<Operation> checks;
    checks.reserve(inventory.network.size());
    for (const auto& entry : inventory.network)
        checks.push_back(asio::co_spawn(asio::make_strand(executor),
                                        check_network_printer(entry.endpoint.host, entry.endpoint.port, timings),
                                        asio::deferred));
    // Cancelling the caller cancels every check still running.
    auto [order, errors, results] = co_await asio::experimental::make_parallel_group(std::move(checks))
                                        .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)order;
    for (std::size_t j = 0; j < flags.size(); ++j) flags[j] = !errors[j] && results[j];
    co_return flags;
}

// ---------------------------------------------------------------- the list

std::vector<SnapshotPrinter> build_printer_list_entries(const UsbDeviceMatch& match, const PrinterInventory& inventory,
                                                        const ReachabilityFlags& flags, bool include_usb,
                                                        bool include_network) {
    std::vector<SnapshotPrinter> list;
    if (include_usb) {
        for (const auto& row : match.connected) {
            if (row.entry_index >= inventory.usb.size()) continue;
            const auto& entry = inventory.usb[row.entry_index];
            const auto& device = row.interface;
            SnapshotUsbConnection usb;
            usb.vendor_id = device.vendor_id;
            usb.product_id = device.product_id;
            usb.bus = device.bus;
            usb.address = device.address;
            usb.manufacturer = device.manufacturer;
            usb.product = device.product;
            usb.serial_number = device.serial_number ? device.serial_number : entry.selector.serial_number;
            usb.interface_number = entry.selector.interface_number;
            usb.out_endpoints = {entry.selector.out_endpoint};
            if (entry.selector.in_endpoint) usb.in_endpoints = {*entry.selector.in_endpoint};
            list.push_back(SnapshotPrinter{entry.name, entry.profile, std::move(usb), Availability::Connected});
        }
        for (std::size_t index : match.unmatched) {
            if (index >= inventory.usb.size()) continue;
            const auto& entry = inventory.usb[index];
            SnapshotUsbConnection usb;
            usb.vendor_id = entry.selector.vendor_id;
            usb.product_id = entry.selector.product_id;
            usb.serial_number = entry.selector.serial_number;
            usb.interface_number = entry.selector.interface_number;
            usb.out_endpoints = {entry.selector.out_endpoint};
            if (entry.selector.in_endpoint) usb.in_endpoints = {*entry.selector.in_endpoint};
            list.push_back(SnapshotPrinter{entry.name, entry.profile, std::move(usb), Availability::Unavailable});
        }
    }
    if (include_network) {
        for (std::size_t j = 0; j < inventory.network.size(); ++j) {
            const auto& entry = inventory.network[j];
            const bool reachable = j < flags.size() && flags[j];
            list.push_back(SnapshotPrinter{entry.name, entry.profile,
                                           SnapshotNetworkConnection{entry.endpoint.host, entry.endpoint.port},
                                           reachable ? Availability::Connected : Availability::Unavailable});
        }
    }
    return list;
}

std::strong_ordering compare_printer_entries(const SnapshotPrinter& a, const SnapshotPrinter& b) {
    if (auto c = static_cast<int>(a.availability) <=> static_cast<int>(b.availability); c != 0) return c;
    if (auto c = compare_printer_names(a.name, b.name); c != 0) return c;
    return static_cast<int>(a.transport()) <=> static_cast<int>(b.transport());
}

void sort_printer_entries(std::vector<SnapshotPrinter>& printers) {
    std::stable_sort(printers.begin(), printers.end(),
                     [](const SnapshotPrinter& a, const SnapshotPrinter& b) { return compare_printer_entries(a, b) < 0; });
}

std::strong_ordering compare_printer_choice_names(const std::optional<std::string>& a,
                                                  const std::optional<std::string>& b) {
    return compare_printer_names(a ? std::string_view(*a) : std::string_view(),
                                 b ? std::string_view(*b) : std::string_view());
}

Result<PrinterListReading, ApplicationError> assemble_printer_list(std::optional<PrinterTransport> transport,
                                                                   const PrinterInventory& inventory,
                                                                   std::filesystem::path path,
                                                                   const ReachabilityFlags& flags,
                                                                   platform::UsbBackend& usb) {
    const bool include_usb = !transport || *transport == PrinterTransport::Usb;
    const bool include_network = !transport || *transport == PrinterTransport::Network;
    std::vector<UsbDeviceSummary> summaries;
    if (include_usb && !inventory.usb.empty()) {
        summaries = KESTROVE_TRY(list_usb_device_summaries(usb));
    }
    auto match = assign_usb_devices(std::move(summaries), inventory.usb);
    auto list = build_printer_list_entries(match, inventory, flags, include_usb, include_network);
    sort_printer_entries(list);
    return PrinterListReading{std::move(path), std::move(list)};
}

Result<PrinterListReading, ApplicationError> assemble_printer_list(std::optional<PrinterTransport> transport,
                                                                   const PrinterInventory& inventory,
                                                                   std::filesystem::path path,
                                                                   const ReachabilityFlags& flags) {
    return assemble_printer_list(transport, inventory, std::move(path), flags, platform::system_usb_backend());
}

asio::awaitable<Result<PrinterListReading, ApplicationError>> take_inventory_snapshot(
    std::optional<std::filesystem::path> config, std::optional<PrinterTransport> transport, platform::UsbBackend& usb,
    NetworkCheckTimings timings, InventoryFiles files) {
    // Reading the file and listing the USB devices block: both run on the blocking pool.
    auto load = [config, files]() -> Result<std::pair<PrinterInventory, std::filesystem::path>, ApplicationError> {
        auto inventory = load_inventory(config, files);
        if (!inventory) return Unexpected(std::move(inventory.error()));
        auto location = inventory_file_location(config);
        if (!location) return Unexpected(std::move(location.error()));
        return std::pair{std::move(*inventory), std::move(location->path)};
    };
    auto loaded = co_await on_blocking_pool(std::move(load));
    if (!loaded) co_return Unexpected(std::move(loaded.error()));
    auto shared = std::make_shared<std::pair<PrinterInventory, std::filesystem::path>>(std::move(*loaded));
    ReachabilityFlags flags;
    if (transport != PrinterTransport::Usb) flags = co_await probe_configured_printers(shared->first, timings);
    auto assemble = [transport, shared, flags = std::move(flags), backend = &usb] {
        return assemble_printer_list(transport, shared->first, shared->second, flags, *backend);
    };
    co_return co_await on_blocking_pool(std::move(assemble));
}

asio::awaitable<Result<PrinterListReading, ApplicationError>> take_inventory_snapshot(
    std::optional<std::filesystem::path> config, std::optional<PrinterTransport> transport, InventoryFiles files) {
    co_return co_await take_inventory_snapshot(std::move(config), transport, platform::system_usb_backend(),
                                               NetworkCheckTimings{}, files);
}

// ---------------------------------------------------------------- JSON form

SnapshotTime snapshot_clock_now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string format_rfc3339(SnapshotTime time) {
    using namespace std::chrono;
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss<nanoseconds> clock{time - day};
    const int year = static_cast<int>(date.year());
    if (year < 0 || year > 9999) fatal_stop("a UTC inventory snapshot should always format as RFC 3339");
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, static_cast<unsigned>(date.month()),
                                   static_cast<unsigned>(date.day()), clock.hours().count(), clock.minutes().count(),
                                   clock.seconds().count());
    const auto fraction = clock.subseconds().count();
    if (fraction != 0) {
        std::string digits = fmt::format("{:09}", fraction);
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        text += "." + digits;
    }
    text += "Z";
    return text;
}

namespace {
template <class T>
nlohmann::ordered_json optional_value(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}
}  // namespace

nlohmann::ordered_json printer_view(const SnapshotPrinter& printer) {
    nlohmann::ordered_json view;
    view["name"] = printer.name;
    view["transport"] = to_string(printer.transport());
    view["availability"] = to_string(printer.availability);
    view["profile"] = optional_value(printer.profile);
    nlohmann::ordered_json connection;
    if (const auto* usb = std::get_if<SnapshotUsbConnection>(&printer.connection)) {
        connection["type"] = "usb";
        connection["vendor_id"] = usb->vendor_id;
        connection["product_id"] = usb->product_id;
        connection["bus"] = optional_value(usb->bus);
        connection["address"] = usb->address ? nlohmann::ordered_json(unsigned{*usb->address}) : nullptr;
        connection["manufacturer"] = optional_value(usb->manufacturer);
        connection["product"] = optional_value(usb->product);
        connection["serial_number"] = optional_value(usb->serial_number);
        connection["interface_number"] = unsigned{usb->interface_number};
        auto numbers = [](const std::vector<std::uint8_t>& list) {
            auto array = nlohmann::ordered_json::array();
            for (auto value : list) array.push_back(unsigned{value});
            return array;
        };
        connection["out_endpoints"] = numbers(usb->out_endpoints);
        connection["in_endpoints"] = numbers(usb->in_endpoints);
    } else {
        const auto& network = std::get<SnapshotNetworkConnection>(printer.connection);
        connection["type"] = "network";
        connection["host"] = network.host;
        connection["port"] = network.port;
    }
    view["connection"] = std::move(connection);
    return view;
}

nlohmann::ordered_json snapshot_view(const InventorySnapshot& snapshot) {
    nlohmann::ordered_json view;
    view["updated_at"] = format_rfc3339(snapshot.updated_at);
    view["warning"] = optional_value(snapshot.warning);
    auto printers = nlohmann::ordered_json::array();
    for (const auto& printer : snapshot.printers) printers.push_back(printer_view(printer));
    view["printers"] = std::move(printers);
    return view;
}

std::string snapshot_json(const InventorySnapshot& snapshot) {
    try {
        // Device strings are not guaranteed to be UTF-8: replaced, never a failure.
        return snapshot_view(snapshot).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (...) {
        fatal_stop("printer inventory snapshots contain only serializable fields");
    }
}

}  // namespace kestrove
