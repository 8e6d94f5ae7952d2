/*
 * Turns one render into a compact trace of its commands and rebuilds single commands from it on
 * demand. render_into copies the input into the trace and runs the renderer with a TraceRecorder
 * attached, which folds neighbouring commands of equal length and flags into runs. Styles, effects
 * and stored data ranges go to side tables in ascending record order, so that materialize can find
 * them by binary search. Painted boxes gather per line, move to the sheet when the line is placed,
 * and become Paint effects in group_trace_by_sheet. That step must follow the render, because it
 * also sets the sheet bounds that command() and sheet() read.
 */
#include "render/trace.h"

#include <algorithm>
#include <array>

#include "render/command.h"
#include "render/invariant.h"
#include "render/saturating.h"
#include "render/text.h"

namespace kestrove::render {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Record flags.
constexpr std::uint8_t kLifecycleMask = 0x03;  // 0 none, 1 Buffered, 2 Committed
// This and kHasEffects promise an entry in the matching side table under the record's index;
// materialize relies on the style flag without checking the key it finds.
constexpr std::uint8_t kHasStyle = 0x04;
constexpr std::uint8_t kHasEffects = 0x08;
constexpr std::uint8_t kRasterSkipped = 0x20;
constexpr std::uint8_t kPrintsStoredData = 0x40;

// A painted box of one command, in sheet coordinates (line coordinates while in the line buffer).
struct DrawnItem {
    // Doubles as the command's identity: paint_sheet matches items to records by comparing it with
    // the start computed from a run.
    std::uint64_t command = 0;  // its byte_start
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

}  // namespace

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
        // The hit flags and described effects belong to one command, so they are reset here; the
        // hooks that follow fill them until the command is finished.
        open_ = true;
        open_sheet_ = sheet_index;
        open_start_ = byte_start;
        described_effects_ = 0;
        described_flags_ = 0;
        sheet_hit_ = line_hit_ = false;
    }

    void describe_traced_command(const TraceEffect& e) {
        if (!open_) broken_invariant("traced command descriptions require an active command");
        // record_count_ is the index this command will get, since it is raised only when the
        // command is finished. Several effects of one command therefore lie next to each other
        // under the same key.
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
        // style_may_change_ comes first so that the comparison is skipped for commands that cannot
        // alter a style; style_changed also updates the remembered style, so it must run at most
        // once per command.
        if (style_may_change_ && style_changed(state)) {
            flags |= kHasStyle;
            trace_.styles_.emplace_back(index, snapshot(state));
        }
        while (sheet_of_record_.size() <= open_sheet_) sheet_of_record_.push_back(index);
        // A run stores no start per record: record r starts at first_byte + (r - first_record) *
        // length. With first_byte 40 and length 3, the third record starts at 46. This holds only
        // while merged commands follow each other in the input without gaps.
        auto& runs = trace_.runs_;
        if (!runs.empty() && runs.back().flags == flags && runs.back().length == consumed) {
            ++runs.back().count;
        } else {
            runs.push_back(CommandTrace::Run{index, open_start_, consumed, 1, flags});
        }
        // Raised last, because the run and the side table entries above use the old value as this
        // record's index.
        ++trace_.record_count_;
        last_sheet_ = open_sheet_;
        any_ = true;
    }

    // A symbol's data a print prints is the last data stored before it under the same first
    // parameter byte (cn); a store's data follows cn, fn and m.
    void note_stored_data(Bytes bytes, std::uint64_t offset) {
        // Commands that are not a known function call leave the stored ranges alone.
        const FunctionCall call = find_function_call(bytes);
        if (!call.row) return;
        CommandTrace::ByteRange& stored = last_stored_[call.parameters[0]];
        // The 3 steps over cn, fn and m. If the parameters begin at byte 5 of the command, the
        // data begins at byte 8, and adding `offset` makes that a position in the whole input.
        const std::uint64_t data_start = static_cast<std::uint64_t>(call.parameters.data() - bytes.data()) + 3;
        if (call.row->stored_data == StoredData::Stores) {
            stored = {offset + data_start, bytes.size() - data_start};
        } else if (call.row->stored_data == StoredData::Prints) {
            described_flags_ |= kPrintsStoredData;
            // The range is copied as it stands now, so a later store under the same cn does not
            // change what this print is shown to have printed.
            trace_.stored_data_prints_.emplace_back(trace_.record_count_, stored);
        }
    }

    // ---- hooks
    void command_begin(const PrinterState& state, CommandClass command, std::uint64_t offset) override {
        // The number of finished sheets is the index of the current one. A command that finishes a
        // sheet thus stays with the sheet it began on.
        begin_traced_command(finished_.size(), offset);
        command_ = command;
        if (command == CommandClass::LineFeed) {
            const std::uint32_t justify = state.line_extent_dots == 0 ? 0 : line_justification_offset(state);
            motion_before_ = {sat_add(sat_add(state.left_margin_dots, justify), state.x_dots), state.y_dots};
        }
        // Saved before the command runs, since command_end sees only the state after it.
        justification_before_ = state.justification;
        at_line_start_before_ = state.at_line_start;
        // Text, LF, CR and HT never change a style field, so only the first record and ESC
        // and GS commands need the comparison.
        style_may_change_ = !has_last_ || command == CommandClass::Esc || command == CommandClass::Gs;
    }

    // Adds `count` further one-byte commands to the last run without a begin and end for each.
    // Answering false leaves the trace untouched, so the caller still has to report them one by
    // one.
    bool commands_repeated(std::uint64_t count) override {
        // As the fast path of command_end would take each of them: the run goes on.
        if (open_ || !has_last_ || trace_.runs_.empty() || open_sheet_ != last_sheet_ ||
            open_sheet_ != finished_.size())
            return false;
        CommandTrace::Run& back = trace_.runs_.back();
        // Flags of 0 mean no paint, style or effects, so the added records need no side table
        // entries. A run of 1 with a count of 9 becomes 10 records.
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
            // There is a last run here: style_may_change_ is false only once has_last_ is set, and
            // that happens while a record is being finished.
            CommandTrace::Run& back = trace_.runs_.back();
            // The first text byte of a render carries kHasStyle and is buffered, giving flags 5;
            // the second has flags 1, fails this match and opens a run through the slow path; the
            // third, also 1, is counted here.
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
                // No justification is added, as the position after the feed is on a new line with
                // no extent yet.
                const TracePoint after{sat_add(state.left_margin_dots, state.x_dots), state.y_dots};
                if (!(after == motion_before_)) describe_traced_command(effect::Motion{motion_before_, after});
                break;
            }
            case CommandClass::Esc:
                if (bytes.size() >= 3 && bytes[1] == 'a' && state.justification != justification_before_)
                    describe_traced_command(effect::StateChange{justification_before_, state.justification});
                break;
            case CommandClass::Gs:
                // Judged by the position at command_begin, because the command may have changed
                // at_line_start by now.
                if (bytes.size() >= 3 && bytes[1] == 'v' && !at_line_start_before_) described_flags_ |= kRasterSkipped;
                note_stored_data(bytes, offset);
                break;
            default: break;
        }
        // Paint on the sheet outranks paint in the line buffer. The value is fixed here: a
        // Buffered text byte stays Buffered even when a later command prints its line, though it
        // still gets its Paint effect.
        std::optional<PaintLifecycle> lifecycle;
        if (sheet_hit_) lifecycle = PaintLifecycle::Committed;
        else if (line_hit_) lifecycle = PaintLifecycle::Buffered;
        finish_traced_command(bytes.size(), lifecycle, state);
    }

    void text_cell(std::uint32_t x, std::uint32_t width, std::uint32_t height) override {
        // The box is in line coordinates with its top at 0; line_placed moves it once the line's
        // place on the sheet is known.
        line_items_.push_back(DrawnItem{open_start_, x, 0, width, height});
        line_hit_ = true;
    }

    void line_placed(std::uint32_t x0, std::uint32_t y) override {
        if (line_items_.empty()) return;
        // Only a command whose own item is in the line becomes Committed. When a text byte wraps,
        // print_line places the earlier bytes before this byte's cell is reported, so the last
        // item belongs to another command and the byte ends as Buffered.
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
        // The discarded boxes never reach a sheet, so their commands get no Paint effect from
        // them.
        line_items_.clear();
        line_hit_ = false;
    }

    void sheet_finished() override {
        finished_.push_back(std::move(sheet_items_));
        // Gives the moved-from list a definite empty state before the next sheet's items are
        // added.
        sheet_items_ = {};
        sheet_hit_ = false;
    }

    void paint_bounds(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) override {
        // Outside a command there is no record that could own the box.
        if (!open_) return;
        sheet_items_.push_back(DrawnItem{open_start_, x, y, width, height});
        sheet_hit_ = true;
    }

    // ---- grouping
    void group_trace_by_sheet() {
        const std::size_t finished = finished_.size();
        // Commands after the last finished sheet get a list of their own, but no Paint effects,
        // since items are read from finished sheets only.
        const std::size_t lists = std::max(finished, any_ ? last_sheet_ + 1 : 0);
        auto& starts = trace_.sheet_starts_;
        starts = sheet_of_record_;
        while (starts.size() < lists) starts.push_back(trace_.record_count_);
        starts.resize(lists);
        // A closing bound, so that sheet s is the range starts[s] to starts[s + 1]. Five records,
        // three of them on the first of two sheets, give 0, 3, 5.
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
        // Items can be out of order: a buffered line is appended when it is placed, which may be
        // after a later command painted straight onto the sheet.
        if (!std::is_sorted(items.begin(), items.end(), by_command))
            std::stable_sort(items.begin(), items.end(), by_command);
        std::size_t k = 0;
        const auto& runs = trace_.runs_;
        auto run = trace_.run_of(first);
        // Records and items both ascend by start, so r, run and k only move forward and one pass
        // is enough.
        for (std::size_t r = first; r < last && k < items.size(); ++r) {
            while (r >= run->first_record + run->count) ++run;
            // Items that start before this record, such as those of a command that began on the
            // previous sheet, are passed over.
            const std::uint64_t start = run->first_byte + (r - run->first_record) * run->length;
            while (k < items.size() && items[k].command < start) ++k;
            if (k == items.size()) break;
            if (items[k].command != start) {
                // Skip the rest of a run that lies wholly before the next item.
                if (run->length != 0 && items[k].command > start) {
                    // Jumps straight to the record that may own the item. In a run with
                    // first_record 10, first_byte 100, length 1 and count 50, an item of command
                    // 130 gives ahead 30 and target 40. An item beyond the run gives the run's end
                    // instead.
                    const std::uint64_t ahead = (items[k].command - run->first_byte) / run->length;
                    const std::uint64_t target = std::min<std::uint64_t>(run->first_record + ahead, run->first_record + run->count);
                    // One less than the target, because the loop's own increment follows. The test
                    // keeps r from moving backwards.
                    if (target > r + 1) r = static_cast<std::size_t>(std::min<std::uint64_t>(target, last)) - 1;
                }
                continue;
            }
            // All boxes of the command merge into one enclosing rectangle: x 10 width 20 and x 25
            // width 12 give x 10, right 37 and width 27.
            std::uint32_t x = items[k].x, y = items[k].y, right = 0, bottom = 0;
            for (; k < items.size() && items[k].command == start; ++k) {
                x = std::min(x, items[k].x);
                y = std::min(y, items[k].y);
                right = std::max(right, sat_add(items[k].x, items[k].width));
                bottom = std::max(bottom, sat_add(items[k].y, items[k].height));
            }
            // At most one Paint per record, appended in ascending order since the sheets are
            // walked in order; materialize's search depends on that.
            trace_.paints_.emplace_back(r, effect::Paint{TraceRect{x, y, sat_sub(right, x), sat_sub(bottom, y)}});
        }
        (void)runs;
    }

    bool style_changed(const PrinterState& s) {
        TextStyle now = style_settings(s);
        if (has_last_) {
            // Equal pointers settle it without touching the text; otherwise the names are compared
            // by content, and two absent names count as equal.
            const bool same_encoding = s.code_page_name == last_name_ ||
                                       (s.code_page_name && last_encoding_ ? *s.code_page_name == *last_encoding_
                                                                           : !s.code_page_name && !last_encoding_);
            if (same_encoding && now == last_) {
                // Remembers the new pointer for the same name, so that the next comparison is
                // again settled by the pointer.
                last_name_ = s.code_page_name;
                return false;
            }
        }
        last_ = now;
        last_encoding_ = s.code_page_name ? std::optional<std::string>(*s.code_page_name) : std::nullopt;
        last_name_ = s.code_page_name;
        has_last_ = true;
        return true;
    }

    // The style in force, but for its encoding.
    static TextStyle style_settings(const PrinterState& s) {
        // The encoding stays empty on both sides of the comparison in style_changed, which checks
        // the name separately and so avoids copying a string per command.
        return TextStyle{
            .encoding = std::nullopt,
            .right_side_character_spacing_dots = s.right_side_character_spacing_dots,
            .line_spacing_dots = s.line_spacing_dots,
            .font = s.font,
            .emphasized = s.emphasized,
            .reversed = s.reversed,
            .justification = s.justification,
            .underline_thickness = s.underline_thickness,
            .width_magnification = s.width_magnification,
            .height_magnification = s.height_magnification,
            .code_page = s.code_page,
            .international_character_set = s.international_character_set,
        };
    }

    static TextStyle snapshot(const PrinterState& s) {
        TextStyle t = style_settings(s);
        if (s.code_page_name) t.encoding = *s.code_page_name;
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
    TextStyle last_;  // without its encoding, which last_encoding_ holds
    std::optional<std::string> last_encoding_;
    // Compared as an address and not read through; the text to compare against is the copy in
    // last_encoding_.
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
    // Neither number is checked: the sheet must exist and the index must be below its command
    // count.
    return materialize(sheet_starts_[sheet] + index);
}

