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

#include <algorithm>
#include <deque>
#include <mutex>

#include "app/async/blocking.h"
#include "app/async/runtime.h"
#include "app/platform/process_resources.h"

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

std::size_t network_checks_at_once() {
    // Each attempt holds a descriptor; several readings (the monitor, list requests) may run
    // at once beside the capture's connections.
    return std::clamp<std::size_t>(platform::open_files_limit() / 16, 16, 256);
}

namespace {

// The checks of one reading: first attempts in inventory order, then the second attempts of
// the failed ones, each not before its pause is over. Shared by the reading's workers, each
// on a strand of its own (the attempts spread over the worker threads).
class CheckQueue {
public:
    CheckQueue(std::vector<NetworkPrinterEntry> network, NetworkCheckTimings timings)
        : timings(timings), network_(std::move(network)), flags_(network_.size(), false) {}

    struct Attempt {
        const NetworkEndpoint* endpoint;
        std::size_t index;
        bool second;
        std::chrono::steady_clock::time_point due;  // of a second attempt
    };
    // The next attempt: a first one while any is left, else the longest-waiting second one.
    std::optional<Attempt> next() {
        std::lock_guard lock(mutex_);
        if (next_ < network_.size()) {
            const std::size_t j = next_++;
            return Attempt{&network_[j].connection, j, false, {}};
        }
        if (second_.empty()) return std::nullopt;
        const auto [j, due] = second_.front();
        second_.pop_front();
        return Attempt{&network_[j].connection, j, true, due};
    }
    // A failed first attempt queues the second one before its worker looks for more, so none
    // is left behind by workers that end.
    void record(const Attempt& attempt, bool connected) {
        std::lock_guard lock(mutex_);
        if (connected || attempt.second) {
            flags_[attempt.index] = connected;
        } else {
            second_.emplace_back(attempt.index, std::chrono::steady_clock::now() + timings.pause);
        }
    }
    ReachabilityFlags take_flags() {
        std::lock_guard lock(mutex_);
        return std::move(flags_);
    }

    const NetworkCheckTimings timings;

private:
    std::mutex mutex_;
    const std::vector<NetworkPrinterEntry> network_;  // a copy: a dropped reading may leave workers behind
    ReachabilityFlags flags_;
    std::size_t next_ = 0;
    std::deque<std::pair<std::size_t, std::chrono::steady_clock::time_point>> second_;  // in pause order
};

asio::awaitable<void> check_worker(std::shared_ptr<CheckQueue> queue) {
    auto executor = co_await asio::this_coro::executor;
    const HostResolver system_resolver;
    while (auto attempt = queue->next()) {
        if (attempt->second) {
            asio::steady_timer pause(executor, attempt->due);
            co_await pause.async_wait(asio::use_awaitable);
        }
        const bool connected =
            co_await connect_once(attempt->endpoint->host, attempt->endpoint->port, queue->timings.attempt, system_resolver);
        queue->record(*attempt, connected);
    }
}

}  // namespace

asio::awaitable<ReachabilityFlags> probe_configured_printers(const PrinterInventory& inventory,
                                                            NetworkCheckTimings timings) {
    auto network = network_printers(inventory);
    if (network.empty()) co_return ReachabilityFlags{};
    auto executor = has_current_runtime() ? current_runtime().worker_executor()
                                          : asio::any_io_executor(co_await asio::this_coro::executor);
    // Every printer gets its attempt, a pause and a second attempt as check_network_printer
    // gives them, but only so many attempts run at once: with all at once, a large inventory
    // held a coroutine, a socket and a strand per printer (200,000 printers: 1.4 GB). Up to
    // that many printers all are checked at the same time. Each worker on its own strand: a
    // cancellation reaches a spawned coroutine through its executor, and on the bare
    // multi-threaded executor it could land while the worker itself runs on another thread.
    const std::size_t printers = network.size();
    auto queue = std::make_shared<CheckQueue>(std::move(network), timings);
    using Operation = decltype(asio::co_spawn(asio::make_strand(executor), check_worker(queue), asio::deferred));
    std::vector<Operation> workers;
    const std::size_t count = std::min(printers, network_checks_at_once());
    workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        workers.push_back(asio::co_spawn(asio::make_strand(executor), check_worker(queue), asio::deferred));
    // Cancelling the caller cancels every check still running; a worker that ended abnormally
    // leaves its printers unreachable.
    auto [order, errors] = co_await asio::experimental::make_parallel_group(std::move(workers))
                               .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)order;
    (void)errors;
    co_return queue->take_flags();
}

// ---------------------------------------------------------------- the list

