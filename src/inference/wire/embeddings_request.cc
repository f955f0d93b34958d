/*
 * Reads and writes an embeddings request with hand-written code. One template per type serves both
 * the text writer and the tree writer, so the two outputs keep the same members and order. Reading
 * goes the other way through read_wire_record, which matches members to a field table and calls
 * back with the field's position. A value tree is first turned into buffered content and then
 * takes that same path.
 */
#include "inference/wire/embeddings_request.h"

#include <array>
#include <nlohmann/json.hpp>

#include "inference/wire/wire_record_reader.h"

namespace morvex::inference::wire {

namespace cj = core::json;

namespace {

// Positions equal the InputType values. name() indexes with the enum and the reader casts the
// found index back, so both directions depend on this order.
constexpr std::array<std::string_view, 2> kInputTypeNames{"query", "document"};
// A field's position here is the number the switch in deserialize receives, so "dimensions"
// arrives as 1. The flag marks a required field. Moving an entry means renumbering the cases, and
// it also changes the array form.
constexpr std::array<cj::FieldSpec, 5> kEmbeddingsRequestFields{{{"input", true},
                                                                 {"dimensions", false},
                                                                 {"normalize", false},
                                                                 {"input_type", false},
                                                                 {"instruction", false}}};

// The alternative held decides the shape, not the number of texts: a batch of one is written as
// ["a"], never as "a", so reading it back gives an equal value.
template <WireWriter W>
void write_embed_input(W& writer, const std::variant<std::string, std::vector<std::string>>& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    writer.string(*text);
    return;
  }
  writer.begin_array();
  for (const auto& text : std::get<std::vector<std::string>>(value)) writer.string(text);
  writer.end_array();
}

template <WireWriter W>
void write_embeddings_request(W& writer, const EmbeddingsRequest& request) {
  writer.begin_object();
  writer.key("input");
  request.input.write_json(writer);
  // These checks ask whether a value is present, not what it is: dimensions 0 and normalize false
  // are both written.
  if (request.dimensions) {
    writer.key("dimensions");
    writer.unsigned_integer(*request.dimensions);
  }
  if (request.normalize) {
    writer.key("normalize");
    writer.boolean(*request.normalize);
  }
  if (request.input_type) {
    writer.key("input_type");
    writer.string(name(*request.input_type));
  }
  if (request.instruction) {
    writer.key("instruction");
    writer.string(*request.instruction);
  }
  writer.end_object();
}

}  // namespace

std::string_view name(InputType type) { return kInputTypeNames[static_cast<size_t>(type)]; }

std::vector<std::string> EmbedInput::to_vec() const {
  if (const auto* text = std::get_if<std::string>(&value_)) return {*text};
  return std::get<std::vector<std::string>>(value_);
}

void EmbedInput::write_json(cj::JsonWriter& writer) const { write_embed_input(writer, value_); }
void EmbedInput::write_json(cj::JsonTreeWriter& writer) const { write_embed_input(writer, value_); }

// The JSON kind alone picks the alternative, so nothing is tried twice. An empty array is a valid
// batch; ["a", 1] fails in the sequence reader and ends in the same error as a number, null or
// object.
Result<EmbedInput, cj::JsonReadError> EmbedInput::deserialize(const cj::JsonContent& value) {
  if (value.kind == cj::JsonContent::Kind::string) return single(value.text);
  if (value.kind == cj::JsonContent::Kind::sequence) {
    auto texts = cj::read_string_sequence(value);
    // Why the list was refused is not told: neither variant matched.
    if (texts) return batch(std::move(texts).value());
  }
  return std::unexpected(cj::JsonReadError("data did not match any variant of untagged enum EmbedInput"));
}

void EmbeddingsRequest::write_json(cj::JsonWriter& writer) const { write_embeddings_request(writer, *this); }
void EmbeddingsRequest::write_json(cj::JsonTreeWriter& writer) const { write_embeddings_request(writer, *this); }

nlohmann::json EmbeddingsRequest::to_value_tree() const {
  cj::JsonTreeWriter writer;
  write_json(writer);
  return writer.take();
}

// The source goes along with the converted content, because the member readers are told where the
// content came from.
Result<EmbeddingsRequest, cj::JsonReadError> EmbeddingsRequest::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

Result<EmbeddingsRequest, cj::JsonReadError> EmbeddingsRequest::deserialize(const cj::JsonContent& value,
                                                                            cj::ContentSource source) {
  // Starts as an empty batch, the member's default, and is filled field by field. An error leaves
  // through MORVEX_TRY, so a half-filled request is not returned.
  EmbeddingsRequest request;
  MORVEX_TRY(read_wire_record(
      value, kEmbeddingsRequestFields, "EmbeddingsRequest", source,
      [&](size_t field, const cj::JsonContent* member) -> WireReadStatus {
        switch (field) {
          case 0: {
            // Dereferenced without a check: this relies on the reader passing a member for a field
            // the table marks as required.
            MORVEX_ASSIGN_OR_RETURN(request.input, EmbedInput::deserialize(*member));
            return {};
          }
          case 1: {
            // Clearing first makes a null member mean absent. The other optional cases follow the
            // same pattern.
            request.dimensions.reset();
            if (member == nullptr) return {};
            MORVEX_ASSIGN_OR_RETURN(request.dimensions, cj::read_u32(*member));
            return {};
          }
          case 2: {
            request.normalize.reset();
            if (member == nullptr) return {};
            MORVEX_ASSIGN_OR_RETURN(request.normalize, cj::read_bool(*member));
            return {};
          }
          case 3: {
            request.input_type.reset();
            if (member == nullptr) return {};
            MORVEX_ASSIGN_OR_RETURN(size_t index,
                                    cj::read_unit_variant(*member, kInputTypeNames, source));
            // The index is a position in kInputTypeNames: "document" gives 1, which is
            // InputType::document.
            request.input_type = static_cast<InputType>(index);
            return {};
          }
          // Takes position 4, the instruction. A field added to the table needs its own case, or
          // it would be read into this member.
          default: {
            request.instruction.reset();
            if (member == nullptr) return {};
            MORVEX_ASSIGN_OR_RETURN(request.instruction, cj::read_string(*member));
            return {};
          }
        }
      }));
  return request;
}

}  // namespace morvex::inference::wire
