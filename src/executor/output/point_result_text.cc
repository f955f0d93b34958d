#include "executor/output/point_result_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "core/base64.h"
#include "core/decimal_digits.h"
#include "core/json/json_writer.h"

namespace morvex::executor::output {

namespace {

// The decimal digits of `value` at `at` (room for 20), two at a time from
// the end; their count is known first from the value's bit width, so no
// digit is moved after it is written. The same digits as std::to_chars, in
// fewer steps: a result holds seven numbers, one a microsecond clock.
size_t write_decimal(char* at, uint64_t value) {
  const size_t digits = core::decimal_digit_count(value);
  char* end = at + digits;
  while (value >= 100) {
    end -= 2;
    std::memcpy(end, core::kDecimalDigitPairs + value % 100 * 2, 2);
    value /= 100;
  }
  if (value >= 10) {
    std::memcpy(end - 2, core::kDecimalDigitPairs + value * 2, 2);
  } else {
    end[-1] = static_cast<char>('0' + value);
  }
  return digits;
}

// Writes the fixed texts and the members' values; every name and tag here
// is plain text, so nothing is escaped but the one string member that may
// need it.
//
// A result is a few dozen short pieces, and a string's own append checks and
// grows its room and keeps its end at every piece, which costs more than the
// piece. So the text is written into a string sized ahead (its first `used_`
// bytes are the text): a piece makes room once and is stored, and the string
// is cut to the text when it is taken. The rare pieces written by functions
// that append to a string (base64, an escaped name) go through the string
// itself.
class PointText {
 public:
  explicit PointText(size_t capacity) { text_.resize(capacity); }

  PointText& literal(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    used_ += text.size();
    return *this;
  }

  PointText& number(uint64_t value) {
    constexpr size_t kMaxDigits = 20;
    used_ += write_decimal(room(kMaxDigits), value);
    return *this;
  }

  PointText& boolean(bool value) { return literal(value ? "true" : "false"); }

  PointText& bytes(const types::common::Bytes& value) {
    return through_string([&](std::string& out) {
      out += '"';
      core::base64_encode(value.data, out);
      out += '"';
    });
  }

  // A value without a byte the writer escapes is copied between its
  // quotation marks as it stands.
  PointText& string(std::string_view value) {
    if (core::json::json_string_needs_escape(value))
      return through_string([&](std::string& out) { core::json::append_json_string(out, value); });
    char* const at = room(value.size() + 2);
    at[0] = '"';
    if (!value.empty()) std::memcpy(at + 1, value.data(), value.size());
    at[value.size() + 1] = '"';
    used_ += value.size() + 2;
    return *this;
  }

  // `"effect":{...},"commit":{...}` closing the data object and the envelope.
  PointText& effect_and_commit(const types::common::MutationEffect& effect,
                               const types::common::CommitReceipt& commit) {
    literal(R"("effect":{"applied":)").boolean(effect.applied);
    literal(R"(,"kind":")").literal(name(effect.kind));
    literal(R"(","matched":)").boolean(effect.matched);
    literal(R"(,"affected_count":)").number(effect.affected_count);
    literal(R"(},"commit":{"version":)").number(commit.version);
    literal(R"(,"timestamp":)").number(commit.timestamp);
    literal(R"(,"committed_at":)");
    if (commit.committed_at) {
      number(*commit.committed_at);
    } else {
      literal("null");
    }
    literal(R"(,"durability":")").literal(name(commit.durability));
    literal(R"(","put_count":)").number(commit.put_count);
    literal(R"(,"delete_count":)").number(commit.delete_count);
    return literal("}}}");
  }

  std::string take() && {
    text_.resize(used_);
    return std::move(text_);
  }

 private:
  // Room for `size` more bytes at the text's end; the growth stays out of line.
  char* room(size_t size) {
    if (text_.size() - used_ < size) [[unlikely]]
      grow(size);
    return text_.data() + used_;
  }
  [[gnu::noinline]] void grow(size_t size) { text_.resize(std::max(text_.size() * 2, used_ + size)); }

  // Appends through `write`, which appends to the string, then takes back the
  // string's whole room as writable.
  template <class Write>
  PointText& through_string(Write write) {
    text_.resize(used_);
    write(text_);
    used_ = text_.size();
    text_.resize(text_.capacity());
    return *this;
  }

  std::string text_;
  size_t used_ = 0;  // the text is text_'s first used_ bytes
};

std::string versioned_value_text(const KvVersionedValue& result) {
  const auto& maybe = result.value;
  PointText text(maybe.value ? maybe.value->value.data.size() / 3 * 4 + 128 : 72);
  text.literal(R"({"type":"kv_versioned_value","data":{"found":)").boolean(maybe.found);
  text.literal(R"(,"value":)");
  if (!maybe.value) return std::move(text.literal("null}}")).take();
  text.literal(R"({"value":)").bytes(maybe.value->value);
  text.literal(R"(,"version":)").number(maybe.value->version);
  text.literal(R"(,"timestamp":)").number(maybe.value->timestamp);
  return std::move(text.literal("}}}")).take();
}

std::string write_result_text(const WriteResult& result) {
  PointText text(result.key.data.size() / 3 * 4 + 256);
  text.literal(R"({"type":"write_result","data":{"key":)").bytes(result.key).literal(",");
  return std::move(text.effect_and_commit(result.effect, result.commit)).take();
}

std::string event_append_text(const EventAppendResult& result) {
  // The fixed text and the longest kind and durability names take 254
  // bytes, and each of the seven numbers is given room for 20 digits: sized
  // any shorter, the usual result outgrew its room at its last numbers and
  // was copied once more.
  PointText text(result.event_type.size() + 2 + 254 + 7 * 20);
  text.literal(R"({"type":"event_append_result","data":{"sequence":)").number(result.sequence);
  text.literal(R"(,"event_type":)").string(result.event_type).literal(",");
  return std::move(text.effect_and_commit(result.effect, result.commit)).take();
}

}  // namespace

std::optional<std::string> point_result_text(const Output& output) {
  switch (output.kind()) {
    case KvVersionedValue::kKind: return versioned_value_text(output.get<KvVersionedValue>());
    case WriteResult::kKind: return write_result_text(output.get<WriteResult>());
    case EventAppendResult::kKind: return event_append_text(output.get<EventAppendResult>());
    default: return std::nullopt;
  }
}

}  // namespace morvex::executor::output
