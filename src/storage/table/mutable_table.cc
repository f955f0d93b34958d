#include "storage/table/mutable_table.h"
#include "core/saturating.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace morvex::storage::table {

namespace {

// Grows the key filter to twice the size, setting the grown bits under the
// shared lock; `held` (the state's exclusive lock) is held again on return.
void grow_key_filter(TableMemoryState& state, std::unique_lock<std::shared_mutex>& held) {
  held.unlock();
  MemoryKeyFilterBits grown;
  {
    // Readers go on while the larger filter is built: only this writer
    // inserts, so the filter cannot change under the shared lock.
    std::shared_lock guard(state.lock);
    grown = state.data.key_filter.build_grown();
  }
  held.lock();
  // A second writer would break the memtable's contract; adopting sets the
  // bits of any key added meanwhile, so the filter stays complete even then.
  state.data.key_filter.adopt_grown(std::move(grown));
}

}  // namespace

MutableTable::MutableTable() : state_(std::make_shared<TableMemoryState>()) {}

MutableTable MutableTable::view(SharedTableMemoryState state, uint64_t limit, TableMemoryFacts facts) {
  return MutableTable(std::move(state), limit, std::move(facts));
}

Result<void, TableRuntimeError> MutableTable::insert_table_row(TableRow&& row, uint64_t flush_bytes) {
  return row_writer().insert(std::move(row), flush_bytes);
}

MutableTable::RowWriter MutableTable::row_writer() { return RowWriter(*state_); }

MutableTable::RowWriter::~RowWriter() {
  if (changed_) state_.publish_counts();
}

Result<void, TableRuntimeError> MutableTable::RowWriter::insert(TableRow&& row, uint64_t flush_bytes) {
  const uint64_t version = row.row().commit_version.get();
  const uint64_t row_bytes = core::saturating_add(row.approximate_bytes(), flush_bytes);
  if (state_.data.key_filter.needs_growth()) grow_key_filter(state_, guard_);
  TableMemoryData& data = state_.data;
  // The skiplist moves the row into its arena, or leaves it untouched when
  // its key is present already.
  const TableMemoryEntry* entry = data.rows.insert(row, data.next_sequence);
  if (entry == nullptr)
    return std::unexpected(TableRuntimeError::duplicate_internal_key(row.internal_key().to_vector()));
  changed_ = true;
  // An older version of the key, right after the new row, put the key's
  // bits in the filter already (they are never taken out): a row that every
  // commit rewrites (a log's metadata) adds nothing to it again.
  if (!data.rows.last_insert_precedes_same_physical_key()) data.key_filter.add(entry->row.internal_key().physical_part());
  if (data.next_sequence != UINT64_MAX) ++data.next_sequence;
  data.approximate_bytes = core::saturating_add(data.approximate_bytes, row_bytes);
  // The rows a rollback removed are off the placement walk, and the restored
  // commit_max is the largest among the rows left, so the comparison covers
  // exactly the linked rows.
  if (data.commit_max && version < *data.commit_max) data.placed_in_version_order = false;
  data.commit_min = data.commit_min ? std::min(*data.commit_min, version) : version;
  data.commit_max = data.commit_max ? std::max(*data.commit_max, version) : version;
  return {};
}

void MutableTable::count_flush_bytes(uint64_t bytes) {
  std::unique_lock guard(state_->lock);
  state_->data.approximate_bytes = core::saturating_add(state_->data.approximate_bytes, bytes);
  state_->publish_counts();
}

TableMemoryMark MutableTable::rollback_mark() const {
  std::shared_lock guard(state_->lock);
  return memory_mark(state_->data);
}

namespace {

void restore_mark(TableMemoryData& data, const TableMemoryMark& mark) {
  data.commit_min = mark.commit_min;
  data.commit_max = mark.commit_max;
  data.approximate_bytes = mark.approximate_bytes;
  data.next_sequence = mark.next_sequence;
}

}  // namespace

void MutableTable::rollback_appended_rows(const TableMemoryMark& mark, std::span<const TableInternalKeyBytes> keys) {
  // Removed rows stay in the arena until the memtable goes: a reader may
  // still hold one lent out before the rollback.
  std::unique_lock guard(state_->lock);
  TableMemoryData& data = state_->data;
  for (const auto& key : keys) (void)data.rows.erase(key.span());
  restore_mark(data, mark);
  state_->publish_counts();
}

