/*
 * Turns an ErrorStatus into JSON text or a value tree and reads it back from an object or a
 * positional array. Both readers pass each known value through read_field, which fills a
 * RawErrorStatus and marks the field as given. The order of the Field enum ties together the key
 * names, the required set and the array positions. The first error ends a read, and a status comes
 * out only once the required fields are known to be present.
 */
#include "executor/error/error_status.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/json/json_messages.h"
#include "core/json/json_writer.h"
#include "executor/error/error_registry.h"

namespace morvex::executor::error {

namespace {

using core::json::ContentSource;
using core::json::JsonContent;
using core::json::JsonReadError;
using Kind = JsonContent::Kind;

// The reading record's name, as reader messages show it.
constexpr std::string_view kRawStruct = "struct RawErrorStatus";
constexpr std::string_view kDetailStruct = "struct ErrorDetail";

// These values are the positions of the array form as well as the indexes into kFieldNames and
// RawErrorStatus::given. is_required compares against them too, so moving or inserting a field
// changes the wire format and has to be matched in kFieldNames.
enum Field : size_t {
  kClass,
  kCode,
  kRetryPolicy,
  kRetryable,
  kCommitOutcome,
  kMessage,
  kSuggestedFix,
  kDocsUrl,
  kReferenceId,
  kTraceId,
  kDetails,
  kHints,
  kFieldCount,
};

constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "class",   "code",          "retry_policy", "retryable",    "commit_outcome", "message",
    "suggested_fix", "docs_url", "reference_id", "trace_id",    "details",        "hints"};

// Eight fields are required: kClass (0) to kReferenceId (8) without kRetryable (3). kTraceId is 9,
// so it and the two lists after it may be missing.
constexpr bool is_required(size_t field) { return field != kRetryable && field < kTraceId; }

std::unexpected<JsonReadError> fail(std::string message) { return std::unexpected(JsonReadError(std::move(message))); }

// Relies on E's enumerators running from 0 to N - 1 without gaps, since each index is cast to E to
// ask for its name.
template <class E, size_t N>
std::array<std::string_view, N> enum_names() {
  std::array<std::string_view, N> names{};
  for (size_t i = 0; i < N; ++i) names[i] = engine::diagnostics::name(static_cast<E>(i));
  return names;
}

template <class E, size_t N>
Result<E, JsonReadError> read_enum(const JsonContent& value, ContentSource source) {
  // Built once for each enum type, on first use. The index found below is a position in this array
  // and therefore the enumerator's own value, which is what makes the cast back valid.
  static const std::array<std::string_view, N> names = enum_names<E, N>();
  MORVEX_ASSIGN_OR_RETURN(const size_t index, core::json::read_unit_variant(value, names, source));
  return static_cast<E>(index);
}

// A null pointer means the key never appeared in the map. A key that is present with a JSON null
// arrives as a real value and goes to read_string.
Result<std::string, JsonReadError> read_detail_text(const JsonContent* value, std::string_view name) {
  if (value == nullptr) return fail(core::json::missing_field_message(name));
  return core::json::read_string(*value);
}

// {"key","value"} with other keys ignored and a repeated one refused, or the
// pair [key, value].
Result<ErrorDetail, JsonReadError> read_detail(const JsonContent& value, ContentSource source) {
  if (value.kind == Kind::sequence) {
    // The order here fixes the meaning of the pair: bound[0] is the key and bound[1] the text.
    static constexpr core::json::FieldSpec kDetailFields[] = {{"key"}, {"value"}};
    MORVEX_ASSIGN_OR_RETURN(auto bound, core::json::bind_record_fields(value, kDetailFields, "ErrorDetail", source));
    MORVEX_ASSIGN_OR_RETURN(std::string key, core::json::read_string(*bound[0]));
    MORVEX_ASSIGN_OR_RETURN(std::string text, core::json::read_string(*bound[1]));
    return ErrorDetail{std::move(key), std::move(text)};
  }
  if (value.kind != Kind::map) return fail(core::json::invalid_type_message(core::json::describe(value), kDetailStruct));
  const JsonContent* key = nullptr;
  const JsonContent* text = nullptr;
  for (const auto& entry : value.entries) {
    // slot selects which of the two pointers this entry fills. Both start as null, so one that is
    // already set shows that the key came earlier in the map. The pointers refer into
    // value.entries and copy nothing until the texts are read below.
    const JsonContent** slot = entry.key == "key" ? &key : entry.key == "value" ? &text : nullptr;
    if (slot == nullptr) continue;
    if (*slot != nullptr) return fail(core::json::duplicate_field_message(entry.key));
    *slot = &entry.value;
  }
  MORVEX_ASSIGN_OR_RETURN(std::string key_text, read_detail_text(key, "key"));
  MORVEX_ASSIGN_OR_RETURN(std::string value_text, read_detail_text(text, "value"));
  return ErrorDetail{std::move(key_text), std::move(value_text)};
}

// The reading record: every field optional until the required ones are
// checked, once the input is exhausted.
struct RawErrorStatus {
  // Set once a field's value has been accepted. read_object uses it twice: to refuse a repeated
  // key and, at the end, to find a missing required one.
  std::array<bool, kFieldCount> given{};
  ErrorStatus status;
};

Result<std::vector<ErrorDetail>, JsonReadError> read_details(const JsonContent& value, ContentSource source) {
  // A null is refused here, unlike for trace_id: an object without details has to leave the key
  // out or send an empty array.
  if (value.kind != Kind::sequence)
    return fail(core::json::invalid_type_message(core::json::describe(value), "a sequence"));
  std::vector<ErrorDetail> details;
  details.reserve(value.items.size());
  for (const JsonContent& item : value.items) {
    MORVEX_ASSIGN_OR_RETURN(ErrorDetail detail, read_detail(item, source));
    details.push_back(std::move(detail));
  }
  return details;
}

// Stores one value in the status and marks its field as given. Success always carries true, which
// has no meaning of its own; a failure travels as the JsonReadError.
Result<bool, JsonReadError> read_field(RawErrorStatus& raw, size_t field, const JsonContent& value,
                                       ContentSource source) {
  ErrorStatus& status = raw.status;
  switch (field) {
    case kClass: {
      MORVEX_ASSIGN_OR_RETURN(status.error_class,
                              (read_enum<ErrorClass, engine::diagnostics::kErrorClassCount>(value, source)));
      break;
    }
    case kRetryPolicy: {
      MORVEX_ASSIGN_OR_RETURN(status.retry_policy,
                              (read_enum<RetryPolicy, engine::diagnostics::kRetryPolicyCount>(value, source)));
      break;
    }
    case kCommitOutcome: {
      MORVEX_ASSIGN_OR_RETURN(
          status.commit_outcome,
          (read_enum<CommitOutcomeStatus, engine::diagnostics::kCommitOutcomeStatusCount>(value, source)));
      break;
    }
    case kCode: {
      MORVEX_ASSIGN_OR_RETURN(status.code, core::json::read_string(value));
      break;
    }
    case kMessage: {
      MORVEX_ASSIGN_OR_RETURN(status.message, core::json::read_string(value));
      break;
    }
    case kSuggestedFix: {
      MORVEX_ASSIGN_OR_RETURN(status.suggested_fix, core::json::read_string(value));
      break;
    }
    case kDocsUrl: {
      MORVEX_ASSIGN_OR_RETURN(status.docs_url, core::json::read_string(value));
      break;
    }
    case kReferenceId: {
      MORVEX_ASSIGN_OR_RETURN(status.reference_id, core::json::read_string(value));
      break;
    }
    // Null, true and false all pass, and the value is then dropped. The field still counts as
    // given, so a second "retryable" in an object is refused as a duplicate.
    case kRetryable: {
      // Checked for its type only: the status derives it from the retry policy.
      if (!value.is_null()) MORVEX_TRY(core::json::read_bool(value));
      break;
    }
    case kTraceId: {
      // An explicit null means the same as a missing trace id.
      if (value.is_null()) {
        status.trace_id.reset();
      } else {
        MORVEX_ASSIGN_OR_RETURN(status.trace_id, core::json::read_string(value));
      }
      break;
    }
    case kDetails: {
      MORVEX_ASSIGN_OR_RETURN(status.details, read_details(value, source));
      break;
    }
    case kHints: {
      MORVEX_ASSIGN_OR_RETURN(status.hints, core::json::read_string_sequence(value));
      break;
    }
    default: break;
  }
  // Reached only when the value was read, because the macros above return from the function on an
  // error.
  raw.given[field] = true;
  return true;
}

Result<ErrorStatus, JsonReadError> read_object(const JsonContent& value, ContentSource source) {
  RawErrorStatus raw;
  for (const auto& entry : value.entries) {
    // A search through the twelve names; ending at kFieldCount means that none matched.
    size_t field = 0;
    while (field < kFieldCount && kFieldNames[field] != entry.key) ++field;
    if (field == kFieldCount) continue;  // unknown entries are skipped whatever their value
    // Tested before the value is read, so a repeated key is reported as a duplicate even when its
    // second value is malformed too.
    if (raw.given[field]) return fail(core::json::duplicate_field_message(kFieldNames[field]));
    MORVEX_TRY(read_field(raw, field, entry.value, source));
  }
  // Runs after all entries, so a bad value is reported ahead of a missing field. Of several
  // missing fields the first in enum order is named: an empty object reports "class".
  for (size_t field = 0; field < kFieldCount; ++field) {
    if (is_required(field) && !raw.given[field]) return fail(core::json::missing_field_message(kFieldNames[field]));
  }
  return std::move(raw.status);
}

Result<ErrorStatus, JsonReadError> read_array(const JsonContent& value, ContentSource source) {
  RawErrorStatus raw;
  const std::vector<JsonContent>& items = value.items;
  // Optional fields can be omitted only from the end, because position alone identifies a value.
  // Nine to twelve elements are accepted; with eight, fields 0 to 7 are read and kReferenceId then
  // fails with length 8. The element for retryable must be present to keep the later ones in
  // place.
  for (size_t field = 0; field < kFieldCount; ++field) {
    if (field < items.size()) {
      MORVEX_TRY(read_field(raw, field, items[field], source));
    } else if (is_required(field)) {
      return fail(core::json::invalid_length_message(field, std::string(kRawStruct) + " with 12 elements"));
    }
  }
  // Checked last, so an invalid value among the first twelve elements is reported before the
  // surplus. Thirteen elements give length 13, with the expectation worded according to the
  // source.
  if (items.size() > kFieldCount) {
    return fail(core::json::invalid_length_message(
        items.size(), source == ContentSource::value_tree ? "fewer elements in array" : "12 elements in sequence"));
  }
  return std::move(raw.status);
}

}  // namespace

