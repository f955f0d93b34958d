/*
 * Turns a caller's row mutations into one storage commit and keeps the memo of registered spaces
 * in step with the branch head. The outer commit calls narrow down to the span form, which counts
 * the rows, decides whether the space catalog must be read, puts registration rows in front and
 * commits once. The memo moves to the new head only after that commit succeeds. Its answer is
 * asked for one exact head version, so the head must be learned before the commit. The sampling
 * helper stands apart as pure arithmetic.
 */
#include "engine/data/data_service_view.h"

#include <algorithm>
#include <variant>

#include "engine/control/space_catalog.h"

namespace morvex::engine::data {

EngineResult<branch::BranchCatalogRecord> DataServiceView::branch_record() const {
  MORVEX_TRY(control_.require_healthy());
  auto record = control_.active_record(branch_);
  if (!record) return std::unexpected(control::branch_not_found(branch_));
  return std::move(*record);
}

EngineResult<DataCommitReceipt> DataServiceView::commit_batch(const branch::BranchCatalogRecord& record,
                                                              std::vector<persistence::RowMutation> mutations,
                                                              const EngineError& empty_batch_error) const {
  if (mutations.empty()) return std::unexpected(empty_batch_error);
  // The head is asked for only to consult the memo: any failure to learn it
  // leaves the full check, which reports what is wrong.
  std::optional<uint64_t> head_before;
  // Without a memo the head has no use here, so storage is not asked for it.
  if (registered_spaces_ != nullptr) {
    auto head = persistence_.branch_head_version(record.storage_branch_id);
    if (head) head_before = *head;
  }
  return commit_at_head(record, std::move(mutations), empty_batch_error, head_before);
}

EngineResult<DataCommitReceipt> DataServiceView::commit_at_head(const branch::BranchCatalogRecord& record,
                                                                std::vector<persistence::RowMutation> mutations,
                                                                const EngineError& empty_batch_error,
                                                                std::optional<uint64_t> head_before) const {
  return commit_rows_at_head(record, mutations, empty_batch_error, head_before);
}

EngineResult<DataCommitReceipt> DataServiceView::commit_rows_at_head(const branch::BranchCatalogRecord& record,
                                                                     std::span<persistence::RowMutation> mutations,
                                                                     const EngineError& empty_batch_error,
                                                                     std::optional<uint64_t> head_before) const {
  // Tested before the registration step, so an empty batch cannot commit registration rows on
  // their own.
  if (mutations.empty()) return std::unexpected(empty_batch_error);
  // Counted on the caller's list alone, before registration rows join it; whatever is not a put
  // counts as a delete, so 5 rows with 3 puts give 2 deletes.
  uint64_t puts = 0;
  for (const auto& mutation : mutations) puts += std::holds_alternative<persistence::RowPut>(mutation) ? 1 : 0;
  const uint64_t deletes = mutations.size() - puts;
  const bool known_sound = registered_spaces_ != nullptr && head_before &&
                           registered_spaces_->holds(record.storage_branch_id, record.generation, *head_before, space_);
  std::vector<persistence::RowMutation> registration;
  if (!known_sound) {
    MORVEX_ASSIGN_OR_RETURN(registration, control::registration_mutations(persistence_, record, space_));
  }
  // Worked out before the commit, which empties the rows. Only the caller's rows are looked at, so
  // registering a new space does not by itself make the memo forget the branch.
  const bool writes_space_rows = std::any_of(mutations.begin(), mutations.end(), [](const auto& mutation) {
    return std::visit([](const auto& row) { return row.address.row_class == persistence::RowClass::SpaceControl; },
                      mutation);
  });
  // A space new on the branch has its registration rows go first, in a list
  // of their own; otherwise the caller's rows go as they are.
  std::span<persistence::RowMutation> rows = mutations;
  if (!registration.empty()) {
    registration.reserve(registration.size() + mutations.size());
    for (auto& row : mutations) registration.push_back(std::move(row));
    // The span now points into `registration`, which must not grow again before the commit.
    rows = registration;
  }
  // A failed commit returns here, before the memo is changed.
  MORVEX_ASSIGN_OR_RETURN(auto summary, persistence_.commit_rows(record.storage_branch_id, record.generation, rows));
  if (registered_spaces_ != nullptr) {
    if (writes_space_rows) {
      registered_spaces_->forget(record.storage_branch_id);
    } else if (known_sound) {
      // `known_sound` implies that `head_before` holds a value, so it can be dereferenced.
      registered_spaces_->advance(record.storage_branch_id, record.generation, *head_before, summary.version.get());
    } else {
      // The space was either found registered by the catalog check or registered by this very
      // commit; `head_before` may be empty here.
      registered_spaces_->remember(record.storage_branch_id, record.generation, head_before, summary.version.get(),
                                   space_);
    }
  }
  return data_commit_receipt(summary, puts, deletes);
}

std::vector<uint64_t> sample_positions(uint64_t total, uint64_t n) {
  std::vector<uint64_t> positions;
  if (n == 0 || total == 0) return positions;
  if (n >= total) {
    positions.reserve(total);
    for (uint64_t i = 0; i < total; ++i) positions.push_back(i);
    return positions;
  }
  positions.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    // The product is taken in 128 bits because i * total can overflow 64. With total 10 and n 4
    // the positions are 0, 2, 5 and 7; as n < total here, they strictly increase and stay below
    // total.
    positions.push_back(static_cast<uint64_t>((static_cast<unsigned __int128>(i) * total) / n));
  }
  return positions;
}

}  // namespace morvex::engine::data