std::vector<TracedCommand> CommandTrace::sheet(std::size_t sheet) const {
    std::vector<TracedCommand> out;
    out.reserve(command_count(sheet));
    for (std::size_t r = sheet_starts_[sheet]; r < sheet_starts_[sheet + 1]; ++r) out.push_back(materialize(r));
    return out;
}

std::vector<CommandTrace::Run>::const_iterator CommandTrace::run_of(std::size_t record) const {
    // Finds the first run that begins after the record and steps back one. With runs beginning at
    // 0, 4 and 9, record 6 finds 9 and answers the run at 4. At least one run must exist.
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
    // Only the recorded copy is cut to the limit; byte_end and the decoding of the kind use the
    // command's full length.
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
        // The data lies in the earlier store command, so it is taken from the whole input and not
        // from this command's bytes.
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
    // One record can have several effects, so this reads on until the key changes.
    if (flags & kHasEffects)
        for (auto it = keyed(effects_); it != effects_.end() && it->first == r; ++it) c.effects.push_back(it->second);
    // Paint effects are made after the flags were written and have no flag, so the key must be
    // compared here. They come after the effects described during the command.
    if (const auto it = keyed(paints_); it != paints_.end() && it->first == r) c.effects.push_back(it->second);
    return c;
}

RenderResult<TracedRenderOutput> render_traced(std::span<const std::uint8_t> input, const PrinterProfile& profile,
                                               const RenderOptions& options) {
    return CommandTrace::render_into(input, profile, options, nullptr);
}

