#include "engine/data/event/event_row_text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "core/decimal_digits.h"
#include "core/json/json_writer.h"

namespace morvex::engine::data::event {

namespace {

// The decimal digits of each byte value followed by a comma, for writing
// hashes: each byte is one four-byte store and a step past its digits and
// comma, and the last comma is overwritten by the closing bracket.
struct HashByteDigits {
  char text[4];
  uint8_t length;  // digits and comma
};

constexpr std::array<HashByteDigits, 256> hash_byte_digits() {
  std::array<HashByteDigits, 256> table{};
  for (unsigned value = 0; value < 256; ++value) {
    HashByteDigits& digits = table[value];
    if (value >= 100) digits.text[digits.length++] = static_cast<char>('0' + value / 100);
    if (value >= 10) digits.text[digits.length++] = static_cast<char>('0' + value / 10 % 10);
    digits.text[digits.length++] = static_cast<char>('0' + value % 10);
    digits.text[digits.length++] = ',';
  }
  return table;
}

constexpr std::array<HashByteDigits, 256> kHashByteDigits = hash_byte_digits();

constexpr size_t kHashTextBound = 2 + 32 * 4;

// Each append writes three hash texts, two of them already written: the
// event's previous hash is the last event's hash, and the metadata's head
// hash is the event's own. This thread's last two hash texts, with the
// hashes they spell, answer a hash equal to either; any other is written.
struct RecentHashTexts {
  struct Entry {
    EventHash hash{};
    size_t length = 0;  // 0: holds nothing
    uint8_t text[kHashTextBound];
  };
  Entry entries[2];
  size_t next = 0;  // the entry the next written text replaces
};

[[gnu::noinline]] RecentHashTexts& recent_hash_texts() {
  thread_local RecentHashTexts recent;
  return recent;
}

std::vector<uint8_t>& thread_buffer() {
  thread_local std::vector<uint8_t> buffer;
  return buffer;
}

}  // namespace

// Inline in both constructors: every row opens one writer.
[[gnu::always_inline]] inline void EventRowText::open(uint8_t format_version, size_t bound) {
  // The buffer's whole size is writable room: it is zero-filled once, when it
  // grows, never per row.
  if (buffer_.size() < bound + 1) buffer_.resize(std::max(bound + 1, buffer_.capacity()));
  buffer_[0] = format_version;
  used_ = 1;
}

EventRowText::EventRowText(uint8_t format_version, size_t bound) : buffer_(std::move(thread_buffer())) {
  open(format_version, bound);
}

EventRowText::EventRowText(uint8_t format_version, size_t bound, std::vector<uint8_t>& buffer)
    : buffer_(std::move(buffer)), home_(&buffer) {
  open(format_version, bound);
}

EventRowText::~EventRowText() {
  if (home_ != nullptr) {
    *home_ = std::move(buffer_);
    return;
  }
  if (buffer_.capacity() > kKeptBytes) return;
  std::vector<uint8_t>& kept = thread_buffer();
  // A writer opened while this one was: the larger buffer stays.
  if (kept.capacity() < buffer_.capacity()) kept = std::move(buffer_);
}

size_t EventRowText::kept_capacity() { return thread_buffer().capacity(); }

void EventRowText::grow(size_t size) { buffer_.resize(std::max(buffer_.size() * 2, used_ + size)); }

// Two digits at a time from the end into a scratch of the largest length,
// then one copy: the rows' numbers are mostly 16-digit timestamps, for which
// counting the digits first (as to_chars does) costs as much as writing them.
// Each step's division waits for the one before, so a number of nine digits
// or more has its last eight cut off first and written as four pairs that
// do not wait on each other: a timestamp's chain of divisions is halved.
// The copy is always of the largest length, a few stores instead of a call
// for a length known only at run time: the bytes past the number land in
// room that was made for them and are written over by what follows (or left
// past the text's end), so the scratch holds that many more (zero) bytes
// to read.
void EventRowText::number(uint64_t value) {
  constexpr size_t kMaxDigits = 20;
  char digits[2 * kMaxDigits] = {};
  char* start = digits + kMaxDigits;
  if (value >= 100'000'000) {
    const uint64_t high = value / 100'000'000;
    const auto low = static_cast<uint32_t>(value - high * 100'000'000);
    const uint32_t upper = low / 10'000;
    const uint32_t lower = low % 10'000;
    start -= 8;
    std::memcpy(start, &core::kDecimalDigitPairs[static_cast<size_t>(upper / 100) * 2], 2);
    std::memcpy(start + 2, &core::kDecimalDigitPairs[static_cast<size_t>(upper % 100) * 2], 2);
    std::memcpy(start + 4, &core::kDecimalDigitPairs[static_cast<size_t>(lower / 100) * 2], 2);
    std::memcpy(start + 6, &core::kDecimalDigitPairs[static_cast<size_t>(lower % 100) * 2], 2);
    value = high;
  }
  while (value >= 100) {
    const auto pair = static_cast<size_t>(value % 100) * 2;
    value /= 100;
    start -= 2;
    std::memcpy(start, &core::kDecimalDigitPairs[pair], 2);
  }
  if (value >= 10) {
    start -= 2;
    std::memcpy(start, &core::kDecimalDigitPairs[static_cast<size_t>(value) * 2], 2);
  } else {
    *--start = static_cast<char>('0' + value);
  }
  const auto length = static_cast<size_t>(digits + kMaxDigits - start);
  std::memcpy(room(kMaxDigits), start, kMaxDigits);
  used_ += length;
}

void EventRowText::string(std::string_view text) {
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == '"' || byte == '\\';
  });
  if (!plain) {
    escaped_.clear();
    core::json::append_json_string(escaped_, text);
    literal(escaped_);
    return;
  }
  uint8_t* at = room(text.size() + 2);
  *at = '"';
  if (!text.empty()) std::memcpy(at + 1, text.data(), text.size());
  at[text.size() + 1] = '"';
  used_ += text.size() + 2;
}

void EventRowText::hash(const EventHash& hash) {
  uint8_t* const start = room(kHashTextBound);
  RecentHashTexts& recent = recent_hash_texts();
  for (const RecentHashTexts::Entry& entry : recent.entries) {
    if (entry.length != 0 && entry.hash == hash) {
      std::memcpy(start, entry.text, entry.length);
      used_ += entry.length;
      return;
    }
  }
  uint8_t* at = start;
  *at++ = '[';
  for (const uint8_t byte : hash) {
    const HashByteDigits& digits = kHashByteDigits[byte];
    std::memcpy(at, digits.text, 4);
    at += digits.length;
  }
  at[-1] = ']';
  const auto length = static_cast<size_t>(at - start);
  RecentHashTexts::Entry& kept = recent.entries[recent.next];
  recent.next = 1 - recent.next;
  kept.hash = hash;
  kept.length = length;
  std::memcpy(kept.text, start, length);
  used_ += length;
}

}  // namespace morvex::engine::data::event
