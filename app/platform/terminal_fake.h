#pragma once
// A scripted terminal for tests: keys come from a queue, drawing is recorded.
#include "app/platform/terminal.h"

#include <deque>
#include <string>
#include <vector>

namespace kestrove::platform {

class FakeTerminal final : public Terminal {
public:
    explicit FakeTerminal(std::vector<Key> keys = {}, std::size_t columns = 80);

    // Queues the keys a user would type for `text` (one Char key per character).
    void type(std::string_view text);
    void press(KeyCode code);

    Result<void, OsError> enter_raw_mode() override;
    void leave_raw_mode() override;
    // Fails with "unexpected end of input" once the script is used up.
    Result<Key, OsError> read_key() override;
    Result<void, OsError> write(std::string_view text) override;
    std::size_t columns() override { return columns_; }

    const std::string& output() const { return output_; }
    bool raw() const { return raw_; }
    int raw_entries() const { return raw_entries_; }
    std::size_t keys_left() const { return keys_.size(); }
    // Makes enter_raw_mode fail, as on a device that refuses termios settings.
    void fail_raw_mode(OsError error) { raw_error_ = std::move(error); }

private:
    std::deque<Key> keys_;
    std::size_t columns_;
    std::string output_;
    bool raw_ = false;
    int raw_entries_ = 0;
    std::optional<OsError> raw_error_;
};

}  // namespace kestrove::platform
