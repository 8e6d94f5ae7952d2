#pragma once
// Pretty JSON in the profiles command's form: two spaces per level, ": " after keys.
#include "app/features/profiles/json_text.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrove::profiles {

// Writes into `out`, starting `level` levels deep.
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
    // A key and its value in one call.
    void raw_field(std::string_view name, std::string_view text) { key(name); raw(text); }
    void string_field(std::string_view name, std::string_view text) { key(name); string(text); }
    void number_field(std::string_view name, std::uint64_t value) { key(name); number(value); }
    void boolean_field(std::string_view name, bool value) { key(name); boolean(value); }

private:
    void newline() {
        out_ += '\n';
        out_.append(static_cast<std::size_t>(level_) * 2, ' ');
    }
    std::string& out_;
    int level_;
    bool first_ = true;
};

}  // namespace kestrove::profiles
