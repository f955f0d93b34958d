// Appending committed rows to a branch's active memtable: batch validation,
// the all-or-nothing batch append with its rollback and the single-row append.
#include "storage/branch/branch_memtables.h"
#include "core/saturating.h"
#include "storage/branch/branch_observed_facts.h"
#include "storage/format/key_codec.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>

namespace morvex::storage::branch {

namespace {

bool row_of_branch(const StorageRow& row, const core::BranchId& branch_id) {
  return row.physical_key.branch_id() == branch_id;
}

// What a flush will write for `commits` commits beyond their rows.
uint64_t flush_bytes_of(uint64_t commits, uint64_t per_commit) {
  uint64_t bytes;
  if (__builtin_mul_overflow(commits, per_commit, &bytes)) bytes = UINT64_MAX;
  return bytes;
}

}  // namespace

const uint8_t* ValidatedAppendRow::key_in_room(const StorageRow& row) {
  const PhysicalKey& key = row.physical_key;
  const size_t zeros = key.user_key_zero_bytes();
  const size_t physical = format::escaped_physical_key_size(key, zeros);
  const size_t size = physical + format::kVersionSuffixBytes;
  if (size > kInlineKeyBytes) return nullptr;
  const auto length = static_cast<uint32_t>(size);
  std::memcpy(room_, &length, sizeof length);
  uint8_t* const at = room_ + sizeof length;
  format::write_version_suffix(row.commit_version, format::write_physical_key(key, zeros, at));
  return at;
}

const uint8_t* ValidatedAppendRow::move_room(uint8_t* room) const {
  const uint8_t* const mine = room_ + sizeof(uint32_t);
  if (row_.internal_key().data() != mine) return nullptr;
  std::memcpy(room, room_, sizeof(uint32_t) + row_.internal_key().size());
  return room + sizeof(uint32_t);
}

namespace branch_append {

// Up to this many rows a repeat is searched pair by pair.
constexpr size_t kPairwiseRepeatLimit = 16;

// The first row of `rows` (in their order) whose key an earlier row already
// has, or none. Called only once a row has arrived out of key order: rows in
// strictly ascending order cannot repeat a key. One sort of positions, no
// node per row; equal keys keep their order, so the second row of each run of
// equal keys is that key's first repeat.
std::optional<size_t> first_repeated_key(std::span<const ValidatedAppendRow> rows) {
  const auto key = [&](size_t i) { return rows[i].internal_key().span(); };
  // A commit of a few rows compares them pair by pair, for less than the
  // sort's positions and buffer.
  if (rows.size() <= kPairwiseRepeatLimit) {
    for (size_t i = 1; i < rows.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (table::equal_key_bytes(key(j), key(i))) return i;
      }
    }
    return std::nullopt;
  }
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return table::compare_key_bytes(key(a), key(b)) < 0; });
  std::optional<size_t> first;
  for (size_t i = 1; i < order.size(); ++i) {
    if (table::equal_key_bytes(key(order[i - 1]), key(order[i])) && (!first || order[i] < *first)) first = order[i];
  }
  return first;
}

// Up to this many rows a batch is validated into room on the stack: most
// commits write a few rows, and a heap block per commit for them showed.
constexpr size_t kInlineRows = 4;

// Room for up to kInlineRows validated rows, constructed in place and
// destroyed with the room; the same few calls as the vector it stands for.
class InlineValidatedRows {
 public:
  InlineValidatedRows() = default;
  ~InlineValidatedRows() { std::destroy_n(data(), size_); }
  InlineValidatedRows(const InlineValidatedRows&) = delete;
  InlineValidatedRows& operator=(const InlineValidatedRows&) = delete;

  template <class Row>
  ValidatedAppendRow& emplace_back(Row&& row) {
    MORVEX_CHECK(size_ < kInlineRows, "inline validated rows hold at most kInlineRows rows");
    ValidatedAppendRow* at = std::construct_at(data() + size_, std::forward<Row>(row));
    ++size_;
    return *at;
  }
  ValidatedAppendRow& back() { return data()[size_ - 1]; }
  ValidatedAppendRow& operator[](size_t i) { return data()[i]; }
  size_t size() const { return size_; }
  operator std::span<ValidatedAppendRow>() { return {data(), size_}; }

 private:
  ValidatedAppendRow* data() { return std::launder(reinterpret_cast<ValidatedAppendRow*>(room_)); }

  alignas(ValidatedAppendRow) std::byte room_[kInlineRows * sizeof(ValidatedAppendRow)];
  size_t size_ = 0;
};

