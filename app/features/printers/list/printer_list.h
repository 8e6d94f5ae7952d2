#pragma once
// `printers list` on the terminal: one numbered block per configured printer, and the
// small text pieces that the other printer outputs share.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/errors.h"
#include "app/features/printers/snapshot.h"
#include "app/platform/screen.h"
#include "app/core/terminal_text.h"
#include "render/result.h"

namespace kestrove {

// The blocks of the printer list, each line written as soon as it is formed; texts from the
// inventory and the devices pass through escape_for_terminal. A failed write ends it with WriteHumanOutput.
Result<void, CliError> print_printer_list(const std::vector<SnapshotPrinter>& printers, TextWriter& out);

// The text forms in order, separated by ", ".
template <class T, class Form>
std::string join_with_comma(const std::vector<T>& items, Form form) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += form(items[i]);
    }
    return out;
}

// "host:port", with brackets around a host holding a colon unless it has them already.
std::string format_host_port(std::string_view host, std::uint16_t port);
// primary or "USB printer", then " (secondary)" when there is one.
std::string usb_printer_label(const std::optional<std::string>& primary, const std::optional<std::string>& secondary);

}  // namespace kestrove
