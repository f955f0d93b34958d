// A request for the embedding vectors of one or more texts:
//   EmbeddingsRequest {input: EmbedInput, dimensions: u32?, normalize: bool?,
//                      input_type: InputType?, instruction: string?}
// `input` is one text (a JSON string) or a list of texts (a JSON array of
// strings, possibly empty), without a tag. `input_type` says whether the
// texts are searched for ("query") or stored ("document"). Only the texts
// reach an embedding engine; the four optional fields are read, checked as to
// their JSON types, kept and written back, and none of them has a default:
// absent differs from 0, false or "".
//
// Read from buffered content (a command's `request`): an object (unknown keys
// dropped, a repeated key refused, `input` required, null leaving an optional
// field absent) or an array of 1 to 5 elements in the member order above.
// Written as compact text or into a value tree, `input` first and then only
// the optional fields that are present, in that order.
//
// API:
//   InputType, name(type)               "query" / "document"
//   EmbedInput::single(text) / batch(texts), input.to_vec()
//   EmbeddingsRequest::deserialize(content[, source]) / deserialize(tree), request.serialize(writer),
//   request.to_value_tree()
#pragma once

#include <variant>

#include "core/json/json_tree_writer.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"

namespace morvex::inference::wire {

enum class InputType : uint8_t { query, document };
std::string_view name(InputType type);

// Immutable value; any thread.
class EmbedInput {
 public:
  static EmbedInput single(std::string text) { return EmbedInput(Value(std::move(text))); }
  static EmbedInput batch(std::vector<std::string> texts) { return EmbedInput(Value(std::move(texts))); }

  bool is_single() const { return value_.index() == 0; }
  // One text becomes a list of one; a list is copied in order.
  std::vector<std::string> to_vec() const;

  void write_json(core::json::JsonWriter& writer) const;
  void write_json(core::json::JsonTreeWriter& writer) const;
  // A string, or an array whose every element is a string; anything else
  // "data did not match any variant of untagged enum EmbedInput".
  static Result<EmbedInput, core::json::JsonReadError> deserialize(const core::json::JsonContent& value);

  friend bool operator==(const EmbedInput&, const EmbedInput&) = default;

 private:
  using Value = std::variant<std::string, std::vector<std::string>>;
  explicit EmbedInput(Value value) : value_(std::move(value)) {}
  Value value_;
};

struct EmbeddingsRequest {
  EmbedInput input = EmbedInput::batch({});
  std::optional<uint32_t> dimensions;
  std::optional<bool> normalize;
  std::optional<InputType> input_type;
  std::optional<std::string> instruction;

  void write_json(core::json::JsonWriter& writer) const;
  void write_json(core::json::JsonTreeWriter& writer) const;
  void serialize(core::json::JsonWriter& writer) const { write_json(writer); }
  nlohmann::json to_value_tree() const;
  static Result<EmbeddingsRequest, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);
  static Result<EmbeddingsRequest, core::json::JsonReadError> deserialize(const nlohmann::json& tree);

  friend bool operator==(const EmbeddingsRequest&, const EmbeddingsRequest&) = default;
};

}  // namespace morvex::inference::wire
