#include "render/trace.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "render/command.h"
#include "render/saturating.h"
#include "render/text.h"

namespace kestrove::render {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint8_t kHt = 0x09, kLf = 0x0A, kCr = 0x0D, kEsc = 0x1B, kGs = 0x1D;

// Record flags.
constexpr std::uint8_t kLifecycleMask = 0x03;  // 0 none, 1 Buffered, 2 Committed
constexpr std::uint8_t kHasStyle = 0x04;
constexpr std::uint8_t kHasEffects = 0x08;
constexpr std::uint8_t kRasterSkipped = 0x20;
constexpr std::uint8_t kPrintsStoredData = 0x40;

[[noreturn]] void broken_invariant(const char* message) {
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

std::uint16_t le16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }

// 0 to 9 or '0' to '9' as 0 to 9; nothing otherwise.
std::optional<std::uint8_t> folded(std::uint8_t n) {
    if (n <= 9) return n;
    if (n >= '0' && n <= '9') return static_cast<std::uint8_t>(n - '0');
    return std::nullopt;
}

TracedCommandKind unrecognized(std::uint8_t prefix, std::uint8_t byte) {
    return traced::UnrecognizedSequence{prefix, byte};
}

// The kinds of the table's plain layouts, read from the row alone: n is the byte after the
// prefix and letter.
template <std::size_t Row>
TracedCommandKind decode_plain(Bytes b) {
    constexpr CommandSpec spec = kCommandTable[Row];
    using Kind = std::variant_alternative_t<static_cast<std::size_t>(spec.kind), TracedCommandKind>;
    constexpr std::size_t at = 2;
    if constexpr (spec.layout == ParameterLayout::None) {
        return Kind{};
    } else if constexpr (spec.layout == ParameterLayout::Byte) {
        return Kind{b[at]};
    } else if constexpr (spec.layout == ParameterLayout::Bit0) {
        return Kind{(b[at] & 1) != 0};
    } else if constexpr (spec.layout == ParameterLayout::Le16) {
        return Kind{le16(b, at)};
    } else if constexpr (spec.layout == ParameterLayout::TwoBytes) {
        return Kind{b[at], b[at + 1]};
    } else if constexpr (spec.layout == ParameterLayout::Folded) {
        const auto n = folded(b[at]);
        return n ? TracedCommandKind(Kind{*n}) : unrecognized(static_cast<std::uint8_t>(spec.prefix), spec.letter);
    } else {
        return unrecognized(static_cast<std::uint8_t>(spec.prefix), spec.letter);  // read by its own code
    }
}

using PlainDecoder = TracedCommandKind (*)(Bytes);
template <std::size_t... Row>
constexpr std::array<PlainDecoder, sizeof...(Row)> make_plain_decoders(std::index_sequence<Row...>) {
    return {&decode_plain<Row>...};
}
constexpr auto kPlainDecoders = make_plain_decoders(std::make_index_sequence<kCommandTable.size()>{});

TracedCommandKind decode_row(const CommandSpec& spec, Bytes b) {
    return kPlainDecoders[static_cast<std::size_t>(&spec - kCommandTable.data())](b);
}

TracedCommandKind derive_esc_special(const CommandSpec& spec, Bytes b, const CodePageMap* code_pages) {
    const auto bad = unrecognized(1, spec.letter);
    const auto has = [&](std::size_t n) { return b.size() >= n; };
    switch (spec.kind) {
        case CommandKind::BitImage: return has(5) ? TracedCommandKind(traced::BitImage{b[2], le16(b, 3)}) : bad;
        case CommandKind::TabPositions: {
            Bytes columns = b.subspan(2);
            if (!columns.empty() && columns.back() == 0) columns = columns.first(columns.size() - 1);
            return traced::TabPositions{std::vector<std::uint8_t>(columns.begin(), columns.end())};
        }
        case CommandKind::DrawerKick: {
            if (!has(5)) return bad;
            const auto m = folded(b[2]);
            return m ? TracedCommandKind(traced::DrawerKick{*m, b[3], b[4]}) : bad;
        }
        case CommandKind::CodeTable: {
            if (!has(3)) return bad;
            traced::CodeTable table{b[2], std::nullopt};
            if (code_pages)
                if (auto it = code_pages->find(b[2]); it != code_pages->end()) table.encoding = it->second;
            return table;
        }
        case CommandKind::Justification: {
            if (!has(3)) return bad;
            const auto n = folded(b[2]);
            return n && *n <= 2 ? TracedCommandKind(traced::Justification{*n}) : bad;
        }
        default: return bad;
    }
}

// The traced value of a function from its parameters p (p[0] cn or m, p[1] fn, at least two
// bytes), or nothing when they are too short for it. A function whose struct is empty needs no
// overload here.
template <class Kind>
std::optional<TracedCommandKind> function_value(Kind, const CommandSpec&, Bytes) {
    static_assert(std::is_empty_v<Kind>, "a function with parameters needs its own function_value");
    return Kind{};
}
std::optional<TracedCommandKind> function_value(traced::StoreGraphics, const CommandSpec& spec, Bytes p) {
    if (p.size() < 10) return std::nullopt;
    const std::uint8_t form = spec.layout == ParameterLayout::Block32 ? 1 : 0;
    return traced::StoreGraphics{form, le16(p, 6), le16(p, 8)};
}
std::optional<TracedCommandKind> function_value(traced::QrModel, const CommandSpec&, Bytes p) {
    if (p.size() < 3) return std::nullopt;
    return traced::QrModel{static_cast<std::uint8_t>(p[2] - '0')};
}
std::optional<TracedCommandKind> function_value(traced::QrModuleSize, const CommandSpec&, Bytes p) {
    if (p.size() < 3) return std::nullopt;
    return traced::QrModuleSize{p[2]};
}
std::optional<TracedCommandKind> function_value(traced::QrErrorCorrection, const CommandSpec&, Bytes p) {
    if (p.size() < 3) return std::nullopt;
    const auto n = folded(p[2]);
    if (!n) return std::nullopt;
    return traced::QrErrorCorrection{*n};
}
std::optional<TracedCommandKind> function_value(traced::QrPrint, const CommandSpec&, Bytes) {
    return traced::QrPrint{};  // the recorder adds the data it printed
}
std::optional<TracedCommandKind> function_value(traced::QrStore, const CommandSpec&, Bytes p) {
    if (p.size() < 3) return std::nullopt;
    return traced::QrStore{static_cast<std::uint32_t>(p.size() - 3)};
}

using FunctionDecoder = std::optional<TracedCommandKind> (*)(const CommandSpec&, Bytes);
template <std::size_t Row>
std::optional<TracedCommandKind> decode_function(const CommandSpec& spec, Bytes p) {
    constexpr CommandSpec row = kCommandTable[Row];
    if constexpr (is_function_block(row.layout)) {
        using Kind = std::variant_alternative_t<static_cast<std::size_t>(row.kind), TracedCommandKind>;
        return function_value(Kind{}, spec, p);
    } else {
        return std::nullopt;
    }
}
template <std::size_t... Row>
constexpr std::array<FunctionDecoder, sizeof...(Row)> make_function_decoders(std::index_sequence<Row...>) {
    return {&decode_function<Row>...};
}
constexpr auto kFunctionDecoders = make_function_decoders(std::make_index_sequence<kCommandTable.size()>{});

// A function block command's parameters (cn or m, fn, ...) as its length field frames them, at
// least two of them; nothing otherwise. `first` is the row of b[1].
std::optional<Bytes> function_parameters(const CommandSpec& first, Bytes b) {
    const std::size_t start = 3 + function_block_length_bytes(first.layout);
    if (b.size() < start + 2) return std::nullopt;
    std::uint64_t length = 0;
    for (std::size_t i = start; i-- > 3;) length = (length << 8) | b[i];
    if (b.size() - start < length || length < 2) return std::nullopt;
    return b.subspan(start, length);
}

// A function block's function, read through its row.
TracedCommandKind derive_function(const CommandSpec& first, Bytes b) {
    const auto bad = unrecognized(2, first.letter);
    const auto p = function_parameters(first, b);
    if (!p) return bad;
    const CommandSpec* spec = find_function(CommandPrefix::Gs, b[1], b[2], (*p)[0], (*p)[1]);
    if (!spec) return bad;
    const auto value = kFunctionDecoders[static_cast<std::size_t>(spec - kCommandTable.data())](*spec, *p);
    return value ? *value : bad;
}

TracedCommandKind derive_gs_special(const CommandSpec& spec, Bytes b) {
    const auto bad = unrecognized(2, spec.letter);
    const auto has = [&](std::size_t n) { return b.size() >= n; };
    switch (spec.kind) {
        case CommandKind::PrintBarcode: {
            if (!has(3)) return bad;
            const std::uint8_t m = b[2];
            if (m <= 6) {
                Bytes data = b.subspan(3);
                const auto nul = std::find(data.begin(), data.end(), std::uint8_t{0});
                data = data.first(static_cast<std::size_t>(nul - data.begin()));
                return traced::PrintBarcode{static_cast<std::uint8_t>(m + 65), {data.begin(), data.end()}};
            }
            if (m >= 65 && m <= 79 && has(4)) {
                const Bytes data = b.subspan(4);
                return traced::PrintBarcode{m, {data.begin(), data.end()}};
            }
            return bad;
        }
        case CommandKind::CutPaper: {
            if (!has(3)) return bad;
            switch (b[2]) {
                case 0: case 48: return traced::CutPaper{true, false, 0};
                case 1: case 49: return traced::CutPaper{false, false, 0};
                case 65: return has(4) ? TracedCommandKind(traced::CutPaper{true, true, b[3]}) : bad;
                case 66: return has(4) ? TracedCommandKind(traced::CutPaper{false, true, b[3]}) : bad;
                default: return bad;
            }
        }
        case CommandKind::PrintGraphics:  // the first GS ( and GS 8 rows stand for their blocks
        case CommandKind::StoreGraphics:
            return derive_function(spec, b);
        case CommandKind::RasterBitImage: {
            if (b.size() < 8 || b[2] != '0') return bad;
            const std::uint8_t m = b[3];
            std::uint8_t mode = 0;
            if (m <= 3) mode = m;
            else if (m >= 48 && m <= 51) mode = static_cast<std::uint8_t>(m - 48);
            else return bad;
            return traced::RasterBitImage{static_cast<std::uint8_t>((mode & 1) ? 2 : 1),
                                          static_cast<std::uint8_t>((mode & 2) ? 2 : 1),
                                          std::uint32_t{le16(b, 4)} * 8, le16(b, 6)};
        }
        default: return bad;
    }
}

// ESC and GS commands: the plain layouts through the table, the others by hand.
TracedCommandKind derive_prefixed(CommandPrefix prefix, Bytes b, const CodePageMap* code_pages) {
    const auto prefix_value = static_cast<std::uint8_t>(prefix);
    if (b.size() < 2) return unrecognized(prefix_value, 0);
    const CommandSpec* spec = find_command(prefix, b[1]);
    if (!spec) return unrecognized(prefix_value, b[1]);
    if (is_plain_layout(spec->layout)) return b.size() < spec->header ? unrecognized(prefix_value, b[1]) : decode_row(*spec, b);
    return prefix == CommandPrefix::Esc ? derive_esc_special(*spec, b, code_pages) : derive_gs_special(*spec, b);
}

// A painted box of one command, in sheet coordinates (line coordinates while in the line buffer).
struct DrawnItem {
    std::uint64_t command = 0;  // its byte_start
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

}  // namespace

std::string_view traced_command_kind_name(const TracedCommandKind& kind) {
    return command_kind_name(static_cast<CommandKind>(kind.index()));
}

TracedCommandKind derive_traced_command_kind(std::span<const std::uint8_t> b, const CodePageMap* code_pages) {
    if (b.empty()) return unrecognized(0, 0);
    const std::uint8_t first = b[0];
    if (first == kEsc) return derive_prefixed(CommandPrefix::Esc, b, code_pages);
    if (first == kGs) return derive_prefixed(CommandPrefix::Gs, b, code_pages);
    if (const CommandSpec* spec = find_command(CommandPrefix::None, first)) return decode_row(*spec, b);
    if (first >= 0x20 && first != 0x7F) return traced::Text{first};
    return unrecognized(0, first);
}

// ---------------------------------------------------------------- recorder

// Records one render_traced call through the interpreter's hooks. Per command it keeps a packed
// record; styles, effects and QR data ranges go to side tables keyed by the record's index, and
// drawn items are kept per sheet until the grouping turns them into Paint effects.
class TraceRecorder final : public RenderObserver {
public:
    TraceRecorder(CommandTrace& trace, std::size_t input_size) : trace_(trace) {
        (void)input_size;
    }