bool ErrorStatus::retryable() const { return is_retryable(retry_policy); }

// Writes the entries in the order of the Field enum. The three that may be left out are exactly
// those after kReferenceId, which read_object does not require, so the shorter object can be read
// back.
void ErrorStatus::serialize(core::json::JsonWriter& writer) const {
  writer.begin_object();
  writer.key("class");
  writer.string(engine::diagnostics::name(error_class));
  writer.key("code");
  writer.string(code);
  writer.key("retry_policy");
  writer.string(engine::diagnostics::name(retry_policy));
  writer.key("retryable");
  writer.boolean(retryable());
  writer.key("commit_outcome");
  writer.string(engine::diagnostics::name(commit_outcome));
  writer.key("message");
  writer.string(message);
  writer.key("suggested_fix");
  writer.string(suggested_fix);
  writer.key("docs_url");
  writer.string(docs_url);
  writer.key("reference_id");
  writer.string(reference_id);
  if (trace_id) {
    writer.key("trace_id");
    writer.string(*trace_id);
  }
  if (!details.empty()) {
    writer.key("details");
    writer.begin_array();
    for (const ErrorDetail& detail : details) {
      writer.begin_object();
      writer.key("key");
      writer.string(detail.key);
      writer.key("value");
      writer.string(detail.value);
      writer.end_object();
    }
    writer.end_array();
  }
  if (!hints.empty()) {
    writer.key("hints");
    writer.begin_array();
    for (const std::string& hint : hints) writer.string(hint);
    writer.end_array();
  }
  writer.end_object();
}

