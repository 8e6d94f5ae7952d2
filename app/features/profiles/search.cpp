#include "app/features/profiles/search.h"

#include "app/features/profiles/catalog.h"
#include "app/features/profiles/json_text.h"
#include "app/terminal_text_utf8.h"
#include "app/features/profiles/profiles_errors.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <tuple>

namespace kestrove {
namespace {

using profiles::append_json_string;
using profiles::json_double;

struct DecodedChar {
    std::int32_t codepoint;  // -1 for a byte that is not valid UTF-8
    std::size_t offset;
    std::size_t length;
};

std::vector<DecodedChar> decode(std::string_view text) {
    std::vector<DecodedChar> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        utf8proc_int32_t cp = 0;
        const auto used = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                           static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
        if (used <= 0) {
            out.push_back({-1, pos, 1});
            ++pos;
        } else {
            out.push_back({cp, pos, static_cast<std::size_t>(used)});
            pos += static_cast<std::size_t>(used);
        }
    }
    return out;
}

void append_codepoint(std::string& out, std::int32_t cp) {
    utf8proc_uint8_t buffer[4];
    const auto n = utf8proc_encode_char(cp, buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

bool is_cased(std::int32_t cp) {
    if (cp < 0) return false;
    return utf8proc_tolower(cp) != cp || utf8proc_toupper(cp) != cp;
}

bool is_case_ignorable(std::int32_t cp) {
    if (cp < 0) return false;
    switch (utf8proc_category(cp)) {
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_SK: return true;
        default: return cp == '\'' || cp == 0x2019 || cp == '.' || cp == ':' || cp == 0xB7;
    }
}

// As decode(text).size(), without building the list: the table counts every cell twice.
std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for_each_utf8(text, [&](char32_t, std::string_view) { ++count; }, [&](unsigned char) { ++count; });
    return count;
}

std::string one_decimal(double value) { return fmt::format("{:.1f}", value); }

std::string_view yes_no(bool value) { return value ? "yes" : "no"; }

std::string barcode_list(const BarcodeSystemSet& set) {
    if (set.empty()) return "none";
    std::string out;
    for (const BarcodeSystem system : set) {
        if (!out.empty()) out += ", ";
        out += barcode_system_name(system);
    }
    return out;
}

// Pretty JSON in the command's form: two spaces per level, ": " after keys.
class PrettyWriter {
public:
    explicit PrettyWriter(std::string& out, int level) : out_(out), level_(level) {}

    void open(char bracket) {
        out_ += bracket;
        ++level_;
        first_ = true;
    }
    void close(char bracket) {
        --level_;
        if (!first_) newline();
        out_ += bracket;
        first_ = false;
    }
    void key(std::string_view name) {
        item();
        append_json_string(out_, name);
        out_ += ": ";
    }
    void item() {
        if (!first_) out_ += ',';
        newline();
        first_ = false;
    }
    // Values: call after key() or item().
    void raw(std::string_view text) { out_ += text; }
    void string(std::string_view text) { append_json_string(out_, text); }
    void number(std::uint64_t value) { out_ += std::to_string(value); }
    void boolean(bool value) { out_ += value ? "true" : "false"; }

private:
    void newline() {
        out_ += '\n';
        out_.append(static_cast<std::size_t>(level_) * 2, ' ');
    }
    std::string& out_;
    int level_;
    bool first_ = true;
};

void write_font(PrettyWriter& w, std::string_view name, const FontSummary& font) {
    w.key(name);
    w.open('{');
    w.key("cell_width_dots");
    w.number(font.cell_width_dots);
    w.key("cell_height_dots");
    w.number(font.cell_height_dots);
    w.key("baseline_dots");
    w.number(font.baseline_dots);
    w.close('}');
}

void write_barcodes(PrettyWriter& w, std::string_view name, const BarcodeSystemSet& set) {
    w.key(name);
    w.open('[');
    for (const BarcodeSystem system : set) {
        w.item();
        w.string(barcode_system_name(system));
    }
    w.close(']');
}

void write_details(PrettyWriter& w, const ProfileSummary& s) {
    w.open('{');
    w.key("id");
    w.string(s.id);
    w.key("vendor");
    w.string(s.vendor);
    w.key("model");
    w.string(s.model);
    w.key("source");
    w.string(to_string(s.source));
    w.key("paper_width_mm");
    w.raw(json_double(s.paper_width_mm));
    w.key("printable_width_mm");
    w.raw(json_double(s.printable_width_mm));
    w.key("printable_width_dots");
    w.number(s.printable_width_dots);
    w.key("dpi_x");
    w.number(s.dpi_x);
    w.key("dpi_y");
    w.number(s.dpi_y);
    w.key("fonts");
    w.open('{');
    write_font(w, "a", s.font_a);
    write_font(w, "b", s.font_b);
    w.close('}');
    w.key("features");
    w.open('{');
    w.key("barcodes");
    w.open('{');
    write_barcodes(w, "function_a", s.function_a);
    write_barcodes(w, "function_b", s.function_b);
    w.close('}');
    w.key("graphics");
    w.boolean(s.graphics);
    w.key("paper_full_cut");
    w.boolean(s.paper_full_cut);
    w.key("paper_part_cut");
    w.boolean(s.paper_part_cut);
    w.key("qr_code");
    w.boolean(s.qr_code);
    w.key("pulse_standard");
    w.boolean(s.pulse_standard);
    w.close('}');
    w.key("code_page_count");
    w.number(s.code_page_count);
    w.key("canonical_profile_sha256");
    w.string(s.canonical_profile_sha256);
    w.close('}');
}

// Unicode white space at the end of a line is dropped.
void trim_trailing_whitespace(std::string& line) {
    const auto chars = decode(line);
    std::size_t end = line.size();
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) {
        const std::int32_t cp = it->codepoint;
        const bool space = cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0 ||
                           cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                           cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
        if (!space) break;
        end = it->offset;
    }
    line.resize(end);
}

}  // namespace

