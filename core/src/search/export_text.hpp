// export_text.hpp — inside the export area: how the CSV and edit-pack writers build texts of
// hundreds of megabytes. Each row is written through a raw cursor into room made for the row's
// largest possible size beforehand, so no single text or number pays for a capacity check; the
// constant texts between values are copied in one fixed-size move; and the rows are written in
// slices on several threads, joined in order.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fm_core::export_detail {

// Bytes of room a cursor keeps beyond every constant text it copies (see ConstText).
inline constexpr std::size_t kConstTextRoom = 48;

// A constant text (a separator, a key, a line end). One of at most kConstTextRoom bytes is
// copied as a whole block of that size and the cursor moves by its own size; the room made for
// it must therefore be kConstTextRoom bytes.
class ConstText {
 public:
  ConstText() = default;
  explicit ConstText(std::string_view text)
      : padded_(std::string(text) + std::string(kConstTextRoom, '\0')), size_(text.size()) {}

  std::size_t size() const { return size_; }
  std::string_view view() const { return std::string_view(padded_).substr(0, size_); }
  char* put(char* out) const {
    if (size_ <= kConstTextRoom) {
      std::memcpy(out, padded_.data(), kConstTextRoom);
    } else {
      std::memcpy(out, padded_.data(), size_);
    }
    return out + size_;
  }
  // The room one put needs.
  std::size_t room() const { return std::max(size_, kConstTextRoom); }

 private:
  std::string padded_ = std::string(kConstTextRoom, '\0');
  std::size_t size_ = 0;
};

// Room a number of up to 64 bits needs.
inline constexpr std::size_t kNumberRoom = 24;

template <class T>
char* put_number(char* out, T value) {
  return std::to_chars(out, out + kNumberRoom, value).ptr;
}

// A byte's decimal text (1 to 3 digits); needs 4 bytes of room.
inline char* put_byte(char* out, std::uint8_t value) {
  static constexpr auto kTexts = [] {
    std::array<std::array<char, 4>, 256> texts{};  // 3 digits at most, then the length
    for (unsigned v = 0; v < 256; ++v) {
      auto& t = texts[v];
      const unsigned digits = v >= 100 ? 3 : v >= 10 ? 2 : 1;
      unsigned rest = v;
      for (unsigned d = digits; d-- > 0; rest /= 10) t[d] = static_cast<char>('0' + rest % 10);
      t[3] = static_cast<char>(digits);
    }
    return texts;
  }();
  std::memcpy(out, kTexts[value].data(), 4);
  return out + kTexts[value][3];
}

// An empty text may have no storage at all (a null pointer), which memcpy must never be given.
inline char* put_text(char* out, std::string_view text) {
  if (text.empty()) return out;
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Runs `slice(k, begin, end)` for the contiguous slices k of rows [0, count), each on a thread
// of its own (one per core up to eight, a few thousand rows each; a slice without a thread runs
// on the calling one), and returns once all are done.
void run_in_slices(std::size_t count,
                   const std::function<void(std::size_t, std::size_t, std::size_t)>& slice);
std::size_t slice_count(std::size_t count);

// Bytes `append_rows` leaves free after the rows, for a closing text without a new copy.
inline constexpr std::size_t kClosingRoom = 256;

// Appends rows [0, count) to `out`, in row order: the text one pass over the rows writes.
// `room_of(i)` bounds the bytes row i takes (constant texts counted with kConstTextRoom);
// `put_row(at, i)` writes row i at `at`, given room_of(i) bytes of room, and returns the end.
// Each slice of rows is written twice on its thread: into a small scratch text to learn its
// exact size, then straight into its place in `out`, so the result is sized once and never
// copied; the last rows of a slice, whose room would reach into the next slice, are written to
// the scratch text and copied.
template <class RoomOf, class PutRow>
void append_rows(std::string& out, std::size_t count, const RoomOf& room_of,
                 const PutRow& put_row) {
  const std::size_t slices = slice_count(count);
  std::vector<std::size_t> sizes(slices + 1, 0);
  run_in_slices(count, [&](std::size_t k, std::size_t begin, std::size_t end) {
    std::string scratch;
    std::size_t size = 0;
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t room = room_of(i);
      if (scratch.size() < room) scratch.resize(room);
      size += static_cast<std::size_t>(put_row(scratch.data(), i) - scratch.data());
    }
    sizes[k + 1] = size;
  });
  const std::size_t base = out.size();
  for (std::size_t k = 1; k <= slices; ++k) sizes[k] += sizes[k - 1];
  out.reserve(base + sizes[slices] + kClosingRoom);  // the caller's closing text is not a copy
  out.resize(base + sizes[slices]);
  run_in_slices(count, [&](std::size_t k, std::size_t begin, std::size_t end) {
    char* at = out.data() + base + sizes[k];
    char* const slice_end = out.data() + base + sizes[k + 1];
    std::string scratch;
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t room = room_of(i);
      const std::size_t left = at < slice_end ? static_cast<std::size_t>(slice_end - at) : 0;
      if (left >= room) {
        at = put_row(at, i);
        continue;
      }
      if (scratch.size() < room) scratch.resize(room);
      const std::size_t size = static_cast<std::size_t>(put_row(scratch.data(), i) - scratch.data());
      std::memcpy(at, scratch.data(), std::min(size, left));
      at += size;
    }
  });
}

}  // namespace fm_core::export_detail
