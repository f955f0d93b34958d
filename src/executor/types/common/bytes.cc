/*
 * Converts raw bytes to base64 JSON text and back, for a single value, an optional one and a list.
 * The text writer and the tree writer share one encoder, and both kinds of input meet in the
 * reader for buffered content, since the tree overload converts first. The optional and list
 * helpers hand their work to kinds built on Bytes.
 */
#include "executor/types/common/bytes.h"

#include "core/base64.h"
#include "core/json/field_kinds.h"

namespace morvex::executor::types::common {

namespace json = core::json;

namespace {

std::string encoded(const Bytes& bytes) {
  std::string text;
  core::base64_encode(bytes.data, text);
  return text;
}

}  // namespace

void Bytes::serialize(json::JsonWriter& writer) const {
  // Base64 text needs no escape: it is written between its quotation marks
  // as it is encoded, in a buffer the thread keeps.
  thread_local std::string text;
  // Assigning drops the previous value but keeps the buffer's capacity. The encoder adds its text
  // after the opening quote, so this must come first.
  text.assign(1, '"');
  core::base64_encode(data, text);
  text += '"';
  writer.written_value(text);
}

nlohmann::json Bytes::to_value_tree() const { return encoded(*this); }

Result<Bytes, json::JsonReadError> Bytes::deserialize(const json::JsonContent& value) {
  if (value.kind == json::JsonContent::Kind::string) {
    auto decoded = core::base64_decode(value.text);
    if (!decoded) return std::unexpected(json::JsonReadError("invalid base64 bytes: " + decoded.error()));
    return Bytes{std::move(*decoded)};
  }
  if (value.kind == json::JsonContent::Kind::sequence) {
    Bytes bytes;
    bytes.data.reserve(json::item_count(value));
    if (value.run != nullptr) {
      // A long array: its words are the bytes, read without an element made
      // up for each; the first that is no byte is refused as read_u8 does.
      using Kind = json::JsonContent::Kind;
      // The run's size stands for "none refused", as no real index reaches it; an empty run
      // therefore returns empty bytes.
      size_t refused = value.run->size();
      size_t at = 0;
      value.run->for_each([&](Kind kind, uint64_t word) {
        if (kind != Kind::unsigned_integer || word > 0xFF) {
          refused = at;
          return false;
        }
        bytes.data.push_back(static_cast<uint8_t>(word));
        ++at;
        return true;
      });
      if (refused == value.run->size()) return bytes;
      // Reading the refused element again yields the usual message. For 1, 2, 256 the first two
      // are stored, refused becomes 2 against a size of 3, and element 2 fails as a u8.
      auto failure = json::read_u8(value.run->at(refused));
      return std::unexpected(std::move(failure.error()));
    }
    for (const auto& item : value.items) {
      // Without a run the items are read one by one, and the first bad one discards the bytes
      // gathered so far.
      MORVEX_ASSIGN_OR_RETURN(uint8_t byte, json::read_u8(item));
      bytes.data.push_back(byte);
    }
    return bytes;
  }
  return std::unexpected(
      json::JsonReadError(json::invalid_type_message(json::describe(value), "a base64 string or an array of byte values")));
}

Result<Bytes, json::JsonReadError> Bytes::deserialize(const nlohmann::json& value) {
  return deserialize(json::from_value_tree(value));
}

// Null when absent; a list of padded base64 strings.
using OptionalBytesKind = json::OptionalKind<json::NestedKind<Bytes>>;
using BytesListKind = json::ListKind<json::NestedKind<Bytes>>;

void write_optional_bytes(json::JsonWriter& writer, const std::optional<Bytes>& value) {
  OptionalBytesKind::write(writer, value);
}

nlohmann::json optional_bytes_to_value_tree(const std::optional<Bytes>& value) { return OptionalBytesKind::tree(value); }

Result<std::optional<Bytes>, json::JsonReadError> read_optional_bytes(const json::JsonContent* value) {
  // A missing field has no content to pass by reference, so it is settled here; a null that is
  // present is left to the kind's reader.
  if (value == nullptr) return std::optional<Bytes>();
  return OptionalBytesKind::read(*value, json::ContentSource::buffered);
}

void write_bytes_list(json::JsonWriter& writer, const std::vector<Bytes>& values) { BytesListKind::write(writer, values); }

nlohmann::json bytes_list_to_value_tree(const std::vector<Bytes>& values) { return BytesListKind::tree(values); }

Result<std::vector<Bytes>, json::JsonReadError> read_bytes_list(const json::JsonContent& value) {
  return BytesListKind::read(value, json::ContentSource::buffered);
}

}  // namespace morvex::executor::types::common