    // ---- the recorder's own steps
    void begin_traced_command(std::size_t sheet_index, std::uint64_t byte_start) {
        open_ = true;
        open_sheet_ = sheet_index;
        open_start_ = byte_start;
        described_effects_ = 0;
        described_flags_ = 0;
        sheet_hit_ = line_hit_ = false;
    }

    void describe_traced_command(const TraceEffect& e) {
        if (!open_) broken_invariant("traced command descriptions require an active command");
        trace_.effects_.emplace_back(trace_.record_count_, e);
        ++described_effects_;
    }

    void finish_traced_command(std::size_t consumed, std::optional<PaintLifecycle> lifecycle, const PrinterState& state) {
        if (!open_) broken_invariant("traced command finalization requires an active command");
        open_ = false;
        const std::size_t index = trace_.record_count_;
        std::uint8_t flags = described_flags_;
        if (described_effects_ != 0) flags |= kHasEffects;
        if (lifecycle) flags |= *lifecycle == PaintLifecycle::Committed ? 2 : 1;
        if (style_may_change_ && style_changed(state)) {
            flags |= kHasStyle;
            trace_.styles_.emplace_back(index, snapshot(state));
        }
        while (sheet_of_record_.size() <= open_sheet_) sheet_of_record_.push_back(index);
        auto& runs = trace_.runs_;
        if (!runs.empty() && runs.back().flags == flags && runs.back().length == consumed) {
            ++runs.back().count;
        } else {
            runs.push_back(CommandTrace::Run{index, open_start_, consumed, 1, flags});
        }
        ++trace_.record_count_;
        last_sheet_ = open_sheet_;
        any_ = true;
    }