CalibrationProvenance calibration_provenance(ProfileSource source) {
    switch (source) {
        case ProfileSource::Upstream: return CalibrationProvenance::Calibrated;
        case ProfileSource::UpstreamDefault: return CalibrationProvenance::Synthesized;
        case ProfileSource::Reference: return CalibrationProvenance::Virtual;
    }
    return CalibrationProvenance::Synthesized;
}

std::string_view provenance_symbol(CalibrationProvenance provenance) {
    switch (provenance) {
        case CalibrationProvenance::Calibrated: return "\u2713";
        case CalibrationProvenance::Synthesized: return "~";
        case CalibrationProvenance::Virtual: return "\u25CB";
    }
    return "~";
}

ProfileSummary profile_summary(const PrinterProfile& p) {
    ProfileSummary s;
    s.id = p.id;
    s.vendor = p.vendor;
    s.model = p.model;
    s.source = calibration_provenance(p.source);
    s.paper_width_mm = static_cast<double>(p.paper_width_tenths_mm) / 10.0;
    // Divide first, then multiply: the order fixes the last digit of the shown value.
    s.printable_width_mm = static_cast<double>(p.geometry.printable_width_dots) /
                           static_cast<double>(p.geometry.dpi_x) * 25.4;
    s.printable_width_dots = p.geometry.printable_width_dots;
    s.dpi_x = p.geometry.dpi_x;
    s.dpi_y = p.geometry.dpi_y;
    s.font_a = {p.fonts.a.cell_width_dots, p.fonts.a.cell_height_dots, p.fonts.a.baseline_dots};
    s.font_b = {p.fonts.b.cell_width_dots, p.fonts.b.cell_height_dots, p.fonts.b.baseline_dots};
    s.function_a = p.features.barcodes.function_a;
    s.function_b = p.features.barcodes.function_b;
    s.graphics = p.features.graphics;
    s.paper_full_cut = p.features.paper_full_cut;
    s.paper_part_cut = p.features.paper_part_cut;
    s.qr_code = p.features.qr_code;
    s.pulse_standard = p.features.pulse_standard;
    s.code_page_count = p.code_pages.size();
    s.canonical_profile_sha256 = p.canonical_profile_sha256;
    return s;
}