namespace {

// A configured USB printer as the list shows it: its configured identity and endpoints, with
// the identity of the present device it was matched to, if any, over them.
SnapshotUsbConnection usb_connection_view(const UsbSelector& selector, const UsbDeviceSummary* device) {
    SnapshotUsbConnection usb;
    usb.vendor_id = selector.vendor_id;
    usb.product_id = selector.product_id;
    usb.serial_number = selector.serial_number;
    usb.interface_number = selector.interface_number;
    usb.out_endpoints = {selector.out_endpoint};
    if (selector.in_endpoint) usb.in_endpoints = {*selector.in_endpoint};
    if (device != nullptr) {
        usb.vendor_id = device->vendor_id;
        usb.product_id = device->product_id;
        usb.bus = device->bus;
        usb.address = device->address;
        usb.manufacturer = device->manufacturer;
        usb.product = device->product;
        if (device->serial_number) usb.serial_number = device->serial_number;
    }
    return usb;
}

// Connected USB rows, then unmatched USB entries, then network entries (unsorted).
std::vector<SnapshotPrinter> build_printer_list_entries(const UsbDeviceMatch& match, const PrinterInventory& inventory,
                                                        const ReachabilityFlags& flags, bool include_usb,
                                                        bool include_network) {
    std::vector<SnapshotPrinter> list;
    if (include_usb) {
        const auto usb = usb_printers(inventory);
        for (const auto& row : match.connected) {
            if (row.entry_index >= usb.size()) continue;
            const auto& entry = usb[row.entry_index];
            list.push_back(SnapshotPrinter{entry.name, entry.profile, usb_connection_view(entry.connection, &row.interface),
                                           Availability::Connected});
        }
        for (std::size_t index : match.unmatched) {
            if (index >= usb.size()) continue;
            const auto& entry = usb[index];
            list.push_back(SnapshotPrinter{entry.name, entry.profile, usb_connection_view(entry.connection, nullptr),
                                           Availability::Unavailable});
        }
    }
    if (include_network) {
        std::size_t j = 0;  // the flags follow the network printers alone
        for (const auto& entry : inventory.printers) {
            // One case per transport, so that a new one cannot drop out of the list unseen.
            std::visit(Overloaded{
                           [](const UsbSelector&) {},  // listed above, from the device match
                           [&](const NetworkEndpoint& endpoint) {
                               const bool reachable = j < flags.size() && flags[j];
                               ++j;
                               list.push_back(SnapshotPrinter{entry.name, entry.profile, endpoint,
                                                              reachable ? Availability::Connected
                                                                        : Availability::Unavailable});
                           },
                       },
                       entry.connection);
        }
    }
    return list;
}

}  // namespace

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
    const auto configured = usb_printers(inventory);
    std::vector<UsbDeviceSummary> summaries;
    if (include_usb && !configured.empty()) {
        summaries = KESTROVE_TRY(list_usb_device_summaries(usb));
    }
    auto match = assign_usb_devices(std::move(summaries), configured);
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
    NetworkCheckTimings timings) {
    // Reading the file and listing the USB devices block: both run on the blocking pool.
    auto load = [config]() -> Result<std::pair<PrinterInventory, std::filesystem::path>, ApplicationError> {
        auto inventory = load_inventory(config);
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
    std::optional<std::filesystem::path> config, std::optional<PrinterTransport> transport) {
    co_return co_await take_inventory_snapshot(std::move(config), transport, platform::system_usb_backend(),
                                               NetworkCheckTimings{});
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
nlohmann::ordered_json printer_view(const SnapshotPrinter& printer) {
    nlohmann::ordered_json view;
    view["name"] = printer.name;
    view["transport"] = to_string(printer.transport());
    view["availability"] = to_string(printer.availability);
    view["profile"] = optional_value(printer.profile);
    nlohmann::ordered_json connection;
    std::visit(
        Overloaded{
            [&](const SnapshotUsbConnection& usb) {
                connection["type"] = to_string(PrinterTransport::Usb);
                connection["vendor_id"] = usb.vendor_id;
                connection["product_id"] = usb.product_id;
                connection["bus"] = optional_value(usb.bus);
                connection["address"] = usb.address ? nlohmann::ordered_json(unsigned{*usb.address}) : nullptr;
                connection["manufacturer"] = optional_value(usb.manufacturer);
                connection["product"] = optional_value(usb.product);
                connection["serial_number"] = optional_value(usb.serial_number);
                connection["interface_number"] = unsigned{usb.interface_number};
                auto numbers = [](const std::vector<std::uint8_t>& list) {
                    auto array = nlohmann::ordered_json::array();
                    for (auto value : list) array.push_back(unsigned{value});
                    return array;
                };
                connection["out_endpoints"] = numbers(usb.out_endpoints);
                connection["in_endpoints"] = numbers(usb.in_endpoints);
            },
            [&](const NetworkEndpoint& network) {
                connection["type"] = to_string(PrinterTransport::Network);
                connection["host"] = network.host;
                connection["port"] = network.port;
            },
        },
        printer.connection);
    view["connection"] = std::move(connection);
    return view;
}

}  // namespace

std::string snapshot_json(const InventorySnapshot& snapshot) {
    // Written one printer at a time: the whole view of a large
    // inventory as JSON values would take many times the text it becomes.
    const auto compact = [](const nlohmann::ordered_json& value) {
        // Device strings are not guaranteed to be UTF-8: replaced, never a failure.
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    try {
        nlohmann::ordered_json head;
        head["updated_at"] = format_rfc3339(snapshot.updated_at);
        head["warning"] = optional_value(snapshot.warning);
        head["printers"] = nlohmann::ordered_json::array();
        std::string text = compact(head);
        text.resize(text.size() - 2);  // the closing "]}" of the empty list
        for (std::size_t i = 0; i < snapshot.printers.size(); ++i) {
            if (i > 0) text += ',';
            text += compact(printer_view(snapshot.printers[i]));
        }
        text += "]}";
        return text;
    } catch (...) {
        fatal_stop("printer inventory snapshots contain only serializable fields");
    }
}

}  // namespace kestrove
