/*
 * Turns data into Code 128 symbol values, then into modules and runs. Explicit data goes straight
 * to encode_values, which reads the brace notation; GS1-128 and auto data first become tokens,
 * which the planner writes in that same notation, so one parser serves all three. build_symbol
 * then adds the check character and STOP. The readable text is gathered separately from the
 * values, because set switches, shifts and function characters take up symbol characters without
 * being text.
 */
#include "render/barcode/code128.h"

#include "render/barcode/code128_tables.h"

namespace kestrove::render {
namespace {

enum class Set : std::uint8_t { A, B, C };

char32_t hri_char(std::uint8_t byte) { return byte < 32 || byte == 127 ? U' ' : static_cast<char32_t>(byte); }

struct Encoded {
    std::vector<std::uint8_t> values;  // start .. last data character
    std::u32string hri;
};

// Walks the notation once, with `set` deciding how the next plain byte is read. The start must be
// explicit, since no set is assumed. Values and readable text grow side by side, but a set switch
// adds a value only.
Result<Encoded, BarcodeReason> encode_values(std::span<const std::uint8_t> data) {
    if (data.size() < 2 || data[0] != '{') return barcode_reason(0);
    Encoded out;
    Set set;
    switch (data[1]) {
        case 'A': set = Set::A; out.values.push_back(code128::kStartA); break;
        case 'B': set = Set::B; out.values.push_back(code128::kStartB); break;
        case 'C': set = Set::C; out.values.push_back(code128::kStartC); break;
        default: return barcode_reason(2);
    }
    // Set A puts bytes 32 to 95 at values 0 to 63 and the control bytes after them, so 'A' (65)
    // gives 33 and a line feed (10) gives 74. Set B puts 32 to 127 at 0 to 95. Set C does not get
    // here: its digit pairs are read separately and a shift in it is refused.
    const auto value_in = [](Set s, std::uint8_t b) -> int {
        if (s == Set::A) return b <= 95 ? (b < 32 ? b + 64 : b - 32) : -1;
        return b >= 32 && b <= 127 ? b - 32 : -1;
    };

    std::size_t i = 2;
    while (i < data.size()) {
        const std::uint8_t b = data[i];
        if (b == '{') {
            if (i + 1 >= data.size()) return barcode_reason(2);
            const std::uint8_t code = data[i + 1];
            i += 2;
            switch (code) {
                case 'A': out.values.push_back(code128::kCodeA); set = Set::A; break;
                case 'B': out.values.push_back(code128::kCodeB); set = Set::B; break;
                case 'C': out.values.push_back(code128::kCodeC); set = Set::C; break;
                case '1': out.values.push_back(code128::kFnc1); out.hri.push_back(U' '); break;
                case '2': out.values.push_back(code128::kFnc2); out.hri.push_back(U' '); break;
                case '3': out.values.push_back(code128::kFnc3); out.hri.push_back(U' '); break;
                // FNC4 has no value of its own: it is the code of the set already in use, so set A
                // sends kCodeA and set B sends kCodeB. Set C has no FNC4.
                case '4':
                    if (set == Set::C) return barcode_reason(2);
                    out.values.push_back(set == Set::A ? code128::kCodeA : code128::kCodeB);
                    out.hri.push_back(U' ');
                    break;
                case 'S': {
                    if (set == Set::C) return barcode_reason(2);
                    if (i >= data.size()) return barcode_reason(2);
                    // The shifted byte is taken raw, so a '{' here is data and not the start of an
                    // escape; the planner relies on this. `set` stays as it was, as a shift covers
                    // one character.
                    const std::uint8_t shifted = data[i++];
                    const int value = value_in(set == Set::A ? Set::B : Set::A, shifted);
                    if (value < 0) return barcode_reason(1);
                    out.values.push_back(code128::kShift);
                    out.values.push_back(static_cast<std::uint8_t>(value));
                    out.hri.push_back(hri_char(shifted));
                    break;
                }
                case '{':
                    // '{' is 123, beyond set A's last byte 95, so only set B can hold it, as value
                    // 91.
                    if (set != Set::B) return barcode_reason(1);
                    out.values.push_back('{' - 32);
                    out.hri.push_back(U'{');
                    break;
                default: return barcode_reason(2);
            }
            continue;
        }
        if (set == Set::C) {
            // Set C takes digits in pairs, "42" becoming the single value 42. An odd digit left at
            // the end, or one followed by an escape, is malformed.
            if (i + 1 >= data.size() || b < '0' || b > '9' || data[i + 1] < '0' || data[i + 1] > '9')
                return barcode_reason(2);
            out.values.push_back(static_cast<std::uint8_t>((b - '0') * 10 + (data[i + 1] - '0')));
            out.hri.push_back(b);
            out.hri.push_back(data[i + 1]);
            i += 2;
            continue;
        }
        const int value = value_in(set, b);
        if (value < 0) return barcode_reason(1);
        out.values.push_back(static_cast<std::uint8_t>(value));
        out.hri.push_back(hri_char(b));
        ++i;
    }
    // Only the start character was produced, as for "{B" with nothing after it.
    if (out.values.size() == 1) return barcode_reason(0);
    return out;
}

// The start character counts once and each later value is weighted by its position. Values 104,
// 33, 34 give 104 + 1 x 33 + 2 x 34 = 205, and 205 mod 103 is 102. Reducing at each step leaves
// the result unchanged and keeps the sum small on long data.
std::uint8_t check_value(const std::vector<std::uint8_t>& values) {
    std::uint64_t sum = values[0];
    for (std::size_t pos = 1; pos < values.size(); ++pos) sum = (sum + pos % 103 * values[pos]) % 103;
    return static_cast<std::uint8_t>(sum % 103);
}

LinearSymbol build_symbol(std::vector<std::uint8_t> values, std::u32string hri) {
    // The check character must go in before STOP, because check_value sums whatever the vector
    // holds.
    values.push_back(check_value(values));
    values.push_back(code128::kStop);
    std::vector<std::uint8_t> modules;
    // Each character is 11 modules wide except STOP, which has 13.
    modules.reserve(values.size() * 11 + 2);
    for (std::uint8_t v : values) {
        bool bar = true;
        for (std::uint8_t w : code128::kPatterns[v]) {
            // A zero width ends a pattern with fewer elements than the row has room for; STOP has
            // one more than the others.
            if (w == 0) break;
            modules.insert(modules.end(), w, bar ? 1 : 0);
            bar = !bar;
        }
    }
    return encode_runs(modules, std::move(hri));
}

EncodeResult encode_planned(const std::vector<Code128Token>& tokens, std::u32string hri) {
    const std::string plan = plan_code128_sets(tokens);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(plan.data()), plan.size());
    // The parser's own readable text is dropped in favour of the caller's: the plan has lost the
    // high bits and, for GS1-128, the brackets. `bytes` only points into `plan`, which must
    // outlive this call.
    auto encoded = encode_values(bytes);
    if (!encoded) return barcode_reason(encoded.error());
    return build_symbol(std::move(encoded->values), std::move(hri));
}

}  // namespace

