/*
 * Passes the config path and the parsed arguments to the one coroutine that matches the
 * alternative held by the command variant.
 */
#include "app/features/printers/printers_command.h"

#include <utility>
#include <variant>

#include "app/features/printers/add/add_command.h"
#include "app/features/printers/discover/discover_command.h"
#include "app/features/printers/list/list_command.h"

namespace kestrove {

namespace asio = boost::asio;

asio::awaitable<CommandResult> run_printers_command(PrintersArgs args, bool non_interactive) {
    auto config = std::move(args.config);
    // args is a by-value parameter, so it lives in the coroutine frame and this pointer stays
    // valid across co_await.
    if (auto* list = std::get_if<ListPrintersArgs>(&args.command)) {
        if (list->monitor) co_return co_await run_printer_monitor(std::move(config), *list, non_interactive);
        co_return co_await run_list_printers_once(std::move(config), *list);
    }
    if (auto* discover = std::get_if<DiscoverPrintersArgs>(&args.command))
        co_return co_await run_discover_printers(std::move(config), std::move(*discover));
    // Only add is left here; std::get would throw std::bad_variant_access for a fourth
    // alternative.
    co_return co_await run_add_printers(std::move(config), std::get<AddPrinterArgs>(std::move(args.command)),
                                        non_interactive);
}

}  // namespace kestrove
