#pragma once
// Working memory handed from one render to the next, so that a small sheet or glyph does not pay
// for fresh pages. A pool shared by every thread rather than a set per thread: the Windows
// toolchain can free a thread's thread-local storage before it destroys the objects in it, which
// corrupts the heap when a thread ends, so nothing thread-local here may own memory.
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace kestrove::render {

template <class T>
class SparePool {
public:
    // As many as renders commonly run at once; more are dropped when given back.
    static constexpr std::size_t kKept = 16;

    // A spare one, or a default-made T when none is left.
    T take() {
        std::lock_guard lock(mutex_);
        if (spares_.empty()) return T{};
        T spare = std::move(spares_.back());
        spares_.pop_back();
        return spare;
    }

    void give_back(T spare) {
        std::lock_guard lock(mutex_);
        if (spares_.size() < kKept) spares_.push_back(std::move(spare));
    }

private:
    std::mutex mutex_;
    std::vector<T> spares_;
};

// A pool that lives to the end of the process: never destroyed, so a thread still rendering while
// the program exits finds it whole. `Tag` tells apart pools of one type.
template <class T, class Tag = T>
SparePool<T>& lasting_pool() {
    static auto* pool = new SparePool<T>;
    return *pool;
}

}  // namespace kestrove::render
