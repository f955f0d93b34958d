// Reading an Output back from JSON: the IPC client's side. The envelope is
// read here; a kind carrying one value or record has it read here too, with
// the record's own reader; a struct-shaped payload goes to its payload
// reader (described_payloads.h). A payload met before its tag, as "data"
// always is in a value tree, is read as buffered content; a payload read
// after its tag, or from the array form, is read as the value itself.
// The two differ only in how a too-long nested array is reported.
//
// Kinds whose records do not exist yet are refused once their tag is read,
// with "no decoder for result kind `<tag>`", before the payload is looked at.
#include <array>
#include <nlohmann/json.hpp>

#include "core/json/json_messages.h"
#include "core/json/record_reader.h"
#include "executor/output/described_payloads.h"
#include "executor/output/output.h"

namespace morvex::executor::output {

namespace json = core::json;

namespace {

using OutputRead = Result<Output, json::JsonReadError>;
using OutputPayloadReader = OutputRead (*)(const json::JsonContent& payload, json::ContentSource source);

std::unexpected<json::JsonReadError> output_reader_fail(std::string message) {
  return std::unexpected(json::JsonReadError(std::move(message)));
}

constexpr std::string_view kOutputEnumExpectation = "adjacently tagged enum Output";

// The kinds whose payload may be left out, read as if "data" were null.
constexpr std::array<OutputKind, 7> kOptionalPayloadKinds = {
    OutputKind::config_value,      OutputKind::version_history,     OutputKind::json_version_history,
    OutputKind::vector_version_history, OutputKind::graph_info_result, OutputKind::graph_ontology_result,
    OutputKind::graph_ontology_summary_result,
};

bool output_payload_is_optional(OutputKind kind) {
  for (OutputKind optional : kOptionalPayloadKinds)
    if (optional == kind) return true;
  return false;
}

// A single value by its type's field kind, as the payload's writer wrote it;
// any other payload by its own reader.
template <class Payload>
OutputRead read_output_payload_as(const json::JsonContent& payload, json::ContentSource source) {
  if constexpr (requires { typename Payload::Value; }) {
    MORVEX_ASSIGN_OR_RETURN(auto value, json::KindOf<typename Payload::Value>::read(payload, source));
    return Output(Payload{std::move(value)});
  } else {
    MORVEX_ASSIGN_OR_RETURN(Payload read, read_struct_payload(payload, source, std::type_identity<Payload>{}));
    return Output(std::move(read));
  }
}

constexpr std::array<OutputPayloadReader, kOutputKindCount> make_output_payload_readers() {
  std::array<OutputPayloadReader, kOutputKindCount> readers{};
#define MORVEX_OUTPUT_PAYLOAD_READER(Payload) \
  readers[static_cast<size_t>(Payload::kKind)] = &read_output_payload_as<Payload>;
  MORVEX_OUTPUT_PAYLOADS(MORVEX_OUTPUT_PAYLOAD_READER)
#undef MORVEX_OUTPUT_PAYLOAD_READER
  return readers;
}

constexpr std::array<OutputPayloadReader, kOutputKindCount> kOutputPayloadReaders = make_output_payload_readers();

OutputRead read_output_payload(OutputKind kind, const json::JsonContent& payload, json::ContentSource source) {
  OutputPayloadReader reader = kOutputPayloadReaders[static_cast<size_t>(kind)];
  if (reader == nullptr) return output_reader_fail("no decoder for result kind `" + std::string(output_tag(kind)) + "`");
  return reader(payload, source);
}

Result<OutputKind, json::JsonReadError> match_output_tag(const std::string& text) {
  std::optional<OutputKind> kind = find_output_kind(text);
  if (!kind) return output_reader_fail(json::unknown_variant_message(text, output_tags()));
  return *kind;
}

// The "type" member: a string, or an object whose one key is the tag and
// whose value is null.
Result<OutputKind, json::JsonReadError> read_output_tag_member(const json::JsonContent& value) {
  MORVEX_ASSIGN_OR_RETURN(size_t index, json::read_unit_variant(value, output_tags(), json::ContentSource::value_tree));
  return static_cast<OutputKind>(index);
}

OutputRead read_output_object_form(const json::JsonContent& value) {
  std::vector<const json::JsonEntry*> members;
  for (const auto& entry : value.entries)
    if (entry.key == "type" || entry.key == "data") members.push_back(&entry);
  if (members.empty()) return output_reader_fail(json::missing_field_message("type"));
  std::optional<Output> output;
  if (members[0]->key == "data") {
    if (members.size() < 2) return output_reader_fail(json::missing_field_message("type"));
    if (members[1]->key == "data") return output_reader_fail(json::duplicate_field_message("data"));
    MORVEX_ASSIGN_OR_RETURN(OutputKind kind, read_output_tag_member(members[1]->value));
    MORVEX_ASSIGN_OR_RETURN(output, read_output_payload(kind, members[0]->value, json::ContentSource::buffered));
  } else {
    MORVEX_ASSIGN_OR_RETURN(OutputKind kind, read_output_tag_member(members[0]->value));
    if (members.size() < 2) {
      if (!output_payload_is_optional(kind)) return output_reader_fail(json::missing_field_message("data"));
      return read_output_payload(kind, json::JsonContent::null(), json::ContentSource::value_tree);
    }
    if (members[1]->key == "type") return output_reader_fail(json::duplicate_field_message("type"));
    MORVEX_ASSIGN_OR_RETURN(output, read_output_payload(kind, members[1]->value, json::ContentSource::value_tree));
  }
  if (members.size() > 2) return output_reader_fail(json::duplicate_field_message(members[2]->key));
  return std::move(*output);
}

OutputRead read_output_array_form(const json::JsonContent& value) {
  const auto& items = value.items;
  if (items.empty()) return output_reader_fail(json::invalid_length_message(0, kOutputEnumExpectation));
  if (items[0].kind != json::JsonContent::Kind::string)
    return output_reader_fail(json::invalid_type_message(json::describe(items[0]), "variant identifier"));
  MORVEX_ASSIGN_OR_RETURN(OutputKind kind, match_output_tag(items[0].text));
  if (items.size() < 2) return output_reader_fail(json::invalid_length_message(1, kOutputEnumExpectation));
  MORVEX_ASSIGN_OR_RETURN(Output output, read_output_payload(kind, items[1], json::ContentSource::value_tree));
  if (items.size() > 2) return output_reader_fail(json::invalid_length_message(items.size(), "fewer elements in array"));
  return output;
}

}  // namespace

Result<Output, json::JsonReadError> Output::deserialize(const json::JsonContent& value) {
  if (value.kind == json::JsonContent::Kind::map) return read_output_object_form(value);
  if (value.kind == json::JsonContent::Kind::sequence) return read_output_array_form(value);
  return output_reader_fail(json::invalid_type_message(json::describe(value), kOutputEnumExpectation));
}

Result<Output, json::JsonReadError> Output::deserialize(const nlohmann::json& value) {
  return deserialize(json::from_value_tree(value));
}

}  // namespace morvex::executor::output
