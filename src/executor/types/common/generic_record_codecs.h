// The records generic over a family's item record (Maybe<T>, BatchItem<T>,
// BatchResult<T>) described once, and their codec members defined from the
// descriptions. Only the file that instantiates them for each item record
// includes this (output/generic_record_instances.cc), so the record headers
// need neither the frame nor the full value-tree type.
//
// Every place of their array forms is there (null for none); a short array
// is refused with the number of elements it has, a too-long one has its
// places read first so an element's own error wins over the length.
//
// API:
//   kMaybe<T>, kBatchItem<T>, kBatchResult<T>     the descriptions
#pragma once

#include "core/json/record_codec.h"
#include "executor/types/common/batch_item.h"
#include "executor/types/common/batch_items_text.h"
#include "executor/types/common/batch_result.h"
#include "executor/types/common/maybe.h"
#include "executor/types/common/repeated_record_text.h"

namespace morvex::executor::types::common {

template <class T>
inline constexpr auto kMaybe =
    core::json::describe<Maybe<T>>("Maybe", core::json::field("found", &Maybe<T>::found),
                                   core::json::field("value", &Maybe<T>::value))
        .long_array(core::json::LongArrays::values_first);

template <class T>
inline constexpr auto kBatchItem =
    core::json::describe<BatchItem<T>>(
        "BatchItem", core::json::field("index", &BatchItem<T>::index),
        core::json::field<core::json::UnitVariantKind<BatchItemStatus, kBatchItemStatusNames>>("status",
                                                                                             &BatchItem<T>::status),
        core::json::field("applied", &BatchItem<T>::applied),
        core::json::field<RepeatedEffectKind>("effect", &BatchItem<T>::effect),
        core::json::field<RepeatedReceiptKind>("commit", &BatchItem<T>::commit),
        core::json::field("result", &BatchItem<T>::result),
        core::json::field("error", &BatchItem<T>::error))
        .long_array(core::json::LongArrays::values_first);

template <class T>
inline constexpr auto kBatchResult =
    core::json::describe<BatchResult<T>>(
        "BatchResult",
        core::json::field<core::json::UnitVariantKind<BatchMode, kBatchModeNames>>("mode", &BatchResult<T>::mode),
        core::json::field<core::json::UnitVariantKind<BatchStatus, kBatchStatusNames>>("status",
                                                                                     &BatchResult<T>::status),
        core::json::field("applied", &BatchResult<T>::applied), core::json::field("commit", &BatchResult<T>::commit),
        core::json::field<BatchItemListKind<T, kBatchItem<T>>>("items", &BatchResult<T>::items))
        .long_array(core::json::LongArrays::values_first);

}  // namespace morvex::executor::types::common

namespace morvex::executor::types::common {

MORVEX_GENERIC_RECORD_CODECS(Maybe, kMaybe)
MORVEX_GENERIC_RECORD_CODECS(BatchItem, kBatchItem)
MORVEX_GENERIC_RECORD_CODECS(BatchResult, kBatchResult)

template <class T>
void BatchResult<T>::write_members(core::json::JsonWriter& writer) const {
  core::json::write_fields<kBatchResult<T>>(writer, *this);
}

template <class T>
void BatchResult<T>::write_members(core::json::JsonTreeWriter& writer) const {
  core::json::write_fields<kBatchResult<T>>(writer, *this);
}

}  // namespace morvex::executor::types::common