std::string ErrorStatus::serialize() const {
  std::string text;
  // Only a first estimate: a message of 40 bytes and a fix of 60 reserve 356. Escapes, details or
  // hints may exceed it, and the string then grows as usual.
  text.reserve(256 + message.size() + suggested_fix.size());
  core::json::JsonWriter writer(text);
  serialize(writer);
  return text;
}

// The keys are spelled out here, in the writer above and in kFieldNames. All three must agree, or
// a status written in one form is not recognised when it is read.
nlohmann::json ErrorStatus::to_value_tree() const {
  nlohmann::json object = nlohmann::json::object();
  object["class"] = std::string(engine::diagnostics::name(error_class));
  object["code"] = code;
  object["retry_policy"] = std::string(engine::diagnostics::name(retry_policy));
  object["retryable"] = retryable();
  object["commit_outcome"] = std::string(engine::diagnostics::name(commit_outcome));
  object["message"] = message;
  object["suggested_fix"] = suggested_fix;
  object["docs_url"] = docs_url;
  object["reference_id"] = reference_id;
  if (trace_id) object["trace_id"] = *trace_id;
  if (!details.empty()) object["details"] = engine::diagnostics::to_json(details);
  if (!hints.empty()) object["hints"] = hints;
  return object;
}

Result<ErrorStatus, JsonReadError> ErrorStatus::deserialize(const nlohmann::json& value) {
  // Converting the tree first lets both overloads share one reading path; the source goes along
  // because error wording depends on it.
  return deserialize(core::json::from_value_tree(value), ContentSource::value_tree);
}

Result<ErrorStatus, JsonReadError> ErrorStatus::deserialize(const JsonContent& value, ContentSource source) {
  if (value.kind == Kind::map) return read_object(value, source);
  if (value.kind == Kind::sequence) return read_array(value, source);
  // Scalars and null end here. A caller for whom null is a legal value has to use
  // read_optional_status.
  return fail(core::json::invalid_type_message(core::json::describe(value), kRawStruct));
}

void write_optional_status(core::json::JsonWriter& writer, const std::optional<ErrorStatus>& status) {
  if (status) {
    status->serialize(writer);
  } else {
    writer.null();
  }
}

nlohmann::json optional_status_value_tree(const std::optional<ErrorStatus>& status) {
  // The explicit json(nullptr) gives both branches the same type and produces a JSON null,
  // matching what write_optional_status writes.
  return status ? status->to_value_tree() : nlohmann::json(nullptr);
}

Result<std::optional<ErrorStatus>, JsonReadError> read_optional_status(const JsonContent& value,
                                                                       ContentSource source) {
  // Null has to be handled before deserialize, which would refuse it as a wrong type.
  if (value.is_null()) return std::optional<ErrorStatus>();
  MORVEX_ASSIGN_OR_RETURN(ErrorStatus status, ErrorStatus::deserialize(value, source));
  return std::optional<ErrorStatus>(std::move(status));
}

}  // namespace morvex::executor::error