EncodeResult encode_code128(std::span<const std::uint8_t> data) {
    auto encoded = encode_values(data);
    if (!encoded) return barcode_reason(encoded.error());
    return build_symbol(std::move(encoded->values), std::move(encoded->hri));
}

std::optional<std::vector<std::uint8_t>> code128_values(std::span<const std::uint8_t> data) {
    auto encoded = encode_values(data);
    if (!encoded) return std::nullopt;
    encoded->values.push_back(check_value(encoded->values));
    return std::move(encoded->values);
}

std::optional<std::vector<std::uint8_t>> collect_gs1_check_digits(std::span<const Code128Token> tokens) {
    if (tokens.empty()) return std::nullopt;
    std::vector<std::uint8_t> digits;
    digits.reserve(tokens.size());
    for (const Code128Token& token : tokens) {
        if (!token.is_digit()) return std::nullopt;
        digits.push_back(token.byte);
    }
    return digits;
}

EncodeResult encode_gs1_128(std::span<const std::uint8_t> data) {
    if (data.size() < 2) return barcode_reason(0);
    for (std::uint8_t b : data)
        if (b >= 0x80) return barcode_reason(1);

    // The leading FNC1 marks the symbol as GS1 and is counted in tokens.size(), which matters for
    // `mark` and for the emptiness test at the end.
    std::vector<Code128Token> tokens{Code128Token::fnc1()};
    std::u32string hri;
    std::size_t mark = 0;
    bool mark_set = false;       // a ')' or space was seen since the start or the last "{1"
    bool check_allowed = false;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::uint8_t b = data[i];
        switch (b) {
            case '(':
                hri.push_back(U'(');
                break;
            case ')':
            case ' ':
                hri.push_back(b);
                // Only the first ')' or space of an element sets the mark; later ones are text. In
                // "(01)" the mark becomes 3, after FNC1, '0' and '1', so a following '*' covers
                // the digits after the bracket and leaves out the identifier.
                if (!mark_set) {
                    mark_set = true;
                    mark = tokens.size();
                    check_allowed = true;
                }
                break;
            case '*': {
                if (!check_allowed) return barcode_reason(2);
                // The check digit is worked out over the tokens from the mark on, so a letter or
                // function character among them, or no token at all, is refused.
                const auto digits = collect_gs1_check_digits(std::span(tokens).subspan(mark));
                if (!digits) return barcode_reason(2);
                const auto check = static_cast<std::uint8_t>('0' + gs1_check_digit(*digits));
                tokens.push_back(Code128Token::data(check));
                hri.push_back(check);
                break;
            }
            case '{': {
                if (i + 1 >= data.size()) return barcode_reason(2);
                const std::uint8_t code = data[++i];
                switch (code) {
                    case '(': case ')': case '*': case '{':
                        tokens.push_back(Code128Token::data(code));
                        hri.push_back(code);
                        break;
                    case '1':
                        tokens.push_back(Code128Token::fnc1());
                        hri.push_back(U' ');
                        // FNC1 closes the element, so a '*' is refused until another ')' or space
                        // sets a new mark.
                        mark_set = false;
                        check_allowed = false;
                        break;
                    case '3':
                        tokens.push_back(Code128Token::fnc3());
                        hri.push_back(U' ');
                        break;
                    default: return barcode_reason(2);
                }
                break;
            }
            default:
                tokens.push_back(Code128Token::data(b));
                hri.push_back(hri_char(b));
                break;
        }
    }
    // Brackets and spaces yield no token, so "()" leaves just the leading FNC1.
    if (tokens.size() == 1) return barcode_reason(0);
    return encode_planned(tokens, std::move(hri));
}

EncodeResult encode_code128_auto(std::span<const std::uint8_t> data) {
    if (data.empty()) return barcode_reason(0);
    std::vector<Code128Token> tokens;
    tokens.reserve(data.size());
    std::u32string hri;
    hri.reserve(data.size());
    for (std::uint8_t b : data) {
        tokens.push_back(Code128Token::data(b));
        // Bytes from 160 on show as the Unicode character of the same number, 0xE9 as U+00E9; both
        // control ranges show as spaces.
        hri.push_back(b < 32 || (b >= 127 && b <= 159) ? U' ' : static_cast<char32_t>(b));
    }
    return encode_planned(tokens, std::move(hri));
}

}  // namespace kestrove::render
