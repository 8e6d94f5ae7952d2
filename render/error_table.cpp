/*
 * Renders an error's fields as text, either by filling a message's placeholders or as a debug
 * form.
 */
#include "render/error_table.h"

namespace kestrove {

std::string fill_error_message(std::string_view message, const std::vector<ErrorField>& fields) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < message.size(); ++i) {
        // Takes the next shown field, skipping hidden ones; with none left, the placeholder
        // disappears.
        if (message[i] == '{' && i + 1 < message.size() && message[i + 1] == '}') {
            while (next < fields.size() && !fields[next].shown) ++next;
            if (next < fields.size()) out += fields[next++].display;
            ++i;
        } else if (message[i] == '{' && i + 2 < message.size() && message[i + 1] >= '0' && message[i + 1] <= '9' &&
                   message[i + 2] == '}') {
            // Counts hidden fields too and leaves next alone, so "{0}" can repeat a field that
            // "{}" also prints.
            const auto index = static_cast<std::size_t>(message[i + 1] - '0');
            if (index < fields.size()) out += fields[index].display;
            i += 2;
        } else {
            out += message[i];
        }
    }
    return out;
}

std::string error_debug_form(std::string_view name, const std::vector<ErrorField>& fields) {
    std::string out(name);
    if (fields.empty()) return out;
    // A single unnamed field gives Name(value); otherwise the result is Name { a: 1, b: 2 }.
    if (fields.size() == 1 && fields[0].name.empty()) return out + "(" + fields[0].debug + ")";
    out += " { ";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ", ";
        out += fields[i].name;
        out += ": ";
        out += fields[i].debug;
    }
    return out + " }";
}

}  // namespace kestrove
