/*
 * Exports one vector collection as a single record batch. The collection's stats come first,
 * because the dimension fixes the type of the embedding column. After that the loop alternates
 * between listing a page of keys and fetching their vectors, and appends one row for each vector
 * found. Rows gather in one set of columns, which is finished after the last page; an error on the
 * way returns no batch at all.
 */
#include <limits>

#include "executor/arrow/export_helpers.h"
#include "executor/arrow/export_sources.h"
#include "executor/arrow/import_batches.h"
#include "executor/error/error_codes.h"

namespace morvex::executor::arrow {

namespace {

// The largest signed 32-bit integer, the type Arrow uses for the size of a FixedSizeList. The
// check against it keeps the later cast to int32_t lossless.
constexpr uint64_t kLargestListSize = 2147483647;

}  // namespace

Result<columnar::RecordBatch, error::ExecutorError> export_vector(executor::Executor& executor,
                                                                  const std::optional<std::string>& branch,
                                                                  const std::optional<std::string>& space,
                                                                  const std::string& collection,
                                                                  const std::optional<std::string>& prefix,
                                                                  std::optional<uint64_t> limit_given) {
  namespace vc = types::vector_commands;
  vc::VectorCollectionStats stats;
  stats.branch = branch;
  stats.space = space;
  stats.collection = collection;
  MORVEX_ASSIGN_OR_RETURN(auto listed, (run_expecting<output::VectorCollectionList>(
                                           executor, command::CommandKind::vector_collection_stats, std::move(stats),
                                           "vector_collection_stats")));
  if (listed.items.empty()) {
    return std::unexpected(error::render_status(executor_codes::kInvalidArgumentArrowCollection,
                                                "vector collection stats returned no collection"));
  }
  const uint64_t dimension = listed.items.front().dimension;
  if (dimension > kLargestListSize) {
    return std::unexpected(error::render_status(executor_codes::kInvalidArgumentArrowVectorDimension,
                                                "vector dimension does not fit Arrow FixedSizeList"));
  }
  columnar::Field item("item", columnar::DataType::of(columnar::TypeId::float32), true);
  // The rows below are appended by position, columns[0] to columns[5], so a change of order here
  // must be repeated there.
  ExportColumns columns({text_field("key"),
                         {"embedding", columnar::DataType::fixed_size_list_of(item, static_cast<int32_t>(dimension)),
                          false},
                         text_field("metadata", true), u64_field("version"), u64_field("timestamp"),
                         u64_field("vector_revision")});

  // No limit becomes the largest count, which keeps the loop test a plain comparison. A limit of 0
  // still checks the collection but lists no keys.
  const uint64_t limit = limit_given.value_or(std::numeric_limits<uint64_t>::max());
  uint64_t count = 0;
  std::optional<std::string> cursor;
  // Counts rows written, not keys listed. With a limit of 5 and a first page of five keys, one of
  // them deleted meanwhile, count is 4 and the next page, if there is one, supplies the fifth row.
  while (count < limit) {
    vc::VectorListKeys list;
    list.branch = branch;
    list.space = space;
    list.collection = collection;
    list.prefix = prefix;
    list.cursor = cursor;
    list.limit = export_page_size(limit, count);
    MORVEX_ASSIGN_OR_RETURN(auto page, (run_expecting<output::VectorKeyPage>(
                                           executor, command::CommandKind::vector_list_keys, std::move(list),
                                           "vector_list_keys")));
    if (page.items.empty()) break;
    vc::VectorBatchGet get;
    get.branch = branch;
    get.space = space;
    get.collection = collection;
    get.keys = std::move(page.items);
    MORVEX_ASSIGN_OR_RETURN(auto got, (run_expecting<output::VectorBatchGetResults>(
                                          executor, command::CommandKind::vector_batch_get, std::move(get),
                                          "vector_batch_get")));
    for (const auto& entry : got.value.items) {
      if (count >= limit) break;
      // A key deleted since it was listed gives no row.
      if (!entry.result || !entry.result->found || !entry.result->value) continue;
      const auto& vector = *entry.result->value;
      // Checked before anything is appended. In a fixed-size list a row's place follows from its
      // number, so with dimension 3 a row of two values would shift the elements of the rows after
      // it.
      if (vector.data.embedding.size() != dimension) {
        return std::unexpected(internal_error("vector `" + vector.key + "` has " +
                                              std::to_string(vector.data.embedding.size()) +
                                              " values; its collection's dimension is " + std::to_string(dimension)));
      }
      columns[0].append_bytes(vector.key);
      for (float value : vector.data.embedding) columns[1].child(0).append_float32(value);
      columns[1].append_list();
      // Absent metadata becomes a null cell, not the text of a JSON null.
      if (vector.data.metadata) {
        columns[2].append_bytes(json_to_string(*vector.data.metadata));
      } else {
        columns[2].append_null();
      }
      columns[3].append_uint(vector.version);
      columns[4].append_uint(vector.timestamp);
      columns[5].append_uint(vector.vector_revision);
      ++count;
    }
    // Both are needed: going on without a cursor would list from the start again and repeat rows.
    if (!page.page.has_more() || !page.page.cursor()) break;
    cursor = page.page.cursor();
  }
  return columns.finish("vector");
}

}  // namespace morvex::executor::arrow
