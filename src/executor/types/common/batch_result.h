// BatchResult<T>: the answer of every batch command: how the batch ran
// (`mode`), the summary of its items (`status`), whether anything changed
// (`applied`), the one commit its items report (`commit`) and one
// BatchItem<T> per input entry (`items`). The builders that derive the
// summary from the items live with the executor's batch module; this record
// only carries and (de)serialises what they decided.
//
// Written as a whole object or, for the graph batch write, as five further
// members of a payload object that already holds "graph" (write_members),
// whose other members a reader passes over as unknown keys. The codecs come
// from the record's description (generic_record_codecs.h), instantiated once
// for each item record T (output/generic_record_instances.cc).
//
// API:
//   BatchMode, BatchStatus, name(mode), name(status), kBatchModeNames, kBatchStatusNames
//   result.write_members(writer)       writer: JsonWriter or JsonTreeWriter
#pragma once

#include "core/json/record_members.h"
#include <array>

#include "core/json/json_tree_writer.h"
#include "executor/types/common/batch_item.h"
#include "executor/types/common/commit_receipt.h"

namespace morvex::executor::types::common {

enum class BatchMode : uint8_t { atomic, itemwise };
enum class BatchStatus : uint8_t { ok, partial, error };

inline constexpr std::array<std::string_view, 2> kBatchModeNames = {"atomic", "itemwise"};
inline constexpr std::array<std::string_view, 3> kBatchStatusNames = {"ok", "partial", "error"};

inline std::string_view name(BatchMode mode) { return kBatchModeNames[static_cast<size_t>(mode)]; }
inline std::string_view name(BatchStatus status) { return kBatchStatusNames[static_cast<size_t>(status)]; }

template <class T>
struct BatchResult {
  BatchMode mode = BatchMode::itemwise;
  BatchStatus status = BatchStatus::ok;
  bool applied = false;
  std::optional<CommitReceipt> commit;
  std::vector<BatchItem<T>> items;

  // The five members, into an object the caller has opened.
  void write_members(core::json::JsonWriter& writer) const;
  void write_members(core::json::JsonTreeWriter& writer) const;

  MORVEX_RECORD_MEMBERS(BatchResult);
};

}  // namespace morvex::executor::types::common