std::string lowercase(std::string_view text) {
    const auto chars = decode(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::int32_t cp = chars[i].codepoint;
        if (cp < 0) {
            out += text[chars[i].offset];
        } else if (cp == 0x0130) {
            // The one unconditional lower-case mapping to two characters.
            out += "i\u0307";
        } else if (cp == 0x03A3) {
            // Final sigma: after a cased letter and not before one (case-ignorables skipped).
            std::size_t before = i;
            bool cased_before = false;
            while (before > 0) {
                --before;
                if (is_case_ignorable(chars[before].codepoint)) continue;
                cased_before = is_cased(chars[before].codepoint);
                break;
            }
            bool cased_after = false;
            for (std::size_t after = i + 1; after < chars.size(); ++after) {
                if (is_case_ignorable(chars[after].codepoint)) continue;
                cased_after = is_cased(chars[after].codepoint);
                break;
            }
            append_codepoint(out, cased_before && !cased_after ? 0x03C2 : 0x03C3);
        } else {
            append_codepoint(out, utf8proc_tolower(cp));
        }
    }
    return out;
}

bool contains_ignore_case(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    return lowercase(text).find(lowercase(needle)) != std::string::npos;
}

bool profile_matches_filter(const ProfileSummary& s, const ProfileFilter& filter) {
    if (filter.vendor && !contains_ignore_case(s.vendor, *filter.vendor)) return false;
    if (filter.search && !contains_ignore_case(s.id, *filter.search) &&
        !contains_ignore_case(s.vendor, *filter.search) && !contains_ignore_case(s.model, *filter.search)) {
        return false;
    }
    if (filter.source && *filter.source != s.source) return false;
    return true;
}

Result<std::vector<ProfileSummary>, ApplicationError> search_profiles(const ProfileFilter& filter) {
    auto ids = list_profile_ids();
    if (!ids) return Unexpected(profiles_error::LoadProfiles{std::move(ids).error()});
    std::vector<ProfileSummary> summaries;
    summaries.reserve(ids->size());
    for (const std::string& id : *ids) {
        ProfileLookup lookup = get_profile(id);
        if (auto* found = std::get_if<ProfileFound>(&lookup)) {
            summaries.push_back(profile_summary(*found->profile));
        } else if (auto* missing = std::get_if<ProfileNotFound>(&lookup)) {
            return Unexpected(profiles_error::UnknownProfile{std::move(missing->id)});
        } else {
            return Unexpected(profiles_error::LoadProfiles{std::get<ProfileUnavailable>(lookup).message});
        }
    }
    std::stable_sort(summaries.begin(), summaries.end(),
                     [](const ProfileSummary& a, const ProfileSummary& b) { return a.id < b.id; });
    std::vector<ProfileSummary> kept;
    for (auto& s : summaries) {
        if (profile_matches_filter(s, filter)) kept.push_back(std::move(s));
    }
    return kept;
}

std::string profile_details_json(const ProfileSummary& summary) {
    std::string out;
    PrettyWriter w(out, 0);
    write_details(w, summary);
    return out;
}

std::string profile_details_json_list(const std::vector<ProfileSummary>& summaries) {
    std::string out;
    PrettyWriter w(out, 0);
    w.open('[');
    for (const auto& s : summaries) {
        w.item();
        PrettyWriter inner(out, 1);
        write_details(inner, s);
    }
    w.close(']');
    return out;
}

std::array<std::string, 11> profile_table_cells(const ProfileSummary& s) {
    constexpr std::string_view kCheck = "\u2713";
    constexpr std::string_view kDash = "\u2013";
    std::string barcodes;
    if (!s.function_a.empty() && !s.function_b.empty()) {
        barcodes = "A\u00B7B";
    } else if (!s.function_a.empty()) {
        barcodes = "A";
    } else if (!s.function_b.empty()) {
        barcodes = "B";
    } else {
        barcodes = kDash;
    }
    return {
        s.id,
        s.vendor,
        s.model,
        std::string(provenance_symbol(s.source)),
        one_decimal(s.paper_width_mm),
        one_decimal(s.printable_width_mm),
        std::to_string(s.printable_width_dots),
        std::to_string(s.dpi_x),
        std::string(s.paper_full_cut || s.paper_part_cut ? kCheck : kDash),
        barcodes,
        std::string(s.qr_code ? kCheck : kDash),
    };
}

