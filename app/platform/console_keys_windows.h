#pragma once
// The keys of console input records: what the Windows terminal back end reads with
// ReadConsoleInputW, mapped to the keys the prompts know.
#include <windows.h>

#include <vector>

#include "app/platform/terminal.h"

namespace kestrove::platform::windows {

class ConsoleKeyDecoder {
public:
    // The keys one key event stands for: none for a key release or a key without text (Shift
    // alone), as many as its repeat count otherwise. Esc is Escape with or without its
    // character (0x1B); Ctrl+C is Interrupt, Ctrl+D and Ctrl+Z are EndOfInput; text arrives as
    // UTF-16 units, so the first half of a surrogate pair waits for the second and a lone half
    // is an Unknown key.
    std::vector<Key> feed(const KEY_EVENT_RECORD& event);

private:
    wchar_t high_surrogate_ = 0;
};

}  // namespace kestrove::platform::windows
