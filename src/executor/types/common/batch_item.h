// BatchItem<T>: the outcome of one entry of a batch command, an element of a
// batch result's `items` (batch_result.h), generic over the family's item
// record T; with its status enumeration and BatchExistsPresence, the item
// record of the JSON-document and vector presence checks.
//
// Written with all seven members in declaration order (index, status,
// applied, effect, commit, result, error), an absent optional one as null,
// in compact text or into a value tree through the same calls. Read from an
// object (unknown keys skipped, a repeated key keeps its later value; the
// first missing of index, status, applied refused) or from an array of
// exactly seven elements. The record ties no optional member to `status`:
// what an item says is the handler's to decide.
//
// T must offer serialize(JsonWriter&), to_value_tree() and
// deserialize(content, source).
//
// API:
//   BatchItemStatus, name(status), read_batch_item_status(value, source)
//   BatchExistsPresence{exists}
//   item.write_json(writer) / item.serialize(writer) / item.to_value_tree()
//   BatchItem<T>::deserialize(content, source) / BatchItem<T>::deserialize(tree)
//   write_batch_items(writer, items) / read_batch_items<T>(content, source)
// Reader messages: "missing field `index`" (`status`, `applied`), "invalid value: integer `-1`,
// expected u64", "invalid type: <what>, expected a boolean", "invalid length <n>, expected
// struct BatchItem with 7 elements", "invalid length <n>, expected 7 elements in sequence"
// (buffered) or "... expected fewer elements in array" (value tree), "invalid type: <what>,
// expected struct BatchItem", "unknown variant `<name>`, expected one of `ok`, `miss`, `error`".
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_messages.h"
#include "core/json/json_read_error.h"
#include "core/json/json_tree_writer.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "core/result.h"
#include "executor/error/error_status.h"
#include "executor/types/common/commit_receipt.h"
#include "executor/types/common/mutation_effect.h"
#include "executor/types/common/record_elements.h"

namespace morvex::executor::types::common {

enum class BatchItemStatus : uint8_t { ok, miss, error };

std::string_view name(BatchItemStatus status);
Result<BatchItemStatus, core::json::JsonReadError> read_batch_item_status(const core::json::JsonContent& value,
                                                                          core::json::ContentSource source);

struct BatchExistsPresence {
  bool exists = false;

  template <ResultWriter W>
  void write_json(W& writer) const {
    writer.begin_object();
    writer.key("exists");
    writer.boolean(exists);
    writer.end_object();
  }
  void serialize(core::json::JsonWriter& writer) const { write_json(writer); }
  nlohmann::json to_value_tree() const;
  static Result<BatchExistsPresence, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);
  static Result<BatchExistsPresence, core::json::JsonReadError> deserialize(const nlohmann::json& value);

  friend bool operator==(const BatchExistsPresence&, const BatchExistsPresence&) = default;
};

template <class T>
struct BatchItem {
  uint64_t index = 0;  // position of the entry in the command's input list
  BatchItemStatus status = BatchItemStatus::ok;
  bool applied = false;
  std::optional<MutationEffect> effect;
  std::optional<CommitReceipt> commit;
  std::optional<T> result;
  std::optional<error::ErrorStatus> error;

  template <ResultWriter W>
  void write_json(W& writer) const {
    writer.begin_object();
    writer.key("index");
    writer.unsigned_integer(index);
    writer.key("status");
    writer.string(name(status));
    writer.key("applied");
    writer.boolean(applied);
    writer.key("effect");
    write_optional_nested(writer, effect);
    writer.key("commit");
    write_optional_nested(writer, commit);
    writer.key("result");
    write_optional_nested(writer, result);
    writer.key("error");
    write_optional_nested(writer, error);
    writer.end_object();
  }

  void serialize(core::json::JsonWriter& writer) const { write_json(writer); }

  // A nlohmann::json; the writer is a parameter only so that this header
  // needs no more than the forward declaration of the tree type.
  template <class TreeWriter = core::json::JsonTreeWriter>
  auto to_value_tree() const {
    TreeWriter writer;
    write_json(writer);
    return writer.take();
  }

  static Result<BatchItem, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered) {
    namespace json = core::json;
    static constexpr std::array<json::FieldSpec, 7> kFields{{{"index", true},
                                                             {"status", true},
                                                             {"applied", true},
                                                             {"effect", false},
                                                             {"commit", false},
                                                             {"result", false},
                                                             {"error", false}}};
    return read_result_record<BatchItem>(
        value, kFields, "BatchItem", source, [source](const json::BoundFields& fields) -> Result<BatchItem, json::JsonReadError> {
          BatchItem item;
          MORVEX_ASSIGN_OR_RETURN(item.index, json::read_u64(*fields[0]));
          MORVEX_ASSIGN_OR_RETURN(item.status, read_batch_item_status(*fields[1], source));
          MORVEX_ASSIGN_OR_RETURN(item.applied, json::read_bool(*fields[2]));
          MORVEX_ASSIGN_OR_RETURN(item.effect, read_optional_effect(fields[3], source));
          MORVEX_ASSIGN_OR_RETURN(item.commit, read_optional_receipt(fields[4], source));
          if (fields[5] != nullptr) {
            MORVEX_ASSIGN_OR_RETURN(T result, T::deserialize(*fields[5], source));
            item.result = std::move(result);
          }
          if (fields[6] != nullptr) {
            MORVEX_ASSIGN_OR_RETURN(error::ErrorStatus status, error::ErrorStatus::deserialize(*fields[6], source));
            item.error = std::move(status);
          }
          return item;
        });
  }

  static Result<BatchItem, core::json::JsonReadError> deserialize(const nlohmann::json& tree) {
    return deserialize(core::json::from_value_tree(tree), core::json::ContentSource::value_tree);
  }

  friend bool operator==(const BatchItem&, const BatchItem&) = default;
};

template <ResultWriter W, class T>
void write_batch_items(W& writer, const std::vector<BatchItem<T>>& items) {
  writer.begin_array();
  for (const auto& item : items) item.write_json(writer);
  writer.end_array();
}

// A JSON array of items, read in order; the first failing item ends the read.
template <class T>
Result<std::vector<BatchItem<T>>, core::json::JsonReadError> read_batch_items(const core::json::JsonContent& value,
                                                                              core::json::ContentSource source) {
  namespace json = core::json;
  if (value.kind != json::JsonContent::Kind::sequence)
    return std::unexpected(json::JsonReadError(json::invalid_type_message(json::describe(value), "a sequence")));
  std::vector<BatchItem<T>> items;
  items.reserve(value.items.size());
  for (const auto& element : value.items) {
    MORVEX_ASSIGN_OR_RETURN(BatchItem<T> item, BatchItem<T>::deserialize(element, source));
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace morvex::executor::types::common