void MutableTable::rollback_to_mark(const TableMemoryMark& mark) {
  std::unique_lock guard(state_->lock);
  TableMemoryData& data = state_->data;
  // Sequences grow with every insert, so the rows placed since the mark are
  // the newest placed ones down to the first below the mark's sequence. The
  // keys are the nodes' own bytes, which an erase leaves in the arena.
  std::vector<KeySpan> placed;
  for (auto it = data.rows.newest_placed(); !it.at_end() && it->sequence >= mark.next_sequence; ++it) {
    placed.push_back(it->row.internal_key().span());
  }
  for (const KeySpan key : placed) (void)data.rows.erase(key);
  restore_mark(data, mark);
  state_->publish_counts();
}

std::pair<uint64_t, TableMemoryFacts> MutableTable::capture_view_state() const {
  if (visible_sequence_limit_ && captured_facts_) return {*visible_sequence_limit_, *captured_facts_};
  std::shared_lock guard(state_->lock);
  return {state_->data.next_sequence, memory_facts(state_->data)};
}

MutableTable MutableTable::capture_view() const {
  auto [limit, facts] = capture_view_state();
  return view(state_, limit, std::move(facts));
}

MutableTable MutableTable::clone_with_facts() const {
  if (is_view()) return *this;
  return MutableTable(state_, std::nullopt, facts());
}

TableMemoryFacts MutableTable::facts() const {
  if (captured_facts_) return *captured_facts_;
  std::shared_lock guard(state_->lock);
  return memory_facts(state_->data);
}

uint64_t MutableTable::len() const {
  if (captured_facts_) return captured_facts_->row_count;
  return state_->published_row_count.load(std::memory_order_acquire);
}

uint64_t MutableTable::arena_bytes() const { return state_->published_arena_bytes.load(std::memory_order_acquire); }

uint64_t MutableTable::approximate_size_bytes() const {
  if (captured_facts_) return captured_facts_->approximate_bytes;
  return state_->published_approximate_bytes.load(std::memory_order_acquire);
}

std::vector<SharedTableRow> MutableTable::iter() const {
  std::shared_lock guard(state_->lock);
  return visible_rows(state_, state_->data, visible_sequence_limit_);
}

std::vector<TableRow> MutableTable::physical_key_rows(const PhysicalKey& key) const {
  std::shared_lock guard(state_->lock);
  return physical_key_rows_in_rows(state_->data, visible_sequence_limit_, key);
}

TablePointSeek MutableTable::seek_prepared_point(TablePreparedPointLookup& lookup) const {
  std::shared_lock guard(state_->lock);
  return seek_physical_key_in_rows(state_, state_->data, visible_sequence_limit_, lookup);
}

bool MutableTable::contains_internal_key(KeySpan internal_key) const {
  std::shared_lock guard(state_->lock);
  return contains_internal_key_in_rows(state_->data, visible_sequence_limit_, internal_key);
}

bool MutableTable::has_visible_row_at_or_below(uint64_t version) const {
  std::shared_lock guard(state_->lock);
  return any_visible_row_at_or_below(state_->data, visible_sequence_limit_, version);
}

FrozenTable FrozenTable::freeze(const MutableTable& table) {
  auto [limit, facts] = table.capture_view_state();
  return FrozenTable(std::move(facts), table.state(), limit);
}

std::vector<SharedTableRow> FrozenTable::iter() const {
  std::shared_lock guard(state_->lock);
  return visible_rows(state_, state_->data, visible_sequence_limit_);
}

std::vector<const TableRow*> FrozenTable::lend_rows() const {
  std::vector<const TableRow*> out;
  out.reserve(facts_.row_count);
  visit_rows([&out](const TableRow& row) {
    out.push_back(&row);
    return true;
  });
  return out;
}

std::vector<TableRow> FrozenTable::physical_key_rows(const PhysicalKey& key) const {
  std::shared_lock guard(state_->lock);
  return physical_key_rows_in_rows(state_->data, visible_sequence_limit_, key);
}

TablePointSeek FrozenTable::seek_prepared_point(TablePreparedPointLookup& lookup) const {
  std::shared_lock guard(state_->lock);
  return seek_physical_key_in_rows(state_, state_->data, visible_sequence_limit_, lookup);
}

bool FrozenTable::contains_internal_key(KeySpan internal_key) const {
  std::shared_lock guard(state_->lock);
  return contains_internal_key_in_rows(state_->data, visible_sequence_limit_, internal_key);
}

bool FrozenTable::has_visible_row_at_or_below(uint64_t version) const {
  std::shared_lock guard(state_->lock);
  return any_visible_row_at_or_below(state_->data, visible_sequence_limit_, version);
}

}  // namespace morvex::storage::table
