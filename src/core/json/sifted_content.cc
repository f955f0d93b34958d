#include "core/json/sifted_content.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/json/json_messages.h"
#include "core/json/json_parser.h"
#include "core/json/quick_text_reader.h"

namespace morvex::core::json {

namespace {

bool sifted_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The content builder sees the top value, its kept places and, for a kept
// container, its opening and closing only; everything deeper is read
// through with the nesting limit kept here.
class SiftingEvents final : public JsonEvents {
 public:
  explicit SiftingEvents(const Sieve& sieve) : sieve_(sieve) {}

  bool null() override { return depth_ > 1 || !kept_place() || builder_.null(); }
  bool boolean(bool v) override { return depth_ > 1 || !kept_place() || builder_.boolean(v); }
  bool unsigned_integer(uint64_t v) override { return depth_ > 1 || !kept_place() || builder_.unsigned_integer(v); }
  bool signed_integer(int64_t v) override { return depth_ > 1 || !kept_place() || builder_.signed_integer(v); }
  bool floating(double v) override { return depth_ > 1 || !kept_place() || builder_.floating(v); }
  bool string(std::string&& v) override { return depth_ > 1 || !kept_place() || builder_.string(std::move(v)); }

  // For the quick reader: what is not kept is read through without events.
  std::optional<size_t> passes_over_next_value() {
    if (depth_ == 0) return std::nullopt;
    if (depth_ > 1) return depth_;
    if (top_is_array_ ? elements_seen_ < sieve_.elements : member_kept_) return std::nullopt;
    (void)kept_place();
    return depth_;
  }
  bool passed_over_value() { return true; }

  bool begin_object() override { return open(false); }
  bool begin_array() override { return open(true); }
  bool end_object() override { return close(false); }
  bool end_array() override { return close(true); }

  bool key(std::string&& name) override {
    if (depth_ != 1) return true;
    member_kept_ = std::find(sieve_.names.begin(), sieve_.names.end(), name) != sieve_.names.end();
    return !member_kept_ || builder_.key(std::move(name));
  }

  const std::string& failure() const { return failure_.empty() ? builder_.failure() : failure_; }

  JsonContent take() {
    JsonContent content = builder_.take();
    if (top_is_array_) {
      constexpr uint64_t kMostCounted = std::numeric_limits<uint32_t>::max();
      content.items_left_out = static_cast<uint32_t>(std::min(left_out_, kMostCounted));
    }
    return content;
  }

 private:
  // At the top value's own level: whether the value starting here is kept.
  bool kept_place() {
    if (depth_ == 0) return true;
    if (!top_is_array_) return member_kept_;
    if (elements_seen_ < sieve_.elements) {
      ++elements_seen_;
      return true;
    }
    if (elements_seen_ == sieve_.elements) {
      ++elements_seen_;
      (void)builder_.null();
      return false;
    }
    ++left_out_;
    return false;
  }

  bool open(bool array) {
    const bool top = depth_ == 0;
    const bool kept = depth_ <= 1 && kept_place();
    if (depth_ >= kMaxDepth) {
      failure_ = std::string(kRecursionLimitMessage);
      return false;
    }
    ++depth_;
    if (top) top_is_array_ = array;
    if (depth_ == 2) inner_kept_ = kept;
    if (!kept) return true;
    return array ? builder_.begin_array() : builder_.begin_object();
  }

  bool close(bool array) {
    const size_t closing = depth_--;
    if (closing > 2 || (closing == 2 && !inner_kept_)) return true;
    return array ? builder_.end_array() : builder_.end_object();
  }

  const Sieve& sieve_;
  ContentBuilder builder_;
  size_t depth_ = 0;  // open containers, the top one counting 1
  bool top_is_array_ = false;
  bool member_kept_ = false;  // the top object's member being read is one the sieve names
  bool inner_kept_ = false;   // the container open at depth 2 is a kept place
  size_t elements_seen_ = 0;
  uint64_t left_out_ = 0;
  std::string failure_;
};

}  // namespace

Result<JsonContent, JsonReadError> parse_sifted(std::string_view text, const Sieve& sieve) {
  {
    SiftingEvents quick(sieve);
    if (auto read = quick::QuickTextReader<SiftingEvents>(text, quick).run()) {
      size_t at = *read;
      while (at < text.size() && sifted_space(text[at])) ++at;
      if (at == text.size()) return quick.take();
    }
  }
  // Declined: the checking reader decides, and words any refusal.
  SiftingEvents events(sieve);
  auto read = run_events(text, events);
  if (!read) {
    const JsonStop& stop = read.error();
    const std::string& message = stop.by_events ? events.failure() : stop.message;
    return std::unexpected(JsonReadError(with_position(message, text, stop.offset)));
  }
  size_t at = *read;
  while (at < text.size() && sifted_space(text[at])) ++at;
  if (at != text.size()) return std::unexpected(JsonReadError(with_position("trailing characters", text, at + 1)));
  return events.take();
}

}  // namespace morvex::core::json
