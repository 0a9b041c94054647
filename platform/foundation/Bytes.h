/*
 * Passes runs of bytes around either as a borrowed pointer and length or as an owning buffer
 * backed by a vector. A ByteView copies and frees nothing, so the bytes it looks at must outlive
 * it. Bytes converts to a view implicitly and can be built from one, but building from a view
 * copies the contents. Views and iterators taken from a Bytes point into its vector, so growing or
 * destroying that buffer leaves them dangling.
 */
#pragma once

// Plain byte buffers: `Bytes` owns its bytes, `ByteView` looks at bytes owned
// elsewhere. Functions that only read bytes take a ByteView so that any owner
// (Bytes, a sensitive buffer, a std::string, an array) can be passed.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Export.h"

namespace pf {

class PF_EXPORT ByteView {
 public:
  constexpr ByteView() noexcept = default;
  constexpr ByteView(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}
  // SIZE counts bytes, not elements of whatever type the pointer had before it became void.
  ByteView(const void* data, std::size_t size) noexcept : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
  constexpr ByteView(std::span<const std::uint8_t> span) noexcept : data_(span.data()), size_(span.size()) {}
  // Any contiguous run of bytes (a vector of any allocator, an array).
  template <class C>
  requires std::ranges::contiguous_range<const C&> && std::ranges::sized_range<const C&> &&
      std::same_as<std::ranges::range_value_t<const C&>, std::uint8_t>
  constexpr ByteView(const C& c) noexcept : data_(std::ranges::data(c)), size_(std::ranges::size(c)) {}
  // Text as its bytes (no terminator). Explicit so that text never turns into
  // bytes by accident.
  explicit ByteView(std::string_view text) noexcept
      : data_(reinterpret_cast<const std::uint8_t*>(text.data())), size_(text.size()) {}

  constexpr const std::uint8_t* data() const noexcept { return data_; }
  constexpr std::size_t size() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }
  constexpr const std::uint8_t* begin() const noexcept { return data_; }
  constexpr const std::uint8_t* end() const noexcept { return data_ + size_; }
  // Unchecked, unlike subview: `i` must be below size().
  constexpr std::uint8_t operator[](std::size_t i) const noexcept { return data_[i]; }

  // Bytes [offset, offset + count), clipped to the view.
  constexpr ByteView subview(std::size_t offset, std::size_t count = SIZE_MAX) const noexcept {
    // The offset is clamped first so that `size_ - offset` cannot wrap below zero. The count is
    // then compared with what remains instead of adding it to the offset, which would overflow for
    // the default SIZE_MAX. On 10 bytes, subview(4, 100) gives the 6 bytes from index 4, and
    // subview(12) gives an empty view at the end.
    if (offset > size_) offset = size_;
    if (count > size_ - offset) count = size_ - offset;
    return ByteView(data_ + offset, count);
  }
  // Shares the bytes and adds no terminator, so the result's data() must not be handed to calls
  // that expect a C string.
  std::string_view asStringView() const noexcept {
    return std::string_view(reinterpret_cast<const char*>(data_), size_);
  }
  std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }

  friend bool operator==(ByteView a, ByteView b) noexcept {
    // The size test before memcmp keeps a null pointer from reaching it, since a default view has
    // null data; two empty views are equal wherever they point.
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
  }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

class PF_EXPORT Bytes {
 public:
  Bytes() = default;
  // Parentheses matter here: Bytes(4) is four zero bytes, while Bytes{4} selects the initializer
  // list below and holds the single byte 4.
  explicit Bytes(std::size_t count, std::uint8_t fill = 0) : storage_(count, fill) {}
  Bytes(std::initializer_list<std::uint8_t> bytes) : storage_(bytes) {}
  Bytes(ByteView view) : storage_(view.begin(), view.end()) {}
  Bytes(const std::uint8_t* data, std::size_t size) : storage_(data, data + size) {}
  // Taken by value and moved, so a caller that passes a temporary or a moved vector hands over its
  // storage without copying the bytes.
  explicit Bytes(std::vector<std::uint8_t> v) noexcept : storage_(std::move(v)) {}
  static Bytes fromString(std::string_view text) { return Bytes(ByteView(text)); }

  std::uint8_t* data() noexcept { return storage_.data(); }
  const std::uint8_t* data() const noexcept { return storage_.data(); }
  std::size_t size() const noexcept { return storage_.size(); }
  bool empty() const noexcept { return storage_.empty(); }
  std::uint8_t* begin() noexcept { return storage_.data(); }
  std::uint8_t* end() noexcept { return storage_.data() + storage_.size(); }
  const std::uint8_t* begin() const noexcept { return storage_.data(); }
  const std::uint8_t* end() const noexcept { return storage_.data() + storage_.size(); }
  std::uint8_t& operator[](std::size_t i) noexcept { return storage_[i]; }
  std::uint8_t operator[](std::size_t i) const noexcept { return storage_[i]; }

  void resize(std::size_t n, std::uint8_t fill = 0) { storage_.resize(n, fill); }
  void reserve(std::size_t n) { storage_.reserve(n); }
  void clear() noexcept { storage_.clear(); }
  void push_back(std::uint8_t b) { storage_.push_back(b); }
  // `more` must not view this same buffer, because vector insert does not accept a range of its
  // own elements.
  void append(ByteView more) { storage_.insert(storage_.end(), more.begin(), more.end()); }

  ByteView view() const noexcept { return ByteView(storage_.data(), storage_.size()); }
  operator ByteView() const noexcept { return view(); }
  std::string toString() const { return std::string(view().asStringView()); }
  const std::vector<std::uint8_t>& vector() const noexcept { return storage_; }

  friend bool operator==(const Bytes& a, const Bytes& b) noexcept { return a.storage_ == b.storage_; }
  friend bool operator==(const Bytes& a, ByteView b) noexcept { return a.view() == b; }

 private:
  std::vector<std::uint8_t> storage_;
};

}  // namespace pf
