// EventRowText: an event log row value being written (the format byte, then
// compact JSON text put together piece by piece), and the per-thread buffer
// it is written into.
//
// A stored row value lives as long as its row: in the memtable and then in
// the in-memory tables that lend the memtable's rows. So the bytes handed
// out must be exactly as long as the text, not the writer's bound: bytes
// sized to a bound and cut to the text would keep every row's unused tail
// taken (hundreds of bytes a row, each first touched as a fresh page). The
// text is therefore written into a buffer this thread keeps from row to row
// (sized, and so zero-filled, only when it grows) and copied out once at its
// exact length. A buffer grown past kKeptBytes by a huge row is given back
// when that row is done, so one big event does not pin its size per thread.
//
// Not shared: one writer uses the thread's buffer at a time; a writer made
// while another is open on the same thread starts a buffer of its own. A
// caller that keeps the text it wrote (for the next row like it) gives its
// own buffer instead, and finds the text there when the writer is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/data/event/event_types.h"

namespace morvex::engine::data::event {

class EventRowText {
 public:
  // The largest buffer a thread keeps between rows.
  static constexpr size_t kKeptBytes = 64 * 1024;

  // Room for `bound` bytes after the format byte up front; a bound that falls
  // short only costs a regrowth.
  EventRowText(uint8_t format_version, size_t bound);
  // Writes into `buffer` (its whole size is room, as with the thread's) and
  // puts it back there when done, the text at its front: no copy of the
  // text is made to keep it.
  EventRowText(uint8_t format_version, size_t bound, std::vector<uint8_t>& buffer);
  ~EventRowText();
  EventRowText(const EventRowText&) = delete;
  EventRowText& operator=(const EventRowText&) = delete;

  // Inline, with the room check: most pieces are short names and
  // punctuation known where they are written, copied in a store or two.
  [[gnu::always_inline]] void literal(std::string_view text) {
    if (text.empty()) return;
    std::memcpy(room(text.size()), text.data(), text.size());
    used_ += text.size();
  }
  void literal(std::span<const uint8_t> piece) {
    literal(std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
  }
  void number(uint64_t value);
  // As a JSON string, escaped only when it holds a byte the writer escapes.
  void string(std::string_view text);
  // As an array of 32 byte values. The thread's last two hash texts are
  // copied for a hash equal to theirs (an append writes each hash twice).
  void hash(const EventHash& hash);

  size_t size() const { return used_; }
  std::span<const uint8_t> written() const { return {buffer_.data(), used_}; }
  // The row value: a copy of what was written, exactly as long.
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + used_); }

  // The capacity of the buffer this thread keeps for the next row.
  static size_t kept_capacity();

 private:
  // Room for `size` more bytes at the cursor.
  [[gnu::always_inline]] uint8_t* room(size_t size) {
    if (buffer_.size() - used_ < size) [[unlikely]]
      grow(size);
    return buffer_.data() + used_;
  }
  void grow(size_t size);

  void open(uint8_t format_version, size_t bound);

  std::vector<uint8_t> buffer_;  // taken from the thread (or `home_`) for this row, given back after
  std::vector<uint8_t>* home_ = nullptr;
  size_t used_ = 0;
  std::string escaped_;
};

}  // namespace morvex::engine::data::event