    // A symbol's data a print prints is the last data stored before it under the same first
    // parameter byte (cn); a store's data follows cn, fn and m.
    void note_stored_data(Bytes bytes, std::uint64_t offset) {
        const CommandSpec* first = bytes.size() >= 2 ? find_command(CommandPrefix::Gs, bytes[1]) : nullptr;
        if (!first || !is_function_block(first->layout)) return;
        const auto p = function_parameters(*first, bytes);
        if (!p) return;
        const CommandSpec* function = find_function(CommandPrefix::Gs, bytes[1], bytes[2], (*p)[0], (*p)[1]);
        if (!function) return;
        CommandTrace::ByteRange& stored = last_stored_[(*p)[0]];
        const std::uint64_t data_start = static_cast<std::uint64_t>(p->data() - bytes.data()) + 3;
        if (function->stored_data == StoredData::Stores) {
            stored = {offset + data_start, bytes.size() - data_start};
        } else if (function->stored_data == StoredData::Prints) {
            described_flags_ |= kPrintsStoredData;
            trace_.stored_data_prints_.emplace_back(trace_.record_count_, stored);
        }
    }

    // ---- hooks
    void command_begin(const PrinterState& state, CommandClass command, std::uint64_t offset) override {
        begin_traced_command(finished_.size(), offset);
        command_ = command;
        if (command == CommandClass::LineFeed) {
            const std::uint32_t justify = state.line_extent_dots == 0 ? 0 : line_justification_offset(state);
            motion_before_ = {sat_add(sat_add(state.left_margin_dots, justify), state.x_dots), state.y_dots};
        }
        justification_before_ = state.justification;
        at_line_start_before_ = state.at_line_start;
        // Text, LF, CR and HT never change a style field, so only the first record and ESC
        // and GS commands need the comparison.
        style_may_change_ = !has_last_ || command == CommandClass::Esc || command == CommandClass::Gs;
    }

