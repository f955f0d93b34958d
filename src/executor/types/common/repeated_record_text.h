// The field kinds of a batch item's commit receipt and effect, whose text
// is the same in item after item: every item of a batch carries the batch's
// one receipt, and its effect is one of a few. Each keeps, per thread, the
// last record it wrote and that record's compact text, and writes a record
// equal to it by copying the text. The bytes are the record's own writer's;
// reading, trees and samples are the nested record's.
//
// API:
//   RepeatedReceiptKind, RepeatedEffectKind        for an optional record field
//   write_repeated(writer, receipt / effect)       the same for one record
//
// Any thread; the kept text is the calling thread's own.
#pragma once

#include <optional>
#include <type_traits>

#include "core/json/field_kinds.h"
#include "core/json/json_writer.h"
#include "executor/types/common/commit_receipt.h"
#include "executor/types/common/mutation_effect.h"

namespace morvex::executor::types::common {

void write_repeated(core::json::JsonWriter& writer, const CommitReceipt& receipt);
void write_repeated(core::json::JsonWriter& writer, const MutationEffect& effect);

template <class Record>
struct RepeatedRecordKind : core::json::NestedKind<Record> {
  template <class W>
  static void write(W& writer, const Record& record) {
    if constexpr (std::is_same_v<W, core::json::JsonWriter>) {
      write_repeated(writer, record);
    } else {
      core::json::NestedKind<Record>::write(writer, record);
    }
  }
};

using RepeatedReceiptKind = core::json::OptionalKind<RepeatedRecordKind<CommitReceipt>>;
using RepeatedEffectKind = core::json::OptionalKind<RepeatedRecordKind<MutationEffect>>;

}  // namespace morvex::executor::types::common
