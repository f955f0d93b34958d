// Commit versions of a table's rows, from resident rows or from each data block in place.
#include "storage/branch/branch_reader_versions.h"

#include <span>

namespace morvex::storage::branch {

namespace {

void append_resident_versions(table::TableRowSpan rows, uint64_t lower, uint64_t upper,
                              std::vector<uint64_t>& out) {
  for (const auto& row : rows) {
    const uint64_t version = row.row().commit_version.get();
    if (version >= lower && version <= upper) out.push_back(version);
  }
}

}  // namespace

Result<void, BranchRuntimeError> append_reader_commit_versions(const table::ImmutableTableReader& reader,
                                                               uint64_t lower, uint64_t upper,
                                                               std::vector<uint64_t>& out) {
  const table::TableReaderRows& rows = reader.table_rows();
  if (const table::EagerTableRows* eager = rows.eager()) {
    append_resident_versions(eager->rows->span(), lower, upper, out);
    return {};
  }
  const table::LazyTableRows& lazy = *rows.lazy();
  if (const table::LazyMaterializedCell::Outcome* done = lazy.materialized->get()) {
    if (!*done) return std::unexpected(branch_state_error("reader cursor seek failed"));
    append_resident_versions((**done)->span(), lower, upper, out);
    return {};
  }
  // Read as a cursor that does not fill the cache reads: each block's
  // checksum checked again, each row decoded against its stored key.
  table::LazyTableState state = lazy.state;
  state.fill_cache = false;
  bool reached_row = false;
  const auto failed = [&] {
    return std::unexpected(
        branch_state_error(reached_row ? "reader cursor advance failed" : "reader cursor seek failed"));
  };
  const size_t blocks = state.index_entries().size();
  bool plain = false;
  for (size_t b = 0; b < blocks; ++b) {
    auto block = state.read_data_block(b, /*verify=*/true, plain);
    if (!block) return failed();
    plain = block->is_plain();
    const format::table::DataBlockView& view = block->view;
    for (size_t i = 0; i < view.entry_count(); ++i) {
      auto parts = view.row_parts_at(i);
      if (!parts) return failed();
      reached_row = true;
      if (parts->commit_version >= lower && parts->commit_version <= upper) out.push_back(parts->commit_version);
    }
  }
  return {};
}

}  // namespace morvex::storage::branch