    bool commands_repeated(std::uint64_t count) override {
        // As the fast path of command_end would take each of them: the run goes on.
        if (open_ || !has_last_ || trace_.runs_.empty() || open_sheet_ != last_sheet_ ||
            open_sheet_ != finished_.size())
            return false;
        CommandTrace::Run& back = trace_.runs_.back();
        if (back.flags != 0 || back.length != 1) return false;
        back.count += count;
        trace_.record_count_ += count;
        return true;
    }

    void command_end(const PrinterState& state, CommandClass command, std::uint64_t offset,
                     std::span<const std::uint8_t> bytes) override {
        // Fast path for the common case: a text byte, tab or CR that continues the last run.
        if (!style_may_change_ && (command == CommandClass::Text || command == CommandClass::HorizontalTab ||
                                   command == CommandClass::CarriageReturn) &&
            open_sheet_ == last_sheet_) {
            CommandTrace::Run& back = trace_.runs_.back();
            const std::uint8_t flags = sheet_hit_ ? 2 : line_hit_ ? 1 : 0;
            if (back.flags == flags && back.length == bytes.size()) {
                open_ = false;
                ++back.count;
                ++trace_.record_count_;
                return;
            }
        }
        switch (command) {
            case CommandClass::LineFeed: {
                const TracePoint after{sat_add(state.left_margin_dots, state.x_dots), state.y_dots};
                if (!(after == motion_before_)) describe_traced_command(effect::Motion{motion_before_, after});
                break;
            }
            case CommandClass::Esc:
                if (bytes.size() >= 3 && bytes[1] == 'a' && state.justification != justification_before_)
                    describe_traced_command(effect::StateChange{justification_before_, state.justification});
                break;
            case CommandClass::Gs:
                if (bytes.size() >= 3 && bytes[1] == 'v' && !at_line_start_before_) described_flags_ |= kRasterSkipped;
                note_stored_data(bytes, offset);
                break;
            default: break;
        }
        std::optional<PaintLifecycle> lifecycle;
        if (sheet_hit_) lifecycle = PaintLifecycle::Committed;
        else if (line_hit_) lifecycle = PaintLifecycle::Buffered;
        finish_traced_command(bytes.size(), lifecycle, state);
    }

