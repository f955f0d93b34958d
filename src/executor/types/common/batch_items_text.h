// The field kind of a batch result's `items`. In a batch's answer item after
// item carries the same status, applied flag, effect and receipt, and only
// its index, result and error differ: the text of that middle run is written
// once and copied into each item equal to the one before it in those four
// members, and the whole array is laid out in one thread-kept buffer that the
// answer takes in one append. The bytes are exactly those of the list of
// described items (the three part descriptions hold the item's fields in its
// own order); the reader, tree and sample are the list's.
//
// API:
//   BatchItemListKind<T, Item>    Item: the item's full description
//
// Any thread; the kept buffer is the calling thread's own.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json/field_kinds.h"
#include "core/json/json_writer.h"
#include "core/json/record_codec.h"
#include "executor/types/common/batch_item.h"
#include "executor/types/common/repeated_record_text.h"

namespace morvex::executor::types::common {

template <class T>
inline constexpr auto kBatchItemMiddle = core::json::describe<BatchItem<T>>(
    "BatchItem",
    core::json::field<core::json::UnitVariantKind<BatchItemStatus, kBatchItemStatusNames>>("status",
                                                                                         &BatchItem<T>::status),
    core::json::field("applied", &BatchItem<T>::applied),
    core::json::field<RepeatedEffectKind>("effect", &BatchItem<T>::effect),
    core::json::field<RepeatedReceiptKind>("commit", &BatchItem<T>::commit));

template <class T>
inline constexpr auto kBatchItemTail = core::json::describe<BatchItem<T>>(
    "BatchItem", core::json::field("result", &BatchItem<T>::result), core::json::field("error", &BatchItem<T>::error));

template <class T, const auto& Item>
struct BatchItemListKind : core::json::ListKind<core::json::DescribedKind<Item>> {
  template <class W>
  static void write(W& writer, const std::vector<BatchItem<T>>& items) {
    if constexpr (std::is_same_v<W, core::json::JsonWriter>) {
      write_text(writer, items);
    } else {
      core::json::ListKind<core::json::DescribedKind<Item>>::write(writer, items);
    }
  }

 private:
  static bool same_middle(const BatchItem<T>& a, const BatchItem<T>& b) {
    return a.status == b.status && a.applied == b.applied && a.effect == b.effect && a.commit == b.commit;
  }

  static void write_text(core::json::JsonWriter& writer, const std::vector<BatchItem<T>>& items) {
    thread_local std::string text;
    thread_local std::string middle;
    text.clear();
    text += '[';
    const BatchItem<T>* last = nullptr;
    for (const BatchItem<T>& item : items) {
      if (last != nullptr) text += ',';
      text += "{\"index\":";
      char digits[24];
      auto done = std::to_chars(digits, digits + sizeof digits, item.index);
      text.append(digits, done.ptr);
      if (last == nullptr || !same_middle(*last, item)) {
        middle.assign(1, ',');
        core::json::JsonWriter own(middle);
        core::json::write_fields<kBatchItemMiddle<T>>(own, item);
        middle += ',';
      }
      text += middle;
      core::json::JsonWriter own(text);
      core::json::write_fields<kBatchItemTail<T>>(own, item);
      text += '}';
      last = &item;
    }
    text += ']';
    writer.written_value(text);
    // A very large answer gives its buffer back rather than keep it.
    if (text.capacity() > (size_t{64} << 20)) std::string().swap(text);
  }
};

}  // namespace morvex::executor::types::common
