#pragma once
// Runs a cleanup when its scope ends, on every way out: each return, an exception, a coroutine
// frame dropped while suspended. Shaped as std::experimental::scope_exit, so that it can be
// swapped for the standard one once the compiler has it:
//   const ScopeExit stop_capture([&capture] { capture.abort(); });
#include <utility>

namespace kestrove {

template <class Cleanup>
class [[nodiscard]] ScopeExit {
public:
    explicit ScopeExit(Cleanup cleanup) : cleanup_(std::move(cleanup)) {}
    ~ScopeExit() { cleanup_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Cleanup cleanup_;
};

}  // namespace kestrove
