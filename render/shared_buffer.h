#pragma once
// Immutable bytes that every copy shares: a rendered sheet's PNG file, which the sheet's surface
// reads its rows from and serve hands to several requests at once. Copies are cheap and keep the
// bytes alive; nobody can change them, so any thread may read them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace kestrove::render {

class SharedBuffer {
public:
    using value_type = std::uint8_t;
    using const_iterator = const std::uint8_t*;
    using iterator = const_iterator;

    SharedBuffer() = default;
    SharedBuffer(std::shared_ptr<const std::uint8_t[]> data, std::size_t size) : data_(std::move(data)), size_(size) {}
    // Takes the vector's bytes where they are.
    explicit SharedBuffer(std::vector<std::uint8_t> bytes) {
        auto kept = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
        size_ = kept->size();
        data_ = std::shared_ptr<const std::uint8_t[]>(kept, kept->data());
    }

    SharedBuffer(std::initializer_list<std::uint8_t> bytes) : SharedBuffer(std::vector<std::uint8_t>(bytes)) {}

    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size_; }
    std::span<const std::uint8_t> span() const { return {data(), size_}; }
    operator std::span<const std::uint8_t>() const { return span(); }
    // What keeps the bytes alive, for a view that must outlive this handle.
    const std::shared_ptr<const std::uint8_t[]>& owner() const { return data_; }

    friend bool operator==(const SharedBuffer& a, const SharedBuffer& b) {
        return std::ranges::equal(a.span(), b.span());
    }

private:
    std::shared_ptr<const std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

}  // namespace kestrove::render
