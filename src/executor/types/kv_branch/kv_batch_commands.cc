/*
 * Describes the bodies of the batch commands and the key/value entry that a batch put carries. The
 * entry's description sits in another namespace and is used twice, by the standalone list reader
 * and by the put command, so both refuse a repeated key alike.
 */
#include "executor/types/kv_branch/kv_batch_commands.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::batch_inputs {

namespace json = core::json;

// A batch entry never holds a key twice: the row stored from it has one value.
MORVEX_DESCRIBED_INPUT_RECORD_IN(
    kv_batch_commands, BatchKvEntry,
    json::describe<R>(kName, MORVEX_FIELD(key), MORVEX_FIELD(value)).repeats(json::RepeatedFields::refused))

Result<std::vector<BatchKvEntry>, json::JsonReadError> read_batch_kv_entries(const json::JsonContent& value) {
  return json::ListKind<json::DescribedKind<kv_batch_commands::BatchKvEntryDescription::kValue>>::read(
      value, json::ContentSource::buffered);
}

}  // namespace morvex::executor::types::batch_inputs

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

using BatchKvEntryKind = json::DescribedKind<batch_inputs::kv_batch_commands::BatchKvEntryDescription::kValue>;

// The fields are named through the shared base, while Record and name stay those of the command
// itself, so one template serves get, delete and exists.
template <class Record>
constexpr auto kv_keys_body(std::string_view name) {
  return json::bound_body(json::describe<Record>(
      name, json::field("branch", &KvKeysFields::branch, json::optional_member),
      json::field("space", &KvKeysFields::space, json::optional_member), json::field("keys", &KvKeysFields::keys)));
}

}  // namespace

// The list kind is given explicitly to tie `entries` to the entry description above. An empty list
// is accepted, a missing one is not.
MORVEX_DESCRIBED_COMMAND_AS(
    KvBatchPut, kTag,
    json::bound_body(json::describe<R>(kName, MORVEX_OPTIONAL(branch), MORVEX_OPTIONAL(space),
                                       json::field<json::ListKind<BatchKvEntryKind>>("entries", &R::entries))))
MORVEX_DESCRIBED_COMMAND_AS(KvBatchGet, kTag, kv_keys_body<R>(kName))
MORVEX_DESCRIBED_COMMAND_AS(KvBatchDelete, kTag, kv_keys_body<R>(kName))
MORVEX_DESCRIBED_COMMAND_AS(KvBatchExists, kTag, kv_keys_body<R>(kName))

}  // namespace morvex::executor::types::kv_branch