// Each row in its validated form, appended to `out` (empty, with room for
// every row), copied from a span of const rows or moved out of a vector taken
// over; one body keeps every check the same. The first failing row decides
// the error, as a check row by row would: a row of another branch after a
// repeated key reports the repeat.
// Rows the caller knows to hold distinct keys (`keys_distinct`) are not
// compared at all.
template <class Rows, class Out>
std::optional<BranchRuntimeError> validate_rows_into(Rows&& rows, const core::BranchId& branch_id, Out& out,
                                                     bool keys_distinct = false) {
  if (rows.empty()) {
    return branch_error::InvalidBranchState{"committed row batch must not be empty"};
  }
  // Batches arrive sorted as a rule; only one out of order pays for a search
  // for repeats.
  bool ascending = true;
  const auto refuse_repeat = [&]() -> std::optional<BranchRuntimeError> {
    if (keys_distinct || ascending) return std::nullopt;
    const std::optional<size_t> repeat = first_repeated_key(std::span<ValidatedAppendRow>(out));
    if (!repeat) return std::nullopt;
    return BranchRuntimeError(
        table::TableRuntimeError::duplicate_internal_key(out[*repeat].internal_key().to_vector()));
  };
  for (auto& row : rows) {
    if (!row_of_branch(row, branch_id)) {
      if (auto repeat = refuse_repeat()) return repeat;
      return branch_error::InvalidBranchRow{"physical key branch id does not match branch"};
    }
    // Moves out of a vector taken over; a span's rows are const, so they are copied.
    out.emplace_back(std::move(row));
    if (!keys_distinct && ascending && out.size() > 1 &&
        table::compare_key_bytes(out[out.size() - 2].internal_key().span(), out.back().internal_key().span()) >= 0) {
      ascending = false;
    }
  }
  return refuse_repeat();
}

template <class Rows>
Result<std::vector<ValidatedAppendRow>, BranchRuntimeError> validate_rows(Rows&& rows, const core::BranchId& branch_id,
                                                                         bool keys_distinct = false) {
  std::vector<ValidatedAppendRow> out;
  out.reserve(rows.size());
  if (auto refused = validate_rows_into(std::forward<Rows>(rows), branch_id, out, keys_distinct)) {
    return std::unexpected(std::move(*refused));
  }
  return out;
}

}  // namespace branch_append

void BranchMemtables::rotate_if_full(const BranchRuntimeConfig& config) {
  // A full frozen list leaves the active memtable growing until a flush frees a slot.
  if (active_.approximate_size_bytes() >= config.active_rotation_bytes) (void)rotate_active(config);
}

Result<BranchAppendOutcome, BranchRuntimeError> BranchMemtables::append_committed_rows_atomically(
    std::span<const StorageRow> rows, const core::BranchId& branch_id, const BranchRuntimeConfig& config,
    BranchObservedFacts& facts, RetainedCommitTimeline& timeline) {
  MORVEX_ASSIGN_OR_RETURN(auto validated, branch_append::validate_rows(rows, branch_id));
  return append_validated_rows(validated, std::nullopt, branch_id, config, facts, timeline);
}

Result<BranchAppendOutcome, BranchRuntimeError> BranchMemtables::append_committed_rows_atomically(
    std::vector<StorageRow>&& rows, const core::BranchId& branch_id, const BranchRuntimeConfig& config,
    BranchObservedFacts& facts, RetainedCommitTimeline& timeline) {
  return append_owned_rows(std::move(rows), false, std::nullopt, branch_id, config, facts, timeline);
}

Result<BranchAppendOutcome, BranchRuntimeError> BranchMemtables::append_commit_rows_atomically(
    std::vector<StorageRow>&& rows, std::optional<core::Timestamp> instant, const core::BranchId& branch_id,
    const BranchRuntimeConfig& config, BranchObservedFacts& facts, RetainedCommitTimeline& timeline) {
  return append_owned_rows(std::move(rows), true, instant, branch_id, config, facts, timeline);
}

Result<BranchAppendOutcome, BranchRuntimeError> BranchMemtables::append_owned_rows(
    std::vector<StorageRow>&& rows, bool keys_distinct, std::optional<core::Timestamp> instant,
    const core::BranchId& branch_id, const BranchRuntimeConfig& config, BranchObservedFacts& facts,
    RetainedCommitTimeline& timeline) {
  // A single-row commit, the common one, is checked and keyed in place: the
  // batch checks have nothing else to compare it with.
  if (rows.size() == 1) {
    if (!row_of_branch(rows.front(), branch_id)) {
      return std::unexpected(branch_error::InvalidBranchRow{"physical key branch id does not match branch"});
    }
    ValidatedAppendRow validated(std::move(rows.front()));
    return append_validated_rows(std::span<ValidatedAppendRow>(&validated, 1), instant, branch_id, config, facts,
                                 timeline);
  }
  if (rows.size() <= branch_append::kInlineRows) {
    branch_append::InlineValidatedRows validated;
    if (auto refused = branch_append::validate_rows_into(std::move(rows), branch_id, validated, keys_distinct)) {
      return std::unexpected(std::move(*refused));
    }
    return append_validated_rows(validated, instant, branch_id, config, facts, timeline);
  }
  MORVEX_ASSIGN_OR_RETURN(auto validated, branch_append::validate_rows(std::move(rows), branch_id, keys_distinct));
  return append_validated_rows(validated, instant, branch_id, config, facts, timeline);
}