RenderResult<TracedRenderOutput> render_traced(std::span<const std::uint8_t> input, const PrinterProfile& profile,
                                               const RenderOptions& options, SheetSinks& sinks) {
    return CommandTrace::render_into(input, profile, options, &sinks);
}

RenderResult<TracedRenderOutput> CommandTrace::render_into(std::span<const std::uint8_t> input,
                                                           const PrinterProfile& profile, const RenderOptions& options,
                                                           SheetSinks* sinks) {
    TracedRenderOutput out;
    // The input limit comes first, before anything is copied.
    if (input.size() > options.limits.max_input_bytes)
        return fail(error::LimitExceeded{RenderLimitKind::InputBytes, input.size(), options.limits.max_input_bytes});
    CommandTrace& trace = out.trace;
    // The records hold only offsets, so the trace keeps its own copy of the bytes and stays
    // readable after the caller's buffer is gone. The code pages are kept likewise, as materialize
    // decodes with them later.
    trace.input_ = std::make_shared<const std::vector<std::uint8_t>>(input.begin(), input.end());
    trace.code_pages_ = std::make_shared<const CodePageMap>(profile.code_pages);
    TraceRecorder recorder(trace, input.size());
    // Renders from the trace's copy. On failure the error is returned and the partly filled trace
    // is dropped with `out`.
    RenderOutput plain = KESTROVE_TRY(render_with_observer(*trace.input_, profile, options, &recorder, sinks));
    recorder.group_trace_by_sheet();
    // Assigns only the plain output part, leaving the trace just built in `out` as it is.
    static_cast<RenderOutput&>(out) = std::move(plain);
    return out;
}

}  // namespace kestrove::render
