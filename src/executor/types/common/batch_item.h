// BatchItem<T>: the outcome of one entry of a batch command, an element of a
// batch result's `items` (batch_result.h), generic over the family's item
// record T; with its status enumeration and BatchExistsPresence, the item
// record of the JSON-document and vector presence checks.
//
// The record ties no optional member to `status`: what an item says is the
// handler's to decide. The codecs come from the record's description
// (generic_record_codecs.h), instantiated once for each item record T
// (output/generic_record_instances.cc).
//
// API:
//   BatchItemStatus, name(status), kBatchItemStatusNames
#pragma once

#include <array>

#include "core/json/record_members.h"
#include "executor/error/error_status.h"
#include "executor/types/common/commit_receipt.h"
#include "executor/types/common/mutation_effect.h"

namespace morvex::executor::types::common {

enum class BatchItemStatus : uint8_t { ok, miss, error };

inline constexpr std::array<std::string_view, 3> kBatchItemStatusNames = {"ok", "miss", "error"};

inline std::string_view name(BatchItemStatus status) { return kBatchItemStatusNames[static_cast<size_t>(status)]; }

struct BatchExistsPresence {
  bool exists = false;

  MORVEX_RECORD_MEMBERS(BatchExistsPresence);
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

  MORVEX_RECORD_MEMBERS(BatchItem);
};

}  // namespace morvex::executor::types::common