Result<BranchAppendOutcome, BranchRuntimeError> BranchMemtables::append_validated_rows(
    std::span<ValidatedAppendRow> validated, std::optional<core::Timestamp> instant,
    const core::BranchId& branch_id, const BranchRuntimeConfig& config, BranchObservedFacts& facts,
    RetainedCommitTimeline& timeline) {
  MORVEX_CHECK(!validated.empty(), "validated committed row batches are never empty");
  // A refused insert leaves the memtable as it was, so only a batch whose
  // later row is refused has earlier rows to take back.
  std::optional<table::TableMemoryMark> mark;
  const BranchObservedFacts saved = facts;

  // A commit's rows share one (version, timestamp) pair: the first is kept
  // inline, so a single-row commit allocates no bookkeeping here.
  using ObservedPair = std::pair<core::CommitVersion, core::Timestamp>;
  std::optional<ObservedPair> first_observed;
  std::vector<ObservedPair> later_observed;
  std::optional<table::TableRuntimeError> refused;
  {
    // One hold of the memtable's lock for the whole batch; it is let go
    // before a rollback, which takes the lock itself.
    table::MutableTable::RowWriter writer = active_.row_writer();
    // Taken under the writer's lock: no second lock for it.
    if (validated.size() > 1) mark = writer.rollback_mark();
    for (size_t i = 0; i < validated.size(); ++i) {
      ValidatedAppendRow& row = validated[i];
      const ObservedPair pair(row.row().commit_version, row.row().timestamp);
      if (!first_observed) {
        first_observed = pair;
      } else if ((later_observed.empty() ? *first_observed : later_observed.back()) != pair) {
        later_observed.push_back(pair);
      }
      const bool last = i + 1 == validated.size();
      // Counted before the row moves into the memtable; a failed insert restores the counts.
      facts.note(row.row());
      // The last row brings the flush bytes of every commit the batch holds
      // into the memtable with it, under the one lock.
      const uint64_t flush_bytes =
          last ? flush_bytes_of(1 + later_observed.size(), config.flush_bytes_per_commit) : 0;
      auto insert = writer.insert(std::move(row).take_table_row(), flush_bytes);
      if (!insert.has_value()) {
        refused = std::move(insert).error();
        break;
      }
    }
  }
  if (refused) {
    // The memtable finds the rows placed since the mark itself: no copy of
    // each key is kept on the way for a refusal that seldom comes.
    if (mark) active_.rollback_to_mark(*mark);
    facts = saved;
    return std::unexpected(std::move(*refused));
  }
  // Dating the first version before the later ones are observed comes to the
  // same: an observation never touches an entry's instant.
  timeline.observe(first_observed->first, first_observed->second, instant);
  for (const auto& [version, timestamp] : later_observed) timeline.observe(version, timestamp);

  rotate_if_full(config);
  return BranchAppendOutcome{*facts.max_commit_version(), branch_id, static_cast<uint64_t>(validated.size()),
                             active_.len(), active_.approximate_size_bytes()};
}

Result<BranchRowAppendOutcome, BranchRuntimeError> BranchMemtables::append_committed_row(
    const StorageRow& row, const core::BranchId& branch_id, const BranchRuntimeConfig& config,
    BranchObservedFacts& facts, RetainedCommitTimeline& timeline) {
  if (!row_of_branch(row, branch_id)) {
    return std::unexpected(branch_error::InvalidBranchRow{"physical key branch id does not match branch"});
  }
  ValidatedAppendRow validated(row);
  MORVEX_TRY(active_.insert_table_row(validated.table_row()));
  facts.note(row);
  timeline.observe(row.commit_version, row.timestamp);
  // The flush bytes of the one commit the row stands for.
  if (config.flush_bytes_per_commit != 0) active_.count_flush_bytes(flush_bytes_of(1, config.flush_bytes_per_commit));
  rotate_if_full(config);
  return BranchRowAppendOutcome{
      branch_id, row.commit_version, row.timestamp, active_.len(), active_.approximate_size_bytes(), row.is_tombstone};
}

}  // namespace morvex::storage::branch
