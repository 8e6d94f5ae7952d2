/*
 * Turns a render's command trace into JSON texts that are kept with the stored job, so that a
 * current-job answer can splice them in without building them again. Control runs from the sheets
 * to their commands and then to each command's effects; every command becomes one object, which is
 * dumped to text on its own. The objects are ordered_json, so keys come out in the order they are
 * assigned here, and moving an assignment changes the text clients receive.
 */
#include "app/features/capture/job_view.h"

#include <algorithm>
#include <span>

#include "app/features/capture/command_descriptions.h"
#include "render/command_table.h"

namespace kestrove::capture {

namespace {

using Json = nlohmann::ordered_json;

// A value above 2 is shown as its decimal number, so 3 gives "3" and an unexpected setting stays
// visible instead of failing the view.
std::string justification_name(std::uint8_t value) {
    switch (value) {
        case 0: return "left";
        case 1: return "center";
        case 2: return "right";
        default: return std::to_string(value);
    }
}

Json point_view(const render::TracePoint& p) {
    Json view;
    view["x"] = p.x;
    view["y"] = p.y;
    return view;
}

Json text_style_view(const render::TextStyle& style) {
    Json view;
    view["font"] = style.font == render::FontChoice::A ? "A" : "B";
    view["emphasized"] = style.emphasized;
    view["underline_thickness"] = style.underline_thickness;
    view["width_magnification"] = style.width_magnification;
    view["height_magnification"] = style.height_magnification;
    view["reversed"] = style.reversed;
    view["justification"] = justification_name(style.justification);
    view["code_page"] = style.code_page;
    // The key is left out when no encoding is set, rather than written as null.
    if (style.encoding) view["encoding"] = *style.encoding;
    view["international_character_set"] = international_charset_name(style.international_character_set);
    view["right_side_character_spacing_dots"] = style.right_side_character_spacing_dots;
    view["line_spacing_dots"] = style.line_spacing_dots;
    return view;
}

}  // namespace

Json build_trace_effect_views(const std::vector<render::TraceEffect>& effects) {
    // A default Json would dump as null when there are no effects; the explicit array gives [].
    Json views = Json::array();
    for (const auto& effect : effects) {
        Json view;
        if (const auto* change = std::get_if<render::effect::StateChange>(&effect)) {
            view["type"] = "state_change";
            view["state"] = "justification";
            view["before"] = justification_name(change->before);
            view["after"] = justification_name(change->after);
        } else if (const auto* motion = std::get_if<render::effect::Motion>(&effect)) {
            view["type"] = "motion";
            view["before"] = point_view(motion->before);
            view["after"] = point_view(motion->after);
        } else {
            // The last branch takes whatever is left to be a Paint: std::get throws
            // std::bad_variant_access for another kind, so a new effect type needs its own branch
            // above.
            const auto& bounds = std::get<render::effect::Paint>(effect).bounds;
            view["type"] = "paint";
            Json rect;
            rect["x"] = bounds.x;
            rect["y"] = bounds.y;
            rect["width"] = bounds.width;
            rect["height"] = bounds.height;
            view["bounds"] = std::move(rect);
        }
        views.push_back(std::move(view));
    }
    return views;
}

Json build_trace_command_view(const render::TracedCommand& command) {
    const auto description = describe_command(command.kind);
    const std::span<const std::uint8_t> recorded(command.recorded_bytes);
    // Fewer bytes may be recorded than the code is long, and first() and subspan() must stay
    // within them. With a code length of 3 and 2 recorded bytes, code is 2 and shown is 0; with 20
    // recorded, code is 3 and shown is 8.
    const std::size_t code = std::min(description.code_length, recorded.size());
    const std::size_t shown = std::min<std::size_t>(recorded.size() - code, 8);

    Json view;
    view["byte_start"] = command.byte_start;
    view["byte_end"] = command.byte_end;
    view["name"] = description.name;
    view["detail"] = description.detail;
    view["category"] = description.category;
    view["code_bytes"] = hex_bytes(recorded.first(code));
    view["capped_parameter_bytes"] = hex_bytes(recorded.subspan(code, shown));
    // Counted from the byte range, not from the recorded bytes, so it can exceed what is shown:
    // range 100 to 130 with a 3-byte code gives 27. A range that is empty, reversed or shorter
    // than the code gives 0, where the unsigned subtraction would wrap.
    std::uint64_t total = 0;
    if (command.byte_end > command.byte_start && command.byte_end - command.byte_start >= code) {
        total = command.byte_end - command.byte_start - code;
    }
    view["total_parameter_bytes"] = total;
    // The variant index is cast straight to CommandKind, so the enumerators must keep the order of
    // the variant's alternatives.
    view["fixed_parameters"] = render::command_spec(static_cast<render::CommandKind>(command.kind.index())).fixed_parameters;
    if (command.text_style) view["text_style"] = text_style_view(*command.text_style);
    if (command.paint_lifecycle) {
        // The trace tells where the marks were right after the command; text is then still in
        // the line buffer. The view tells where they are at the end of the job: on the sheet
        // once a paint of the command reached it.
        const bool on_sheet = *command.paint_lifecycle == render::PaintLifecycle::Committed ||
                              std::ranges::any_of(command.effects, [](const render::TraceEffect& effect) {
                                  return std::holds_alternative<render::effect::Paint>(effect);
                              });
        view["paint_lifecycle"] = on_sheet ? "committed" : "buffered";
    }
    if (const auto* qr = std::get_if<render::traced::QrPrint>(&command.kind)) {
        auto annotation = qr_annotation_text(qr->data);
        Json note;
        note["label"] = std::move(annotation.label);
        note["content"] = std::move(annotation.content);
        view["annotation"] = std::move(note);
    }
    view["effects"] = build_trace_effect_views(command.effects);
    return view;
}

std::string trace_command_view_json(const render::TracedCommand& command) {
    // The text must be one complete JSON value, because append_sheet_views joins these with commas
    // and does not parse or escape them again.
    return build_trace_command_view(command).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The outer index is the trace's sheet, counted from 0; the job API numbers the same entry one
// higher.
std::vector<std::vector<std::string>> build_trace_sheet_views(const render::CommandTrace& trace) {
    std::vector<std::vector<std::string>> sheets(trace.sheet_count());
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        const std::size_t count = trace.command_count(s);
        sheets[s].reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Kept as long as the job: without the slack the text grew into.
            auto view = trace_command_view_json(trace.command(s, i));
            view.shrink_to_fit();
            sheets[s].push_back(std::move(view));
        }
    }
    return sheets;
}

}  // namespace kestrove::capture
