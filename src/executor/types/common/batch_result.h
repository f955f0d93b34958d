// BatchResult<T>: the answer of every batch command: how the batch ran
// (`mode`), the summary of its items (`status`), whether anything changed
// (`applied`), the one commit its items report (`commit`) and one
// BatchItem<T> per input entry (`items`). The builders that derive the
// summary from the items live with the executor's batch module; this record
// only carries and (de)serialises what they decided.
//
// Written with all five members in declaration order (mode, status, applied,
// commit, items), an absent receipt as null, as a whole object or, for the
// graph batch write, as five further members of a payload object that
// already holds "graph" (write_members). Read from an object (unknown keys
// skipped, so the graph payload's other members are simply passed over; a
// repeated key keeps its later value; first missing of mode, status, applied,
// items refused) or from an array [mode, status, applied, commit, items] of
// exactly five elements.
//
// API:
//   BatchMode, BatchStatus, name(mode), name(status), read_batch_mode, read_batch_status
//   result.write_members(writer) / result.write_json(writer) / result.serialize(writer)
//   result.to_value_tree()
//   BatchResult<T>::deserialize(content, source) / BatchResult<T>::deserialize(tree)
// Reader messages beyond BatchItem's: "missing field `mode`" (`status`, `applied`, `items`),
// "invalid length <i>, expected struct BatchResult with 5 elements", "invalid length <n>,
// expected 5 elements in sequence" (buffered) or "... expected fewer elements in array",
// "invalid type: <what>, expected struct BatchResult", "unknown variant `<name>`, expected
// `atomic` or `itemwise`", "unknown variant `<name>`, expected one of `ok`, `partial`, `error`".
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/json_tree_writer.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "core/result.h"
#include "executor/types/common/batch_item.h"
#include "executor/types/common/commit_receipt.h"
#include "executor/types/common/record_elements.h"

namespace morvex::executor::types::common {

enum class BatchMode : uint8_t { atomic, itemwise };
enum class BatchStatus : uint8_t { ok, partial, error };

std::string_view name(BatchMode mode);
std::string_view name(BatchStatus status);
Result<BatchMode, core::json::JsonReadError> read_batch_mode(const core::json::JsonContent& value,
                                                             core::json::ContentSource source);
Result<BatchStatus, core::json::JsonReadError> read_batch_status(const core::json::JsonContent& value,
                                                                 core::json::ContentSource source);

template <class T>
struct BatchResult {
  BatchMode mode = BatchMode::itemwise;
  BatchStatus status = BatchStatus::ok;
  bool applied = false;
  std::optional<CommitReceipt> commit;
  std::vector<BatchItem<T>> items;

  // The five members, into an object the caller has opened.
  template <ResultWriter W>
  void write_members(W& writer) const {
    writer.key("mode");
    writer.string(name(mode));
    writer.key("status");
    writer.string(name(status));
    writer.key("applied");
    writer.boolean(applied);
    writer.key("commit");
    write_optional_nested(writer, commit);
    writer.key("items");
    write_batch_items(writer, items);
  }

  template <ResultWriter W>
  void write_json(W& writer) const {
    writer.begin_object();
    write_members(writer);
    writer.end_object();
  }

  void serialize(core::json::JsonWriter& writer) const { write_json(writer); }

  // A nlohmann::json (see BatchItem::to_value_tree).
  template <class TreeWriter = core::json::JsonTreeWriter>
  auto to_value_tree() const {
    TreeWriter writer;
    write_json(writer);
    return writer.take();
  }

  static Result<BatchResult, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered) {
    namespace json = core::json;
    static constexpr std::array<json::FieldSpec, 5> kFields{
        {{"mode", true}, {"status", true}, {"applied", true}, {"commit", false}, {"items", true}}};
    return read_result_record<BatchResult>(
        value, kFields, "BatchResult", source,
        [source](const json::BoundFields& fields) -> Result<BatchResult, json::JsonReadError> {
          BatchResult result;
          MORVEX_ASSIGN_OR_RETURN(result.mode, read_batch_mode(*fields[0], source));
          MORVEX_ASSIGN_OR_RETURN(result.status, read_batch_status(*fields[1], source));
          MORVEX_ASSIGN_OR_RETURN(result.applied, json::read_bool(*fields[2]));
          MORVEX_ASSIGN_OR_RETURN(result.commit, read_optional_receipt(fields[3], source));
          MORVEX_ASSIGN_OR_RETURN(result.items, read_batch_items<T>(*fields[4], source));
          return result;
        });
  }

  static Result<BatchResult, core::json::JsonReadError> deserialize(const nlohmann::json& tree) {
    return deserialize(core::json::from_value_tree(tree), core::json::ContentSource::value_tree);
  }

  friend bool operator==(const BatchResult&, const BatchResult&) = default;
};

}  // namespace morvex::executor::types::common