    void text_cell(std::uint32_t x, std::uint32_t width, std::uint32_t height) override {
        line_items_.push_back(DrawnItem{open_start_, x, 0, width, height});
        line_hit_ = true;
    }

    void line_placed(std::uint32_t x0, std::uint32_t y) override {
        if (line_items_.empty()) return;
        if (line_items_.back().command == open_start_ && line_hit_) sheet_hit_ = true;
        line_hit_ = false;
        for (DrawnItem item : line_items_) {
            item.x = sat_add(item.x, x0);
            item.y = sat_add(item.y, y);
            sheet_items_.push_back(item);
        }
        line_items_.clear();
    }

    void line_replaced() override {
        line_items_.clear();
        line_hit_ = false;
    }

    void sheet_finished() override {
        finished_.push_back(std::move(sheet_items_));
        sheet_items_ = {};
        sheet_hit_ = false;
    }

    void paint_bounds(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) override {
        if (!open_) return;
        sheet_items_.push_back(DrawnItem{open_start_, x, y, width, height});
        sheet_hit_ = true;
    }

    // ---- grouping
    void group_trace_by_sheet() {
        const std::size_t finished = finished_.size();
        const std::size_t lists = std::max(finished, any_ ? last_sheet_ + 1 : 0);
        auto& starts = trace_.sheet_starts_;
        starts = sheet_of_record_;
        while (starts.size() < lists) starts.push_back(trace_.record_count_);
        starts.resize(lists);
        starts.push_back(trace_.record_count_);
        for (std::size_t s = 0; s < finished && s < lists; ++s) paint_sheet(s, starts[s], starts[s + 1]);
        finished_.clear();
    }

private:
    // Paint effects for the records [first, last) from finished sheet s: the items are brought
    // into command order once, then walked alongside the records.
    void paint_sheet(std::size_t s, std::size_t first, std::size_t last) {
        std::vector<DrawnItem>& items = finished_[s];
        if (items.empty() || first >= last) return;
        const auto by_command = [](const DrawnItem& a, const DrawnItem& b) { return a.command < b.command; };
        if (!std::is_sorted(items.begin(), items.end(), by_command))
            std::stable_sort(items.begin(), items.end(), by_command);
        std::size_t k = 0;
        const auto& runs = trace_.runs_;
        auto run = trace_.run_of(first);
        for (std::size_t r = first; r < last && k < items.size(); ++r) {
            while (r >= run->first_record + run->count) ++run;
            const std::uint64_t start = run->first_byte + (r - run->first_record) * run->length;
            while (k < items.size() && items[k].command < start) ++k;
            if (k == items.size()) break;
            if (items[k].command != start) {
                // Skip the rest of a run that lies wholly before the next item.
                if (run->length != 0 && items[k].command > start) {
                    const std::uint64_t ahead = (items[k].command - run->first_byte) / run->length;
                    const std::uint64_t target = std::min<std::uint64_t>(run->first_record + ahead, run->first_record + run->count);
                    if (target > r + 1) r = static_cast<std::size_t>(std::min<std::uint64_t>(target, last)) - 1;
                }
                continue;
            }
            std::uint32_t x = items[k].x, y = items[k].y, right = 0, bottom = 0;
            for (; k < items.size() && items[k].command == start; ++k) {
                x = std::min(x, items[k].x);
                y = std::min(y, items[k].y);
                right = std::max(right, sat_add(items[k].x, items[k].width));
                bottom = std::max(bottom, sat_add(items[k].y, items[k].height));
            }
            trace_.paints_.emplace_back(r, effect::Paint{TraceRect{x, y, sat_sub(right, x), sat_sub(bottom, y)}});
        }
        (void)runs;
    }

