// KV listing handlers: kv_list, kv_scan, kv_count, kv_sample. Stages, in this
// order and stopping at the first failure: validate the key-valued fields,
// resolve the read version (kv_list, kv_count), resolve the scope, make one
// KvService call, convert its result into one Output. Paging state lives
// entirely in the cursor the caller sends back; a cursor carries no
// snapshot, so each page reads the state of its own call.
#include <cstdint>
#include <limits>

#include "engine/data/data_service_view.h"
#include "engine/data/kv/kv_key.h"
#include "engine/data/read_selector.h"
#include "executor/handler/engine_call.h"
#include "executor/handler/kv_json_convert.h"
#include "executor/kv/kv_handler.h"

namespace morvex::executor::executor {

namespace {

using engine::data::kv::KvKey;
using types::common::Bytes;

// An absent field is fine; a given one must hold at least one byte.
ExecutorResult<std::optional<KvKey>> optional_key(const std::optional<Bytes>& bytes) {
  if (!bytes) return std::optional<KvKey>();
  MORVEX_ASSIGN_OR_RETURN(KvKey key, from_engine(KvKey::create(std::span<const uint8_t>(bytes->data))));
  return std::optional<KvKey>(std::move(key));
}

// The engine takes a prefix as the raw bytes it validated.
std::optional<std::vector<uint8_t>> prefix_bytes(const std::optional<KvKey>& prefix) {
  if (!prefix) return std::nullopt;
  return prefix->bytes();
}

engine::data::ReadSelector selector_of(const std::optional<uint64_t>& version) {
  return version ? engine::data::read_at_version(core::CommitVersion(*version)) : engine::data::read_latest();
}

}  // namespace

ExecutorResult<Output> KvHandler::execute_kv_list(const types::kv_branch::KvList& command) {
  MORVEX_ASSIGN_OR_RETURN(auto prefix, optional_key(command.prefix));
  MORVEX_ASSIGN_OR_RETURN(auto cursor, optional_key(command.cursor));
  MORVEX_ASSIGN_OR_RETURN(auto version, resolve_as_of(command.branch, command.as_of, command.as_of_time));
  MORVEX_ASSIGN_OR_RETURN(auto service, kv_service(command.branch, command.space));
  const auto selector = selector_of(version);
  output::KeysPage page;
  if (!cursor && !command.limit) {
    MORVEX_ASSIGN_OR_RETURN(auto keys, from_engine(service.list_with_selector(prefix_bytes(prefix), selector)));
    page.items.reserve(keys.size());
    for (const auto& key : keys) page.items.push_back(bytes_from_key(key));
    return Output(std::move(page));
  }
  // A cursor without a limit pages without bound: every key after it.
  const uint64_t limit = command.limit.value_or(std::numeric_limits<uint64_t>::max());
  MORVEX_ASSIGN_OR_RETURN(auto listed,
                          from_engine(service.list_page_with_selector(prefix_bytes(prefix), cursor, limit, selector)));
  page.items.reserve(listed.keys.size());
  for (const auto& key : listed.keys) page.items.push_back(bytes_from_key(key));
  std::optional<Bytes> next;
  if (listed.cursor) next = bytes_from_key(*listed.cursor);
  page.page = output::PageInfo<Bytes>::make(listed.has_more, std::move(next));
  return Output(std::move(page));
}

ExecutorResult<Output> KvHandler::execute_kv_scan(const types::kv_branch::KvScan& command) {
  MORVEX_ASSIGN_OR_RETURN(auto start, optional_key(command.start));
  MORVEX_ASSIGN_OR_RETURN(auto service, kv_service(command.branch, command.space));
  // One row more than the page holds tells whether more follow, and which
  // key the next page starts at.
  std::optional<uint64_t> wanted;
  if (command.limit) wanted = engine::data::one_more(*command.limit);
  MORVEX_ASSIGN_OR_RETURN(auto rows, from_engine(service.scan(start, wanted)));
  output::KvScanResult result;
  size_t kept = rows.size();
  if (command.limit && rows.size() > *command.limit) {
    kept = static_cast<size_t>(*command.limit);
    result.page = output::PageInfo<Bytes>::make(true, bytes_from_key(rows[kept].key));
  }
  result.items.reserve(kept);
  for (size_t i = 0; i < kept; ++i) result.items.push_back(scan_item(rows[i]));
  return Output(std::move(result));
}

ExecutorResult<Output> KvHandler::execute_kv_count(const types::kv_branch::KvCount& command) {
  MORVEX_ASSIGN_OR_RETURN(auto prefix, optional_key(command.prefix));
  MORVEX_ASSIGN_OR_RETURN(auto version, resolve_as_of(command.branch, command.as_of, command.as_of_time));
  MORVEX_ASSIGN_OR_RETURN(auto service, kv_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(uint64_t count,
                          from_engine(service.count_with_selector(prefix_bytes(prefix), selector_of(version))));
  return Output(output::UintValue{count});
}

ExecutorResult<Output> KvHandler::execute_kv_sample(const types::kv_branch::KvSample& command) {
  constexpr uint64_t kDefaultSampleSize = 10;
  MORVEX_ASSIGN_OR_RETURN(auto prefix, optional_key(command.prefix));
  MORVEX_ASSIGN_OR_RETURN(auto service, kv_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto sample,
                          from_engine(service.sample(prefix_bytes(prefix), command.count.value_or(kDefaultSampleSize))));
  return sample_output(sample);
}

}  // namespace morvex::executor::executor
