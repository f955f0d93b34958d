#include "executor/output/point_result_text.h"

#include <charconv>

#include "core/base64.h"

namespace morvex::executor::output {

namespace {

// Appends the fixed texts and the members' values; every name and tag here
// is plain text, so nothing is escaped but the one string member that may
// need it.
class PointText {
 public:
  explicit PointText(size_t capacity) { text_.reserve(capacity); }

  PointText& literal(std::string_view text) {
    text_.append(text);
    return *this;
  }

  PointText& number(uint64_t value) {
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text_.append(digits, end);
    return *this;
  }

  PointText& boolean(bool value) { return literal(value ? "true" : "false"); }

  PointText& bytes(const types::common::Bytes& value) {
    text_ += '"';
    core::base64_encode(value.data, text_);
    text_ += '"';
    return *this;
  }

  PointText& string(std::string_view value) {
    core::json::append_json_string(text_, value);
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

  std::string take() && { return std::move(text_); }

 private:
  std::string text_;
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
  PointText text(result.event_type.size() + 288);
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