    bool style_changed(const PrinterState& s) {
        if (!has_last_) {
            remember(s);
            return true;
        }
        const TextStyle& l = last_;
        const bool same_encoding =
            s.code_page_name == last_name_ ||
            (s.code_page_name && l.encoding ? *s.code_page_name == *l.encoding : !s.code_page_name && !l.encoding);
        if (same_encoding && l.right_side_character_spacing_dots == s.right_side_character_spacing_dots &&
            l.line_spacing_dots == s.line_spacing_dots && l.font == s.font && l.emphasized == s.emphasized &&
            l.reversed == s.reversed && l.justification == s.justification &&
            l.underline_thickness == s.underline_thickness && l.width_magnification == s.width_magnification &&
            l.height_magnification == s.height_magnification && l.code_page == s.code_page &&
            l.international_character_set == s.international_character_set) {
            last_name_ = s.code_page_name;
            return false;
        }
        remember(s);
        return true;
    }

    void remember(const PrinterState& s) {
        last_ = snapshot(s);
        last_name_ = s.code_page_name;
        has_last_ = true;
    }

    static TextStyle snapshot(const PrinterState& s) {
        TextStyle t;
        if (s.code_page_name) t.encoding = *s.code_page_name;
        t.right_side_character_spacing_dots = s.right_side_character_spacing_dots;
        t.line_spacing_dots = s.line_spacing_dots;
        t.font = s.font;
        t.emphasized = s.emphasized;
        t.reversed = s.reversed;
        t.justification = s.justification;
        t.underline_thickness = s.underline_thickness;
        t.width_magnification = s.width_magnification;
        t.height_magnification = s.height_magnification;
        t.code_page = s.code_page;
        t.international_character_set = s.international_character_set;
        return t;
    }

    CommandTrace& trace_;
    bool open_ = false;
    std::size_t open_sheet_ = 0;
    std::uint64_t open_start_ = 0;
    std::size_t described_effects_ = 0;
    std::uint8_t described_flags_ = 0;
    bool sheet_hit_ = false, line_hit_ = false;
    CommandClass command_ = CommandClass::Text;
    TracePoint motion_before_;
    std::uint8_t justification_before_ = 0;
    bool at_line_start_before_ = true;
    bool style_may_change_ = true;
    std::array<CommandTrace::ByteRange, 256> last_stored_{};  // by cn

    bool has_last_ = false;
    TextStyle last_;
    const std::string* last_name_ = nullptr;

    bool any_ = false;
    std::size_t last_sheet_ = 0;
    std::vector<std::size_t> sheet_of_record_;  // first record opened on each sheet

