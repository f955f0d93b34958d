// Vector listing handlers: vector_scan, vector_count, vector_sample and
// vector_list_keys. Each validates the collection, then its keys, resolves
// the read point (vector_count, vector_list_keys), obtains the scope and
// makes one VectorService call; nothing is written. The two paged commands
// differ on purpose: a scan cursor names the first vector of the next page
// (sent back as `start`), a key-page cursor the last key returned (sent back
// as `cursor`). A cursor is only a key, so each page reads its own state.
#include <cstdint>

#include "engine/data/data_service_view.h"
#include "engine/data/read_selector.h"
#include "executor/handler/engine_call.h"
#include "executor/vector/vector_convert.h"
#include "executor/vector/vector_handler.h"

namespace morvex::executor::executor {

namespace vector_listing {

constexpr uint64_t kDefaultSampleSize = 10;
constexpr uint64_t kDefaultKeyPageSize = 100;

}  // namespace vector_listing

ExecutorResult<Output> VectorHandler::execute_vector_scan(types::vector_commands::VectorScan command) {
  MORVEX_ASSIGN_OR_RETURN(auto name, vector_collection_name(std::move(command.collection)));
  MORVEX_ASSIGN_OR_RETURN(auto start, optional_vector_key(std::move(command.start)));
  MORVEX_ASSIGN_OR_RETURN(auto service, vector_service(command.branch, command.space));
  // One vector past the page tells whether another page follows, and names
  // where it starts.
  std::optional<uint64_t> wanted;
  if (command.limit) wanted = engine::data::one_more(*command.limit);
  MORVEX_ASSIGN_OR_RETURN(auto entries, from_engine(service.scans().scan(name, start, wanted)));
  output::VectorScanResult result;
  size_t kept = entries.size();
  if (command.limit && entries.size() > *command.limit) {
    kept = static_cast<size_t>(*command.limit);
    result.page = output::PageInfo<std::string>::make(true, entries[kept].entry.key);
  }
  result.items.reserve(kept);
  for (size_t i = 0; i < kept; ++i) result.items.push_back(vector_versioned_data(entries[i]));
  return Output(std::move(result));
}

ExecutorResult<Output> VectorHandler::execute_vector_count(types::vector_commands::VectorCount command) {
  MORVEX_ASSIGN_OR_RETURN(auto name, vector_collection_name(std::move(command.collection)));
  MORVEX_ASSIGN_OR_RETURN(auto as_of, vector_read_selector(*this, command.branch, command.as_of, command.as_of_time));
  MORVEX_ASSIGN_OR_RETURN(auto service, vector_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(uint64_t count, from_engine(service.scans().count_with_selector(name, as_of)));
  return Output(output::UintValue{count});
}

ExecutorResult<Output> VectorHandler::execute_vector_sample(types::vector_commands::VectorSample command) {
  MORVEX_ASSIGN_OR_RETURN(auto name, vector_collection_name(std::move(command.collection)));
  MORVEX_ASSIGN_OR_RETURN(auto service, vector_service(command.branch, command.space));
  const uint64_t n = command.count.value_or(vector_listing::kDefaultSampleSize);
  MORVEX_ASSIGN_OR_RETURN(auto sample, from_engine(service.scans().sample(name, n)));
  output::VectorSampleResult result;
  result.total_count = sample.total;
  result.items.reserve(sample.entries.size());
  for (const auto& entry : sample.entries) result.items.push_back(vector_versioned_data(entry));
  return Output(std::move(result));
}

ExecutorResult<Output> VectorHandler::execute_vector_list_keys(types::vector_commands::VectorListKeys command) {
  MORVEX_ASSIGN_OR_RETURN(auto name, vector_collection_name(std::move(command.collection)));
  MORVEX_ASSIGN_OR_RETURN(auto prefix, optional_vector_key(std::move(command.prefix)));
  MORVEX_ASSIGN_OR_RETURN(auto cursor, optional_vector_key(std::move(command.cursor)));
  const uint64_t limit = command.limit.value_or(vector_listing::kDefaultKeyPageSize);
  MORVEX_ASSIGN_OR_RETURN(auto as_of, vector_read_selector(*this, command.branch, command.as_of, command.as_of_time));
  MORVEX_ASSIGN_OR_RETURN(auto service, vector_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto page,
                          from_engine(service.scans().list_keys_with_selector(name, prefix, cursor, limit, as_of)));
  return Output(vector_key_page_output(page));
}

}  // namespace morvex::executor::executor
