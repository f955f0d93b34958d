/*
 * Reads and writes the answer format, whose "type" tag decides which members matter. Writing picks
 * between a bare tag and a tag followed by the schema record; reading splits off the tag first and
 * looks at the remaining members only for json_schema.
 */
#include "inference/wire/response_format.h"

#include "core/json/record_codec.h"
#include "inference/wire/tagged_record.h"

namespace morvex::inference::wire {

namespace cj = core::json;

namespace {

constexpr auto kJsonSchemaSpec =
    cj::describe<JsonSchemaSpec>(
        "JsonSchemaSpec", cj::field("name", &JsonSchemaSpec::name),
        cj::field("description", &JsonSchemaSpec::description, cj::left_out | cj::may_end_array),
        cj::field<JsonValueKind>("schema", &JsonSchemaSpec::schema),
        cj::field("strict", &JsonSchemaSpec::strict, cj::left_out | cj::may_end_array))
        .read(cj::ReadOrder::as_met)
        .repeats(cj::RepeatedFields::refused);

// The fields of the json_schema variant.
struct SchemaVariant {
  // The spec sits under its own "json_schema" key beside "type", so this wrapper supplies that one
  // level of nesting.
  JsonSchemaSpec json_schema;
  friend bool operator==(const SchemaVariant&, const SchemaVariant&) = default;
};

constexpr auto kSchemaVariant =
    cj::describe<SchemaVariant>("variant ResponseFormat::JsonSchema",
                                cj::field<cj::NestedKind<JsonSchemaSpec>>("json_schema", &SchemaVariant::json_schema))
        .read(cj::ReadOrder::as_met)
        .repeats(cj::RepeatedFields::refused);

// The json_schema factory always stores a spec and the other two store none, so kind and spec
// agree. The null check protects the dereference below.
template <class W>
void write_response_format(W& writer, ResponseFormatKind kind, const JsonSchemaSpec* spec) {
  const std::string_view tag = kResponseFormatNames[static_cast<size_t>(kind)];
  if (kind == ResponseFormatKind::json_schema && spec != nullptr) {
    // Copies the whole spec, schema tree included, into a temporary record for the writer.
    write_tagged<kSchemaVariant>(writer, tag, SchemaVariant{*spec});
    return;
  }
  // Formats without fields end up as just their tag, such as {"type":"text"}.
  writer.begin_object();
  writer.key("type");
  writer.string(tag);
  writer.end_object();
}

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(JsonSchemaSpec, kJsonSchemaSpec)

void ResponseFormat::serialize(cj::JsonWriter& writer) const { write_response_format(writer, kind_, schema()); }

nlohmann::json ResponseFormat::to_value_tree() const {
  cj::JsonTreeWriter writer;
  write_response_format(writer, kind_, schema());
  return writer.take();
}

Result<ResponseFormat, cj::JsonReadError> ResponseFormat::deserialize(const cj::JsonContent& value,
                                                                      cj::ContentSource source) {
  // The variant number is a position in kResponseFormatNames, so that array must follow the enum
  // for the cast to hold: "json_object" is 1.
  MORVEX_ASSIGN_OR_RETURN(TaggedContent parts, split_tagged(value, source, kResponseFormatNames, "ResponseFormat"));
  const auto kind = static_cast<ResponseFormatKind>(parts.variant);
  // The variants without fields skip whatever came with them.
  if (kind != ResponseFormatKind::json_schema) return ResponseFormat(kind, std::nullopt);
  // The json_schema field has no optional flag, so a tag that comes without it is an error rather
  // than an empty spec.
  MORVEX_ASSIGN_OR_RETURN(SchemaVariant variant, cj::read_record<kSchemaVariant>(parts.rest, source));
  return json_schema(std::move(variant.json_schema));
}

Result<ResponseFormat, cj::JsonReadError> ResponseFormat::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

}  // namespace morvex::inference::wire
