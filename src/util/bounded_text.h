// A text of bytes with a fixed capacity, counted from position 1.
// Storing a longer value keeps its first N characters; parts and deletions
// that reach beyond the end are cut to what exists.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace quennet {

// Working texts and messages: concatenation keeps at most this many.
inline constexpr std::size_t kTextCapacity = 255;

template <std::size_t N>
class BoundedText {
  static_assert(N >= 1, "a text holds at least one character");

 public:
  BoundedText() = default;
  BoundedText(std::string_view s) { Assign(s); }  // NOLINT: texts convert freely
  BoundedText(const char* s) { Assign(s); }       // NOLINT
  template <std::size_t M>
  BoundedText(const BoundedText<M>& other) {  // NOLINT
    Assign(other.View());
  }

  // Assigning stores in place: no temporary text, whatever the capacity.
  BoundedText& operator=(std::string_view s) {
    Assign(s);
    return *this;
  }
  BoundedText& operator=(const char* s) {
    Assign(s);
    return *this;
  }
  template <std::size_t M>
  BoundedText& operator=(const BoundedText<M>& other) {
    Assign(other.View());
    return *this;
  }
  BoundedText(const BoundedText&) = default;
  BoundedText& operator=(const BoundedText&) = default;

  static constexpr std::size_t Capacity() { return N; }
  std::size_t Length() const { return length_; }
  bool Empty() const { return length_ == 0; }
  std::string_view View() const {
    if (length_ > N) __builtin_unreachable();  // lets the compiler see the bound
    return {bytes_, length_};
  }
  const char* Data() const { return bytes_; }

  // Character at 1-based position; 0 outside the text.
  char At(std::size_t pos) const { return (pos >= 1 && pos <= length_) ? bytes_[pos - 1] : '\0'; }
  char Last() const { return length_ ? bytes_[length_ - 1] : '\0'; }

  void Assign(std::string_view s) {
    length_ = std::min(s.size(), N);
    if (length_ > 0) std::memcpy(bytes_, s.data(), length_);
  }
  // Appends what fits; returns false when something was cut.
  bool Append(std::string_view s) {
    const std::size_t room = N - length_;
    const std::size_t n = std::min(room, s.size());
    if (n > 0) std::memcpy(bytes_ + length_, s.data(), n);
    length_ += n;
    return n == s.size();
  }
  bool Append(char c) { return Append(std::string_view(&c, 1)); }
  void Truncate(std::size_t len) { length_ = std::min(len, length_); }

  // Up to count characters from pos; pos below 1 starts at 1.
  std::string_view Part(long pos, long count) const {
    if (pos < 1) {
      count -= 1 - pos;
      pos = 1;
    }
    if (count <= 0 || static_cast<std::size_t>(pos) > length_) return {};
    const std::size_t start = static_cast<std::size_t>(pos) - 1;
    const std::size_t n = std::min(static_cast<std::size_t>(count), length_ - start);
    return {bytes_ + start, n};
  }
  // Deletes up to count characters from pos, only what exists.
  void Delete(long pos, long count) {
    if (pos < 1) {
      count -= 1 - pos;
      pos = 1;
    }
    if (count <= 0 || static_cast<std::size_t>(pos) > length_) return;
    const std::size_t start = static_cast<std::size_t>(pos) - 1;
    const std::size_t n = std::min(static_cast<std::size_t>(count), length_ - start);
    std::memmove(bytes_ + start, bytes_ + start + n, length_ - start - n);
    length_ -= n;
  }
  // Position of the first occurrence of s, or 0.
  std::size_t Find(std::string_view s) const {
    const std::size_t at = View().find(s);
    return at == std::string_view::npos ? 0 : at + 1;
  }

 private:
  std::size_t length_ = 0;
  char bytes_[N];
};

// Concatenation: the result keeps at most kTextCapacity characters.
template <std::size_t A, std::size_t B>
BoundedText<kTextCapacity> operator+(const BoundedText<A>& a, const BoundedText<B>& b) {
  BoundedText<kTextCapacity> r(a);
  r.Append(b.View());
  return r;
}
template <std::size_t A>
BoundedText<kTextCapacity> operator+(const BoundedText<A>& a, std::string_view b) {
  BoundedText<kTextCapacity> r(a);
  r.Append(b);
  return r;
}
template <std::size_t A>
BoundedText<kTextCapacity> operator+(const BoundedText<A>& a, const char* b) {
  return a + std::string_view(b);
}

template <std::size_t A, std::size_t B>
bool operator==(const BoundedText<A>& a, const BoundedText<B>& b) {
  return a.View() == b.View();
}
template <std::size_t A>
bool operator==(const BoundedText<A>& a, std::string_view b) {
  return a.View() == b;
}

}  // namespace quennet

namespace quennet {

using Text = BoundedText<kTextCapacity>;  // working texts and messages
using PathText = BoundedText<79>;         // paths
using NameText = BoundedText<12>;         // DOS names

}  // namespace quennet