std::string format_profile_table(const std::vector<ProfileSummary>& summaries) {
    std::vector<std::array<std::string, 11>> rows;
    rows.push_back({"PROFILE", "VENDOR", "MODEL", "CAL", "PAPER", "PRINT", "DOTS", "DPI", "CUT", "BC", "QR"});
    for (const auto& s : summaries) rows.push_back(profile_table_cells(s));
    // Widths count characters, not bytes and not display columns.
    std::array<std::size_t, 11> widths{};
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], char_count(row[i]));
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) line += "  ";
            line += row[i];
            line.append(widths[i] - char_count(row[i]), ' ');
        }
        trim_trailing_whitespace(line);
        out += line;
        out += '\n';
    }
    out += "\nCAL: \u2713 calibrated \u00B7 ~ synthesized \u00B7 \u25CB virtual   PAPER/PRINT mm, DOTS printable";
    return out;
}

std::string format_profile_details(const ProfileSummary& s) {
    std::vector<std::string> lines = {
        fmt::format("{} \u2014 {} {}", s.id, s.vendor, s.model),
        fmt::format("source:           {} {}", to_string(s.source), provenance_symbol(s.source)),
        fmt::format("sha256:           {}", s.canonical_profile_sha256),
        "",
        fmt::format("paper width:      {} mm", one_decimal(s.paper_width_mm)),
        fmt::format("printable width:  {} mm ({} dots)", one_decimal(s.printable_width_mm), s.printable_width_dots),
        fmt::format("resolution:       {} x {} dpi", s.dpi_x, s.dpi_y),
        "",
        fmt::format("font a:           {}x{} dots, baseline {}", s.font_a.cell_width_dots, s.font_a.cell_height_dots,
                    s.font_a.baseline_dots),
        fmt::format("font b:           {}x{} dots, baseline {}", s.font_b.cell_width_dots, s.font_b.cell_height_dots,
                    s.font_b.baseline_dots),
        "",
        fmt::format("code pages:       {}", s.code_page_count),
        "",
        fmt::format("graphics:         {}", yes_no(s.graphics)),
        fmt::format("cut:              full {} \u00B7 partial {}", yes_no(s.paper_full_cut), yes_no(s.paper_part_cut)),
        fmt::format("qr code:          {}", yes_no(s.qr_code)),
        fmt::format("drawer pulse:     {}", yes_no(s.pulse_standard)),
        fmt::format("barcodes (a):     {}", barcode_list(s.function_a)),
        fmt::format("barcodes (b):     {}", barcode_list(s.function_b)),
    };
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

std::vector<ProfileChoice> profile_choices(const std::vector<ProfileSummary>& summaries) {
    struct Keyed {
        std::string vendor, model, id;
        std::size_t position;
        ProfileChoice choice;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(summaries.size());
    for (std::size_t i = 0; i < summaries.size(); ++i) {
        const auto& s = summaries[i];
        keyed.push_back({lowercase(s.vendor), lowercase(s.model), lowercase(s.id), i, {s.vendor, s.model, s.id}});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return std::tie(a.vendor, a.model, a.id, a.position) < std::tie(b.vendor, b.model, b.id, b.position);
    });
    std::vector<ProfileChoice> choices;
    choices.reserve(keyed.size());
    for (auto& k : keyed) choices.push_back(std::move(k.choice));
    return choices;
}

std::vector<ProfileChoice> profile_choices_with_none(const std::vector<ProfileSummary>& summaries) {
    std::vector<ProfileChoice> choices;
    choices.push_back({});
    auto rest = profile_choices(summaries);
    choices.insert(choices.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    return choices;
}

std::string profile_choice_label(const ProfileChoice& choice) {
    if (!choice.id) return "No profile";
    return fmt::format("{} \u00B7 {} \u2014 {}", choice.vendor, choice.model, *choice.id);
}

std::vector<std::string> profile_choice_labels(const std::vector<ProfileChoice>& choices) {
    std::vector<std::string> labels;
    labels.reserve(choices.size());
    for (const auto& c : choices) labels.push_back(profile_choice_label(c));
    return labels;
}

std::optional<std::int64_t> finder_filter_score(std::string_view typed, std::string_view label,
                                                std::size_t position) {
    if (!contains_ignore_case(label, typed)) return std::nullopt;
    return -static_cast<std::int64_t>(position);
}

}  // namespace kestrove
