/*
 * Parses the JSON catalog in one forward pass into a ProfilePack. A single JsonCursor is passed by
 * reference down through nested readers: the top record, the map of profiles, each profile, its
 * sub-records and finally the scalars. Most objects go through read_record, which matches keys and
 * hands back an index, so the order of a name table must agree with the cases or pointers that use
 * it. Each value reader must consume exactly one value, since the next starts where it stopped.
 * The first error travels up through KESTROVE_TRY, and no partial pack is returned.
 */
#include "app/features/profiles/profile_pack.h"

#include <array>
#include <limits>

#include "app/core/value_text.h"

namespace kestrove {
namespace {

using profiles::JsonCursor;
using profiles::JsonReadError;
using profiles::JsonReadErrorKind;
using profiles::JsonResult;
using profiles::JsonString;
using profiles::JsonTokenKind;

// These four tables are indexed by enumerator value in both directions, by read_enum and by the
// name functions below, so an entry must stand at its enumerator's number.
constexpr std::array<std::string_view, 3> kSourceNames = {"upstream", "upstream_default", "reference"};
constexpr std::array<std::string_view, 2> kApplyNames = {"apply", "ignored"};
constexpr std::array<std::string_view, 2> kFeedNames = {"feed", "ignored"};
constexpr std::array<std::string_view, 2> kCarriageReturnNames = {"ignored", "line_feed"};

// Only peeks, so on success the value is still unread and the caller must go on to read or enter
// it. It has to run before begin_object and begin_array, which rely on the kind having been
// checked.
JsonResult<void> expect_kind(JsonCursor& cursor, JsonTokenKind expected, std::string_view what) {
    const JsonTokenKind kind = KESTROVE_TRY(cursor.peek());
    if (kind != expected) return Unexpected(cursor.error(JsonReadErrorKind::WrongType, std::string(what)));
    return {};
}

// Accepts whole numbers from 0 to max, both included. The JSON grammar also allows fractions,
// exponents and a minus sign, so the number's text is examined before it is converted.
JsonResult<std::uint64_t> read_unsigned(JsonCursor& cursor, std::uint64_t max) {
    KESTROVE_TRY(expect_kind(cursor, JsonTokenKind::Number, "an integer"));
    const std::string_view text = KESTROVE_TRY(cursor.read_number());
    // This test comes before the sign test, so -1.5 is WrongType while -1 is InvalidValue. Whole
    // numbers in another spelling, such as 1e2 or 1.0, are refused too.
    if (text.find_first_of(".eE") != std::string_view::npos) {
        return Unexpected(cursor.error_at_value(JsonReadErrorKind::WrongType, std::string(text)));
    }
    // Even -0 stops here. A JSON number has at least one digit, so front() has a character to look
    // at.
    if (text.front() == '-') {
        return Unexpected(cursor.error_at_value(JsonReadErrorKind::InvalidValue, std::string(text)));
    }
    // With max 255, the text 255 gives a value and 256 gives none, which becomes InvalidValue.
    const auto value = parse_unsigned_digits(text, 10, max, PlusSign::Refused);
    if (!value) return Unexpected(cursor.error_at_value(JsonReadErrorKind::InvalidValue, std::string(text)));
    return *value;
}

// The cast loses no bits, because read_unsigned has already refused anything above the 32-bit
// maximum.
JsonResult<std::uint32_t> read_u32(JsonCursor& cursor) {
    return static_cast<std::uint32_t>(KESTROVE_TRY(read_unsigned(cursor, std::numeric_limits<std::uint32_t>::max())));
}

JsonResult<std::uint8_t> read_u8(JsonCursor& cursor) {
    return static_cast<std::uint8_t>(KESTROVE_TRY(read_unsigned(cursor, 255)));
}

// True and False are separate token kinds, so expect_kind, which tests for a single kind, cannot
// serve here.
JsonResult<bool> read_flag(JsonCursor& cursor) {
    const JsonTokenKind kind = KESTROVE_TRY(cursor.peek());
    if (kind != JsonTokenKind::True && kind != JsonTokenKind::False) {
        return Unexpected(cursor.error(JsonReadErrorKind::WrongType, "a boolean"));
    }
    return cursor.read_bool();
}

JsonResult<std::string> read_text(JsonCursor& cursor) {
    KESTROVE_TRY(expect_kind(cursor, JsonTokenKind::String, "a string"));
    return KESTROVE_TRY(cursor.read_string()).text;
}

// Compares the text with each name exactly, case included, and turns the index of the match into
// the enumerator. With kSourceNames, "upstream_default" is found at index 1 and gives the
// enumerator whose value is 1.
template <class Enum, std::size_t N>
JsonResult<Enum> read_enum(JsonCursor& cursor, const std::array<std::string_view, N>& names) {
    KESTROVE_TRY(expect_kind(cursor, JsonTokenKind::String, "a string"));
    const JsonString value = KESTROVE_TRY(cursor.read_string());
    for (std::size_t i = 0; i < N; ++i) {
        if (value.text == names[i]) return static_cast<Enum>(i);
    }
    // The cursor is already past the string, so the error is placed at the start of the value
    // instead of the current position.
    return Unexpected(cursor.error_at_value(JsonReadErrorKind::UnknownVariant, value.text));
}

// Reads one record: an object whose keys are exactly `names`. read_field(index) reads the value
// of the field at that index; fields outside `required` may be absent.
template <std::size_t N, class ReadField>
JsonResult<void> read_record(JsonCursor& cursor, const std::array<std::string_view, N>& names,
                             ReadField&& read_field, std::uint32_t optional_mask = 0) {
    // Field i owns bit i of both seen and optional_mask, so the 32-bit masks can serve no more
    // than 32 names.
    static_assert(N <= 32);
    KESTROVE_TRY(expect_kind(cursor, JsonTokenKind::Object, "an object"));
    KESTROVE_TRY(cursor.begin_object());
    std::uint32_t seen = 0;
    JsonString key;
    while (KESTROVE_TRY(cursor.next_key(key))) {
        // N stands for "no match", since valid indexes end at N - 1.
        std::size_t index = N;
        for (std::size_t i = 0; i < N; ++i) {
            if (key.text == names[i]) {
                index = i;
                break;
            }
        }
        // The key is the last thing started at this point, so this error and the duplicate one
        // below both point at the key.
        if (index == N) return Unexpected(cursor.error_at_value(JsonReadErrorKind::UnknownField, key.text));
        const std::uint32_t bit = 1u << index;
        // Tested before the value is read, so a second occurrence cannot overwrite what the first
        // one stored.
        if (seen & bit) return Unexpected(cursor.error_at_value(JsonReadErrorKind::DuplicateField, key.text));
        seen |= bit;
        // read_field has to consume the whole value, or the following next_key call would not find
        // the comma or closing brace it needs.
        KESTROVE_TRY(read_field(index));
    }
    // Absence can be judged only after the closing brace, because keys may come in any order. If
    // several required fields are absent, the one earliest in names is reported.
    for (std::size_t i = 0; i < N; ++i) {
        const std::uint32_t bit = 1u << i;
        if (!(seen & bit) && !(optional_mask & bit)) {
            return Unexpected(cursor.error(JsonReadErrorKind::MissingField, std::string(names[i])));
        }
    }
    return {};
}

// Unlike read_record, this asks for one key only, "type", which must occur exactly once. The
// optional doubles as the mark that it has been seen.
JsonResult<ProfileSource> read_source(JsonCursor& cursor) {
    KESTROVE_TRY(expect_kind(cursor, JsonTokenKind::Object, "an object"));
    KESTROVE_TRY(cursor.begin_object());
    std::optional<ProfileSource> source;
    JsonString key;
    while (KESTROVE_TRY(cursor.next_key(key))) {
        // The value must be consumed although it is not wanted, so that next_key can go on behind
        // it, and it still has to be well-formed JSON.
        if (key.text != "type") {
            // The one place where keys outside the format are read and dropped.
            KESTROVE_TRY(cursor.skip_value());
            continue;
        }
        if (source) return Unexpected(cursor.error_at_value(JsonReadErrorKind::DuplicateField, "type"));
        source = KESTROVE_TRY(read_enum<ProfileSource>(cursor, kSourceNames));
    }
    if (!source) return Unexpected(cursor.error(JsonReadErrorKind::MissingField, "type"));
    return *source;
}

JsonResult<Geometry> read_geometry(JsonCursor& cursor) {
    static constexpr std::array<std::string_view, 3> kNames = {"printable_width_dots", "dpi_x", "dpi_y"};
    Geometry g;
    // No optional mask is passed, so all three keys are required. A failed read returns from the
    // lambda only; read_record then passes the error on.
    KESTROVE_TRY(read_record(cursor, kNames, [&](std::size_t i) -> JsonResult<void> {
        // The pointers stand in kNames order: "dpi_x" is index 1 and is stored through fields[1].
        std::uint32_t* fields[] = {&g.printable_width_dots, &g.dpi_x, &g.dpi_y};
        *fields[i] = KESTROVE_TRY(read_u32(cursor));
        return {};
    }));
    return g;
}

// An explicit null succeeds with an empty optional. An absent key does not reach this function at
// all; read_profile lets it pass through its optional mask.
JsonResult<std::optional<CutterGeometry>> read_cutter(JsonCursor& cursor) {
    const JsonTokenKind kind = KESTROVE_TRY(cursor.peek());
    if (kind == JsonTokenKind::Null) {
        KESTROVE_TRY(cursor.read_null());
        return std::optional<CutterGeometry>{};
    }
    static constexpr std::array<std::string_view, 1> kNames = {"print_head_to_cutter_dots"};
    CutterGeometry cutter;
    // There is one name, so the index carries no information and is ignored. An empty object fails
    // with MissingField.
    KESTROVE_TRY(read_record(cursor, kNames, [&](std::size_t) -> JsonResult<void> {
        cutter.print_head_to_cutter_dots = KESTROVE_TRY(read_u32(cursor));
        return {};
    }));
    return std::optional<CutterGeometry>{cutter};
}

JsonResult<MotionUnits> read_motion(JsonCursor& cursor) {
    static constexpr std::array<std::string_view, 2> kNames = {"horizontal_units_per_inch",
                                                               "vertical_units_per_inch"};
    MotionUnits m;
    // The index can only be 0 or 1 here, so anything other than 0 is the vertical figure.
    KESTROVE_TRY(read_record(cursor, kNames, [&](std::size_t i) -> JsonResult<void> {
        (i == 0 ? m.horizontal_units_per_inch : m.vertical_units_per_inch) = KESTROVE_TRY(read_u32(cursor));
        return {};
    }));
    return m;
}

JsonResult<ColumnBitImage> read_column_bit_image(JsonCursor& cursor) {
    static constexpr std::array<std::string_view, 1> kNames = {"eight_dot_vertical_pitch_dots"};
    ColumnBitImage c;
    KESTROVE_TRY(read_record(cursor, kNames, [&](std::size_t) -> JsonResult<void> {
        c.eight_dot_vertical_pitch_dots = KESTROVE_TRY(read_u32(cursor));
        return {};
    }));
    return c;
}

JsonResult<CommandBehavior> read_commands(JsonCursor& cursor) {
    static constexpr std::array<std::string_view, 6> kNames = {
        "esc_backslash_negative", "esc_dollar_after_printable_data", "esc_j",
        "gs_v_0_following_lf",    "gs_v_function_b_full",            "gs_v_function_b_partial"};
    CommandBehavior c;
    // The first two fields take "apply" or "ignored", the other four "feed" or "ignored". So
    // "feed" given for "esc_backslash_negative" is an UnknownVariant, although it is a valid word
    // elsewhere in the record.
    KESTROVE_TRY(read_record(cursor, kNames, [&](std::size_t i) -> JsonResult<void> {
        switch (i) {
            case 0: c.esc_backslash_negative = KESTROVE_TRY(read_enum<ApplyBehavior>(cursor, kApplyNames)); break;
            case 1: c.esc_dollar_after_printable_data = KESTROVE_TRY(read_enum<ApplyBehavior>(cursor, kApplyNames)); break;
            case 2: c.esc_j = KESTROVE_TRY(read_enum<FeedBehavior>(cursor, kFeedNames)); break;
            case 3: c.gs_v_0_following_lf = KESTROVE_TRY(read_enum<FeedBehavior>(cursor, kFeedNames)); break;
            case 4: c.gs_v_function_b_full = KESTROVE_TRY(read_enum<FeedBehavior>(cursor, kFeedNames)); break;
            // Index 5 is the only one that gets here now. A seventh name added without a case of
            // its own would land here too and overwrite this field.
            default: c.gs_v_function_b_partial = KESTROVE_TRY(read_enum<FeedBehavior>(cursor, kFeedNames)); break;
        }
        return {};
    }));
    return c;
}

JsonResult<PrinterDefaults> read_defaults(JsonCursor& cursor) {
    static constexpr std::array<std::string_view, 4> kNames = {
        "line_spacing_dots", "code_page", "international_character_set", "carriage_return"};
    PrinterDefaults d;
    KESTROVE_TRY(read_record(cursor, kNames, [&](std::size_t i) -> JsonResult<void> {
        switch (i) {
            case 0: d.line_spacing_dots = KESTROVE_TRY(read_u32(cursor)); break;
            // This field and the next hold one byte, so 256 is refused instead of wrapping to 0.
            case 1: d.code_page = KESTROVE_TRY(read_u8(cursor)); break;
            case 2: d.international_character_set = KESTROVE_TRY(read_u8(cursor)); break;
            default:
                d.carriage_return = KESTROVE_TRY(read_enum<CarriageReturnBehavior>(cursor, kCarriageReturnNames));
                break;
        }
        return {};
    }));
    return d;
}

JsonResult<Font> read_font(JsonCursor& cursor) {
    static constexpr std::array<std::string_view, 3> kNames = {"cell_width_dots", "cell_height_dots",
                                                               "baseline_dots"};
    Font f;
    KESTROVE_TRY(read_record(cursor, kNames, [&](std::size_t i) -> JsonResult<void> {
        std::uint32_t* fields[] = {&f.cell_width_dots, &f.cell_height_dots, &f.baseline_dots};
        *fields[i] = KESTROVE_TRY(read_u32(cursor));
        return {};
    }));
    return f;
}

// A record of two fields of one type, named `names` and each read by `read_value`.
template <class Record, class T, class ReadValue>
JsonResult<Record> read_pair(JsonCursor& cursor, const std::array<std::string_view, 2>& names, T Record::*first,
                             T Record::*second, ReadValue read_value) {
    // names[0] is stored through first and names[1] through second, whichever of the two comes
    // earlier in the text. Record must be default-constructible, since both members are assigned
    // afterwards.
    Record record;
    KESTROVE_TRY(read_record(cursor, names, [&](std::size_t i) -> JsonResult<void> {
        record.*(i == 0 ? first : second) = KESTROVE_TRY(read_value(cursor));
        return {};
    }));
    return record;
}

JsonResult<Fonts> read_fonts(JsonCursor& cursor) {
    return read_pair(cursor, {"a", "b"}, &Fonts::a, &Fonts::b, read_font);
}

// An empty array is accepted and inserts nothing. Repeated names raise no error; each one is
// simply passed to insert.
JsonResult<BarcodeSystemSet> read_barcode_set(JsonCursor& cursor) {
    KESTROVE_TRY(expect_kind(cursor, JsonTokenKind::Array, "an array"));
    KESTROVE_TRY(cursor.begin_array());
    BarcodeSystemSet set;
    while (KESTROVE_TRY(cursor.next_element())) {
        // The index in kBarcodeSystemNames becomes the enumerator, so that table must follow the
        // numbering of BarcodeSystem.
        set.insert(KESTROVE_TRY(read_enum<BarcodeSystem>(cursor, kBarcodeSystemNames)));
    }
    return set;
}

JsonResult<BarcodeCapabilities> read_barcodes(JsonCursor& cursor) {
    return read_pair(cursor, {"function_a", "function_b"}, &BarcodeCapabilities::function_a,
                     &BarcodeCapabilities::function_b, read_barcode_set);
}

JsonResult<Features> read_features(JsonCursor& cursor) {
    static constexpr std::array<std::string_view, 8> kNames = {
        "barcodes",     "bitImageColumn", "bitImageRaster", "graphics",
        "paperFullCut", "paperPartCut",   "pulseStandard",  "qrCode"};
    Features f;
    KESTROVE_TRY(read_record(cursor, kNames, [&](std::size_t i) -> JsonResult<void> {
        // "barcodes" holds a nested record while the other seven fields are booleans, so it is
        // read apart from the pointer array.
        if (i == 0) {
            f.barcodes = KESTROVE_TRY(read_barcodes(cursor));
            return {};
        }
        // Index 0 is dealt with above, so the flags are shifted by one: "bitImageRaster" is index
        // 2 and goes to flags[1], and "qrCode" is index 7 and goes to flags[6].
        bool* flags[] = {&f.bit_image_column, &f.bit_image_raster, &f.graphics, &f.paper_full_cut,
                         &f.paper_part_cut,   &f.pulse_standard,   &f.qr_code};
        *flags[i - 1] = KESTROVE_TRY(read_flag(cursor));
        return {};
    }));
    return f;
}

// A code-page key is the plain decimal form of 0..255: no sign, leading zero, space or escape.
std::optional<std::uint8_t> parse_code_page_key(const JsonString& key) {
    const std::string& t = key.text;
    if (key.had_escape || (t.size() > 1 && t[0] == '0')) return std::nullopt;
    const auto value = parse_unsigned_digits(t, 10, 255, PlusSign::Refused);
    if (!value) return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

// The keys here are data and not a fixed list of names, so read_record does not fit. An empty
// object gives an empty map.
JsonResult<CodePageMap> read_code_pages(JsonCursor& cursor) {
    KESTROVE_TRY(expect_kind(cursor, JsonTokenKind::Object, "an object"));
    KESTROVE_TRY(cursor.begin_object());
    CodePageMap pages;
    JsonString key;
    while (KESTROVE_TRY(cursor.next_key(key))) {
        const auto number = parse_code_page_key(key);
        // Checked before the page's text is read, so the error points at the key.
        if (!number) return Unexpected(cursor.error_at_value(JsonReadErrorKind::BadCodePageKey, key.text));
        pages[*number] = KESTROVE_TRY(read_text(cursor));  // a repeated number: the later wins
    }
    return pages;
}

JsonResult<PrinterProfile> read_profile(JsonCursor& cursor) {
    static constexpr std::array<std::string_view, 16> kNames = {
        "schema_version", "id",       "source",   "geometry",   "cutter", "motion",
        "column_bit_image", "commands", "defaults", "fonts",     "features", "code_pages",
        "vendor",         "model",    "paper_width_tenths_mm", "canonical_profile_sha256"};
    // The shift must equal the index of "cutter" in kNames, which is 4, giving the mask 16. Moving
    // that name means changing this shift as well as the case numbers below.
    constexpr std::uint32_t kCutterOptional = 1u << 4;
    PrinterProfile p;
    KESTROVE_TRY(read_record(
        cursor, kNames,
        [&](std::size_t i) -> JsonResult<void> {
            switch (i) {
                case 0: p.schema_version = KESTROVE_TRY(read_u32(cursor)); break;
                case 1: p.id = KESTROVE_TRY(read_text(cursor)); break;
                case 2: p.source = KESTROVE_TRY(read_source(cursor)); break;
                case 3: p.geometry = KESTROVE_TRY(read_geometry(cursor)); break;
                case 4: p.cutter = KESTROVE_TRY(read_cutter(cursor)); break;
                case 5: p.motion = KESTROVE_TRY(read_motion(cursor)); break;
                case 6: p.column_bit_image = KESTROVE_TRY(read_column_bit_image(cursor)); break;
                case 7: p.commands = KESTROVE_TRY(read_commands(cursor)); break;
                case 8: p.defaults = KESTROVE_TRY(read_defaults(cursor)); break;
                case 9: p.fonts = KESTROVE_TRY(read_fonts(cursor)); break;
                case 10: p.features = KESTROVE_TRY(read_features(cursor)); break;
                case 11: p.code_pages = KESTROVE_TRY(read_code_pages(cursor)); break;
                case 12: p.vendor = KESTROVE_TRY(read_text(cursor)); break;
                case 13: p.model = KESTROVE_TRY(read_text(cursor)); break;
                case 14: p.paper_width_tenths_mm = KESTROVE_TRY(read_u32(cursor)); break;
                default: p.canonical_profile_sha256 = KESTROVE_TRY(read_text(cursor)); break;
            }
            return {};
        },
        kCutterOptional));
    return p;
}

JsonResult<std::map<std::string, PrinterProfile>> read_profiles(JsonCursor& cursor) {
    KESTROVE_TRY(expect_kind(cursor, JsonTokenKind::Object, "an object"));
    KESTROVE_TRY(cursor.begin_object());
    std::map<std::string, PrinterProfile> profiles;
    JsonString key;
    while (KESTROVE_TRY(cursor.next_key(key))) {
        // A repeated id replaces the earlier profile as a whole, without merging, though the
        // earlier one still had to parse. The nested readers use key variables of their own, so
        // key.text keeps the profile's id while they run.
        profiles.insert_or_assign(key.text, KESTROVE_TRY(read_profile(cursor)));
    }
    return profiles;
}

}  // namespace

// The reverse of read_enum: the enumerator's value is the index. Like the three functions after
// it, it does no range check, so the argument must be a declared enumerator. The view returned
// refers to a constant literal and stays valid.
std::string_view profile_source_name(ProfileSource source) {
    return kSourceNames[static_cast<std::size_t>(source)];
}
std::string_view apply_behavior_name(ApplyBehavior value) {
    return kApplyNames[static_cast<std::size_t>(value)];
}
std::string_view feed_behavior_name(FeedBehavior value) {
    return kFeedNames[static_cast<std::size_t>(value)];
}
std::string_view carriage_return_behavior_name(CarriageReturnBehavior value) {
    return kCarriageReturnNames[static_cast<std::size_t>(value)];
}

// The cursor holds only a view of text, so the caller must keep the characters alive until this
// returns.
Result<ProfilePack, JsonReadError> read_profile_pack(std::string_view text) {
    JsonCursor cursor(text);
    static constexpr std::array<std::string_view, 2> kNames = {"schema_version", "profiles"};
    ProfilePack pack;
    KESTROVE_TRY(read_record(cursor, kNames, [&](std::size_t i) -> JsonResult<void> {
        // The version is stored as read: any 32-bit value is accepted, and it has no influence on
        // how the profiles are parsed. The two keys may come in either order.
        if (i == 0) {
            pack.schema_version = KESTROVE_TRY(read_u32(cursor));
        } else {
            pack.profiles = KESTROVE_TRY(read_profiles(cursor));
        }
        return {};
    }));
    // read_record stops at the closing brace, so without this call further text, such as a second
    // object, would go unnoticed.
    KESTROVE_TRY(cursor.finish());
    return pack;
}

}  // namespace kestrove
