#include "engine/data/event/event_row_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>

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

std::vector<uint8_t>& thread_buffer() {
  thread_local std::vector<uint8_t> buffer;
  return buffer;
}

}  // namespace

EventRowText::EventRowText(uint8_t format_version, size_t bound) : buffer_(std::move(thread_buffer())) {
  // The buffer's whole size is writable room: it is zero-filled once, when it
  // grows, never per row.
  if (buffer_.size() < bound + 1) buffer_.resize(std::max(bound + 1, buffer_.capacity()));
  buffer_[0] = format_version;
  used_ = 1;
}

EventRowText::~EventRowText() {
  if (buffer_.capacity() > kKeptBytes) return;
  std::vector<uint8_t>& kept = thread_buffer();
  // A writer opened while this one was: the larger buffer stays.
  if (kept.capacity() < buffer_.capacity()) kept = std::move(buffer_);
}

size_t EventRowText::kept_capacity() { return thread_buffer().capacity(); }

uint8_t* EventRowText::room(size_t size) {
  if (buffer_.size() - used_ < size) buffer_.resize(std::max(buffer_.size() * 2, used_ + size));
  return buffer_.data() + used_;
}

void EventRowText::literal(std::string_view text) {
  if (text.empty()) return;
  std::memcpy(room(text.size()), text.data(), text.size());
  used_ += text.size();
}

void EventRowText::number(uint64_t value) {
  constexpr size_t kMaxDigits = 20;
  char* at = reinterpret_cast<char*>(room(kMaxDigits));
  auto [end, ec] = std::to_chars(at, at + kMaxDigits, value);
  used_ += static_cast<size_t>(end - at);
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
  uint8_t* at = start;
  *at++ = '[';
  for (const uint8_t byte : hash) {
    const HashByteDigits& digits = kHashByteDigits[byte];
    std::memcpy(at, digits.text, 4);
    at += digits.length;
  }
  at[-1] = ']';
  used_ += static_cast<size_t>(at - start);
}

}  // namespace morvex::engine::data::event
