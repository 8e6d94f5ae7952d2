#pragma once
// Where text goes (TextWriter: standard output, or a string in tests) and the process-wide
// standard output lock: while a LockedStdout is held no other part of the process writes to
// standard output through one, so frames are never interleaved.
//
//   auto out = lock_standard_output();
//   KESTROVE_TRY(out.write(frame));
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "app/platform/os_error.h"
#include "render/result.h"

namespace kestrove {

// Somewhere text goes: standard output, or a string in tests.
class TextWriter {
public:
    virtual ~TextWriter() = default;
    virtual Result<void, platform::OsError> write(std::string_view text) = 0;
    virtual Result<void, platform::OsError> flush() = 0;
};

// A TextWriter into a string; never fails unless told to fail after `fail_after` writes.
class StringWriter final : public TextWriter {
public:
    std::string text;
    std::size_t writes = 0;
    std::size_t fail_after = static_cast<std::size_t>(-1);
    Result<void, platform::OsError> write(std::string_view part) override;
    Result<void, platform::OsError> flush() override { return {}; }
};

// Holds the process-wide standard output lock; each write goes out whole through
// write_standard_stream, so flush has nothing left to do. The lock is not tied to a thread, so a
// coroutine may hold it across suspension points.
class LockedStdout final : public TextWriter {
public:
    LockedStdout(LockedStdout&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    LockedStdout& operator=(LockedStdout&&) = delete;
    ~LockedStdout() override { release(); }

    Result<void, platform::OsError> write(std::string_view text) override;
    Result<void, platform::OsError> flush() override;
    // Lets the lock go early; later writes are refused.
    void release();

private:
    friend LockedStdout lock_standard_output();
    LockedStdout() : held_(true) {}
    bool held_;
};

// Waits until no other LockedStdout exists, then returns one.
LockedStdout lock_standard_output();

}  // namespace kestrove