    std::vector<DrawnItem> line_items_;
    std::vector<DrawnItem> sheet_items_;
    std::vector<std::vector<DrawnItem>> finished_;
};

// ---------------------------------------------------------------- reading the trace

std::span<const std::uint8_t> CommandTrace::input() const {
    return input_ ? std::span<const std::uint8_t>(*input_) : std::span<const std::uint8_t>();
}

TracedCommand CommandTrace::command(std::size_t sheet, std::size_t index) const {
    return materialize(sheet_starts_[sheet] + index);
}

std::vector<TracedCommand> CommandTrace::sheet(std::size_t sheet) const {
    std::vector<TracedCommand> out;
    out.reserve(command_count(sheet));
    for (std::size_t r = sheet_starts_[sheet]; r < sheet_starts_[sheet + 1]; ++r) out.push_back(materialize(r));
    return out;
}

std::vector<CommandTrace::Run>::const_iterator CommandTrace::run_of(std::size_t record) const {
    auto it = std::upper_bound(runs_.begin(), runs_.end(), record,
                               [](std::size_t key, const Run& run) { return key < run.first_record; });
    return it - 1;
}

TracedCommand CommandTrace::materialize(std::size_t r) const {
    const Run& run = *run_of(r);
    const std::span<const std::uint8_t> all = input();
    const std::uint64_t start = run.first_byte + (r - run.first_record) * run.length;
    const std::uint64_t end = start + run.length;
    const Bytes bytes = all.subspan(start, end - start);
    TracedCommand c;
    c.byte_start = start;
    c.byte_end = end;
    const Bytes recorded = bytes.first(std::min<std::size_t>(bytes.size(), kMaxRecordedBytes));
    c.recorded_bytes.assign(recorded.begin(), recorded.end());
    const std::uint8_t flags = run.flags;
    const auto keyed = [r](const auto& table) {
        return std::lower_bound(table.begin(), table.end(), r,
                                [](const auto& entry, std::size_t key) { return entry.first < key; });
    };
    if (flags & kRasterSkipped) {
        c.kind = traced::RasterBitImageSkipped{};
    } else if (flags & kPrintsStoredData) {
        // The print's struct carries the data it printed.
        const auto it = keyed(stored_data_prints_);
        const Bytes data = all.subspan(it->second.start, it->second.length);
        c.kind = derive_traced_command_kind(bytes, code_pages_.get());
        std::visit([&](auto& kind) {
            if constexpr (requires { kind.data; }) kind.data.assign(data.begin(), data.end());
        }, c.kind);
    } else {
        c.kind = derive_traced_command_kind(bytes, code_pages_.get());
    }
    if (flags & kHasStyle) c.text_style = keyed(styles_)->second;
    switch (flags & kLifecycleMask) {
        case 1: c.paint_lifecycle = PaintLifecycle::Buffered; break;
        case 2: c.paint_lifecycle = PaintLifecycle::Committed; break;
        default: break;
    }
    if (flags & kHasEffects)
        for (auto it = keyed(effects_); it != effects_.end() && it->first == r; ++it) c.effects.push_back(it->second);
    if (const auto it = keyed(paints_); it != paints_.end() && it->first == r) c.effects.push_back(it->second);
    return c;
}

RenderResult<TracedRenderOutput> render_traced(std::span<const std::uint8_t> input, const PrinterProfile& profile,
                                               const RenderOptions& options) {
    TracedRenderOutput out;
    // The input limit comes first, before anything is copied.
    if (input.size() > options.limits.max_input_bytes)
        return fail(error::LimitExceeded{RenderLimitKind::InputBytes, input.size(), options.limits.max_input_bytes});
    CommandTrace& trace = out.trace;
    trace.input_ = std::make_shared<const std::vector<std::uint8_t>>(input.begin(), input.end());
    trace.code_pages_ = std::make_shared<const CodePageMap>(profile.code_pages);
    TraceRecorder recorder(trace, input.size());
    RenderOutput plain = KESTROVE_TRY(render_with_observer(*trace.input_, profile, options, &recorder));
    recorder.group_trace_by_sheet();
    static_cast<RenderOutput&>(out) = std::move(plain);
    return out;
}

}  // namespace kestrove::render
