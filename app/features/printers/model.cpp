#include "app/features/printers/model.h"

#include "app/platform/utf8_text.h"
#include "app/core/value_text.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <vector>

namespace kestrove {

namespace {

bool is_cased(utf8proc_int32_t cp) {
    const auto category = utf8proc_category(cp);
    return category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL || category == UTF8PROC_CATEGORY_LT;
}

bool is_case_ignorable(utf8proc_int32_t cp) {
    const auto category = utf8proc_category(cp);
    return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_ME || category == UTF8PROC_CATEGORY_CF ||
           category == UTF8PROC_CATEGORY_LM || category == UTF8PROC_CATEGORY_SK || cp == '\'' || cp == 0x2019;
}

// The full lower-case mapping: the simple one plus the two context rules of
// SpecialCasing that apply everywhere (dotted capital I, final sigma).
std::string lower_case(std::string_view text) {
    std::vector<utf8proc_int32_t> points;
    std::vector<bool> raw;  // bytes that are not UTF-8 stay as they are
    for_each_utf8(
        text, [&](char32_t cp, std::string_view) { points.push_back(static_cast<utf8proc_int32_t>(cp)); },
        [&](unsigned char byte) {
            raw.resize(points.size() + 1, false);
            raw[points.size()] = true;
            points.push_back(byte);
        });
    raw.resize(points.size(), false);
    std::string out;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const utf8proc_int32_t cp = points[i];
        if (raw[i]) {
            out += static_cast<char>(cp);
        } else if (cp == 0x130) {
            out += "i\xCC\x87";
        } else if (cp == 0x3A3) {
            bool before = false, after = false;
            for (std::size_t j = i; j-- > 0;) {
                if (raw[j] || is_case_ignorable(points[j])) continue;
                before = is_cased(points[j]);
                break;
            }
            for (std::size_t j = i + 1; j < points.size(); ++j) {
                if (raw[j] || is_case_ignorable(points[j])) continue;
                after = is_cased(points[j]);
                break;
            }
            append_utf8_code_point(out, before && !after ? 0x3C2 : 0x3C3);
        } else {
            append_utf8_code_point(out, static_cast<char32_t>(utf8proc_tolower(cp)));
        }
    }
    return out;
}

}  // namespace

std::string_view to_string(PrinterTransport transport) {
    for (const auto& [value, name] : kPrinterTransportNames)
        if (value == transport) return name;
    return {};
}

std::optional<PrinterTransport> transport_from_text(std::string_view text) {
    for (const auto& [value, name] : kPrinterTransportNames)
        if (name == text) return value;
    return std::nullopt;
}

std::strong_ordering compare_printer_names(std::string_view a, std::string_view b) {
    // string_view compares as unsigned bytes.
    if (const int c = std::string_view(lower_case(a)).compare(lower_case(b)); c != 0) return c <=> 0;
    return a.compare(b) <=> 0;
}

std::string NetworkTarget::to_string() const {
    if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

std::string Ipv4Subnet::to_string() const {
    return fmt::format("{}.{}.{}.{}/{}", network >> 24, (network >> 16) & 0xff, (network >> 8) & 0xff,
                       network & 0xff, prefix);
}

Result<Ipv4Subnet, std::string> parse_cidr_subnet(std::string_view text) {
    auto fail = [&] { return Unexpected(fmt::format("expected CIDR notation such as 10.42.0.0/24, found `{}`", text)); };
    std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return fail();
    std::uint32_t address = 0;
    std::uint64_t prefix = 0;
    if (!parse_ipv4(trim_unicode_white_space(text.substr(0, slash)), address)) return fail();
    if (!parse_unsigned_decimal(trim_unicode_white_space(text.substr(slash + 1)), 255, prefix) || prefix > 32)
        return fail();
    std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return Ipv4Subnet{address & mask, static_cast<std::uint8_t>(prefix)};
}

}  // namespace kestrove
