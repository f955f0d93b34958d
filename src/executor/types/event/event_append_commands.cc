#include "executor/types/event/event_append_commands.h"

#include "core/result.h"
#include "core/json/json_parser.h"
#include "core/json/record_codec.h"
#include "executor/types/event/event_payload_kind.h"

namespace morvex::executor::types::event {

namespace json = core::json;

// The text lives in the same block as its tree-to-be: a value is made for
// every event appended, and this way it costs one allocation, not two; the
// text handed out shares the block's ownership.
struct JsonValue::LazyTree {
  explicit LazyTree(std::string compact) : text(std::move(compact)) {}
  const std::string text;
  std::once_flag built;
  Shared tree;
};

JsonValue JsonValue::from_compact_text(std::string text) {
  JsonValue value;
  value.lazy_ = std::make_shared<LazyTree>(std::move(text));
  value.read_text_ = SharedText(value.lazy_, &value.lazy_->text);
  return value;
}

const JsonValue::Shared& JsonValue::tree() const {
  if (lazy_ == nullptr) return value_;
  std::call_once(lazy_->built, [this] {
    auto content = json::parse_content(*read_text_);
    MORVEX_CHECK(content.has_value(), "a payload held by its text is JSON text");
    lazy_->tree = std::make_shared<const nlohmann::json>(json::to_value_tree(std::move(*content)));
  });
  return lazy_->tree;
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  static const nlohmann::json null_value;
  return (a ? *a : null_value) == (b ? *b : null_value);
}

// A batch entry never holds the same key twice: a row we would store from
// it has one value per field.
MORVEX_DESCRIBED_INPUT_RECORD_IN(record_descriptions, BatchEventEntry,
                                 json::describe<R>(kName, MORVEX_FIELD(event_type),
                                                   json::field<PayloadKind>("payload", &R::payload))
                                     .repeats(json::RepeatedFields::refused))

MORVEX_DESCRIBED_COMMAND_AS(EventAppend, "event_append",
                            json::as_met_body(json::describe<R>(kName, MORVEX_OPTIONAL(branch), MORVEX_OPTIONAL(space),
                                                                MORVEX_FIELD(event_type),
                                                                json::field<PayloadKind>("payload", &R::payload))))
MORVEX_DESCRIBED_COMMAND_AS(
    EventBatchAppend, "event_batch_append",
    json::as_met_body(json::describe<R>(
        kName, MORVEX_OPTIONAL(branch), MORVEX_OPTIONAL(space),
        json::field<json::ListKind<json::DescribedKind<BatchEventEntryDescription::kValue>>>("entries", &R::entries))))

}  // namespace morvex::executor::types::event
