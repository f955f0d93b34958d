// Leveled compaction scores and level targets. Level targets grow tenfold
// per level below level 1, sized from the largest nonzero level so that the
// deepest levels hold most of the data; level 0 is scored by its table count
// alone, since every read has to visit each of its tables.
#include "storage/lifecycle/rewrite/compaction_scoring.h"

#include <algorithm>
#include <array>
#include <limits>
#include <tuple>

#include "core/saturating.h"

namespace morvex::storage::lifecycle {

namespace {

using Severity = LifecycleStoragePressureSeverity;
using Reason = LifecycleStoragePressureReason;
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

uint64_t saturating_pow10(uint64_t exponent) {
  uint64_t out = 1;
  for (uint64_t i = 0; i < exponent && out != kMax; ++i) out = core::saturating_mul(out, 10);
  return out;
}

// Severity is compared first, then score, table count and bytes, so a score matters only between
// equal severities. The level is left out; callers replace their choice only on a strictly greater
// rank, which settles full ties.
auto rank(const LifecycleCompactionScore& s) { return std::tuple(s.severity, s.score, s.table_count, s.level_bytes); }
auto rank(const LifecycleTableRewriteScore& s) { return std::tuple(s.severity, s.score, s.table_count, s.bytes); }

// Two or three layers give Background, 4 to 15 Urgent, and 16 or more BlockMutatingAdmission.
// Fresh scores and queued task keys both use this function, so equal layer counts get equal
// severities.
Severity materialization_severity(uint64_t layers) {
  if (layers < 4) return Severity::Background;
  if (layers < 16) return Severity::Urgent;
  return Severity::BlockMutatingAdmission;
}

uint64_t layer_bytes(const branch::BranchInheritedLayer& layer) {
  uint64_t bytes = 0;
  for (const auto& level : layer.owned_levels()) {
    for (const auto& table : level) bytes = core::saturating_add(bytes, table.facts().byte_count());
  }
  return bytes;
}

// At 250 points per table, the minimum of four tables scores 1000, the same as a nonzero level
// that has just reached its byte target. 20 tables score 5000 and turn Urgent; 36 score 9000 and
// turn BlockMutatingAdmission. table_index and target_bytes keep their empty defaults.
std::optional<LifecycleCompactionScore> level_zero_score(const branch::BranchLocalState& state) {
  const auto& levels = state.levels();
  if (levels.empty() || levels[0].size() < 4) return std::nullopt;
  const uint64_t t = levels[0].size();
  LifecycleCompactionScore score;
  score.score = core::saturating_mul(t, 250);
  score.table_count = t;
  score.level_bytes = state.own_tables().level_bytes().empty() ? 0 : state.own_tables().level_bytes()[0];
  score.severity = t < 20 ? Severity::Background : (t < 36 ? Severity::Urgent : Severity::BlockMutatingAdmission);
  score.reason = Reason::LevelZeroTableBacklog;
  score.level = 0;
  return score;
}

// Every candidate of the branch in level order: level zero, then the nonzero levels.
std::vector<LifecycleCompactionScore> compaction_candidates(const branch::BranchLocalState& state) {
  std::vector<LifecycleCompactionScore> out;
  if (auto zero = level_zero_score(state)) out.push_back(*zero);
  const auto targets = nonzero_level_targets_from_level_bytes(state.own_tables().level_bytes());
  const auto& levels = state.levels();
  for (size_t level = 1; level < levels.size() && level < targets.size(); ++level) {
    if (auto score = nonzero_compaction_score_for_branch(state, level, levels[level].size(), targets[level])) {
      out.push_back(*score);
    }
  }
  return out;
}

bool is_branch_task(const MaintenanceTaskRequest& task, const branch::BranchLocalState& state,
                    MaintenanceTaskKind kind, MaintenanceTaskScope::Tag tag) {
  return task.kind == kind && task.scope.tag == tag && task.scope.branch_id == state.branch_id();
}

std::string_view severity_text(Severity s) { return variant_name(s); }

}  // namespace

// Only the level is swapped between the two tuples: with all else equal, level 1 against level 3
// compares 3 with 1 and comes out greater. True ranks above false, so a compaction beats a
// materialization that ties on the four fields before is_compaction.
std::strong_ordering LifecycleTableRewriteScoreKey::operator<=>(const LifecycleTableRewriteScoreKey& other) const {
  // The lower level wins: compare the other's level against this one's.
  return std::tuple(severity, score, table_count, bytes, is_compaction, other.level) <=>
         std::tuple(other.severity, other.score, other.table_count, other.bytes, other.is_compaction, level);
}

std::string debug_string(const LifecycleCompactionScore& s) {
  auto opt = [](const auto& v) { return v ? "Some(" + std::to_string(*v) + ")" : std::string("None"); };
  return "LifecycleCompactionScore { table_index: " + opt(s.table_index) + ", target_bytes: " + opt(s.target_bytes) +
         ", score: " + std::to_string(s.score) + ", table_count: " + std::to_string(s.table_count) +
         ", level_bytes: " + std::to_string(s.level_bytes) + ", severity: " + std::string(severity_text(s.severity)) +
         ", reason: " + std::string(variant_name(s.reason)) + ", level: " + std::to_string(s.level) + " }";
}

std::string debug_string(const LifecycleTableRewriteScore& s) {
  std::string head = s.is_compaction()
                         ? "Compaction { level: " + std::to_string(std::get<LifecycleTableRewriteScore::Compaction>(s.target).level)
                         : "Materialization { layer_index: " +
                               std::to_string(std::get<LifecycleTableRewriteScore::Materialization>(s.target).layer_index);
  return head + ", score: " + std::to_string(s.score) + ", table_count: " + std::to_string(s.table_count) +
         ", bytes: " + std::to_string(s.bytes) + ", severity: " + std::string(severity_text(s.severity)) +
         ", reason: " + std::string(variant_name(s.reason)) + " }";
}

std::string debug_string(const LifecycleTableRewriteScoreKey& k) {
  return "LifecycleTableRewriteScoreKey { severity: " + std::string(severity_text(k.severity)) +
         ", score: " + std::to_string(k.score) + ", table_count: " + std::to_string(k.table_count) +
         ", bytes: " + std::to_string(k.bytes) + ", is_compaction: " + (k.is_compaction ? "true" : "false") +
         ", level: " + std::to_string(k.level) + " }";
}

// Finds the fullest nonzero level, divides its bytes by ten for each step up to level 1, and grows
// targets downward from that base. With two or more entries, every nonzero level gets at least the
// floor, so scoring against these targets never divides by zero.
std::vector<uint64_t> nonzero_level_targets_from_level_bytes(std::span<const uint64_t> level_bytes) {
  const size_t n = level_bytes.size();
  std::vector<uint64_t> targets(std::max<size_t>(n, 1), 0);
  if (n < 2) return targets;
  uint64_t largest = 0;
  size_t largest_level = 0;
  for (size_t level = 1; level < n; ++level) {
    // Strictly greater keeps the shallowest of equally full levels and leaves largest_level at 0
    // when every nonzero level is empty.
    if (level_bytes[level] > largest) {
      largest = level_bytes[level];
      largest_level = level;
    }
  }
  auto grow_from = [&](size_t first) {
    for (size_t level = first + 1; level < n; ++level) targets[level] = core::saturating_mul(targets[level - 1], 10);
  };
  if (largest_level == 0) {
    targets[1] = kLevelTargetFloorBytes;
    grow_from(1);
    return targets;
  }
  // For 3,000,000,000 bytes at level 3 the divisor is 100 and the base 30,000,000, which gives
  // levels 1 to 3 targets of 30, 300 and 3000 million bytes.
  const uint64_t base = largest / saturating_pow10(largest_level - 1);
  if (largest_level == 1 || base >= kLevelTargetFloorBytes) {
    // The ceiling holds level 1's target down however full the deeper levels are: 100 GiB at level
    // 2 gives a base of 10 GiB, clamped to 256 MiB, so level 2's target is 2.5 GiB.
    targets[1] = std::clamp(base, kLevelTargetFloorBytes, kLevelTargetCeilingBytes);
    grow_from(1);
    return targets;
  }
  // The base is below the floor here, so the tenfold series starts at level k + 1 instead of level
  // 1. The search takes the first candidate whose product, multiplied by ten once more, passes the
  // floor; if there is none, k stays just above the largest level. For 524,288,000 bytes at level
  // 4 the base is 524,288, candidate 1 qualifies and k is 1.
  size_t k = largest_level - 1;
  for (size_t candidate = 1; candidate < largest_level - 1; ++candidate) {
    if (core::saturating_mul(base, saturating_pow10(candidate - 1)) > 104'857) {
      k = candidate;
      break;
    }
  }
  // In that example level 1 gets the ceiling, and levels 2 to 4 get 5,242,880, 52,428,800 and
  // 524,288,000, the last matching what level 4 holds.
  for (size_t level = 1; level <= k && level < n; ++level) targets[level] = kLevelTargetCeilingBytes;
  if (k + 1 < n) {
    // The floor matters when the search found no candidate: 500,000 bytes at level 3 give a base
    // of 5000, k stays 2, and level 3 gets 1,048,576.
    targets[k + 1] = std::max(core::saturating_mul(base, saturating_pow10(k)), kLevelTargetFloorBytes);
    grow_from(k + 1);
  }
  return targets;
}

std::optional<LifecycleCompactionScore> nonzero_compaction_score_for_branch(const branch::BranchLocalState& state,
                                                                            size_t level, uint64_t table_count,
                                                                            uint64_t target_bytes) {
  const size_t level_count = state.levels().size();
  // The targets list has one entry per level (at least one); only its length
  // matters here, so it is not rebuilt for every level scored.
  const size_t target_count = std::max<size_t>(state.own_tables().level_bytes().size(), 1);
  // Rejects level zero, levels outside the lists, and the final level, which has no deeper level
  // to compact into. The 255 limit keeps the later cast to uint8_t from cutting off the level
  // number.
  if (level < 1 || level >= level_count || level + 1 == state.config().max_level_count || level > 255 ||
      level >= target_count) {
    return std::nullopt;
  }
  const uint64_t bytes = level < state.own_tables().level_bytes().size() ? state.own_tables().level_bytes()[level] : 0;
  if (table_count <= 3 && bytes < target_bytes) return std::nullopt;
  LifecycleCompactionScore score;
  score.table_index = selected_nonzero_compaction_table_index_for_branch(state, level);
  score.target_bytes = target_bytes;
  // A level qualifies with four tables or with its target reached, and both measures give 1000 at
  // that point; the larger one counts. Five tables with 30 MiB against a 10 MiB target score 3000
  // from bytes, over 1250 from tables. A zero target takes the maximum because it cannot be a
  // divisor.
  score.score = target_bytes == 0 ? kMax
                                  : std::max(core::saturating_mul(bytes, 1000) / target_bytes,
                                             core::saturating_mul(table_count, 250));
  score.table_count = table_count;
  score.level_bytes = bytes;
  // Eight tables or twice the target make the level Urgent. Among compactions, only level zero can
  // reach BlockMutatingAdmission.
  score.severity =
      table_count <= 7 && bytes < core::saturating_mul(target_bytes, 2) ? Severity::Background : Severity::Urgent;
  score.reason = Reason::NonZeroLevelTableBacklog;
  score.level = static_cast<uint8_t>(level);
  return score;
}

// Candidates arrive in level order and only a strictly greater rank replaces the best so far, so a
// full tie stays with the lowest level.
std::optional<LifecycleCompactionScore> selected_compaction_score(const branch::BranchLocalState& state) {
  std::optional<LifecycleCompactionScore> best;
  for (const auto& candidate : compaction_candidates(state)) {
    if (!best || rank(candidate) > rank(*best)) best = candidate;
  }
  return best;
}

std::optional<LifecycleCompactionScore> selected_compaction_score_for_task(const branch::BranchLocalState& state,
                                                                           const MaintenanceTaskRequest& task) {
  if (!is_branch_task(task, state, MaintenanceTaskKind::Compaction, MaintenanceTaskScope::Tag::TableLevel)) {
    return std::nullopt;
  }
  const size_t level = task.scope.level;
  // The score returned here can name a nonzero level, so the level to act on must be read from the
  // score, not from the task.
  if (level == 0) return selected_compaction_score(state);
  const auto targets = nonzero_level_targets_from_level_bytes(state.own_tables().level_bytes());
  // These checks come before the call because its arguments already index levels and targets,
  // ahead of the callee's own range checks.
  if (level >= state.levels().size() || level + 1 == state.config().max_level_count || level >= targets.size()) {
    return std::nullopt;
  }
  return nonzero_compaction_score_for_branch(state, level, state.levels()[level].size(), targets[level]);
}

std::optional<size_t> selected_nonzero_compaction_table_index_for_branch(const branch::BranchLocalState& state,
                                                                         size_t level) {
  const auto& levels = state.levels();
  if (level >= levels.size() || levels[level].empty()) return std::nullopt;
  const auto& pointers = state.own_tables().compact_pointers();
  if (level >= pointers.size() || !pointers[level].has_value() || pointers[level]->bytes().empty()) return 0;
  const auto& tables = levels[level];
  // Taking the first match relies on the tables being in key order. With last keys f, m and t, a
  // pointer at m selects index 2, since the comparison is strict; a pointer at t matches nothing
  // and the choice wraps to 0.
  for (size_t i = 0; i < tables.size(); ++i) {
    if (tables[i].last_physical_key() > *pointers[level]) return i;
  }
  return 0;
}

std::optional<LifecycleTableRewriteScore> materialization_score(
    const std::vector<branch::BranchInheritedLayer>& layers) {
  if (layers.size() < 2) return std::nullopt;
  size_t chosen = 0;
  uint64_t chosen_tables = 0;
  uint64_t chosen_bytes = 0;
  // The layer with the most tables wins, then the one with the most bytes; a tie keeps the lower
  // index. This choice sets only the target and the bytes, while score and severity depend on the
  // number of layers.
  for (size_t i = 0; i < layers.size(); ++i) {
    const uint64_t tables = branch::level_table_count(layers[i].owned_levels());
    const uint64_t bytes = layer_bytes(layers[i]);
    if (i == 0 || std::tie(tables, bytes) > std::tie(chosen_tables, chosen_bytes)) {
      chosen = i;
      chosen_tables = tables;
      chosen_bytes = bytes;
    }
  }
  const uint64_t m = layers.size();
  LifecycleTableRewriteScore score;
  score.target = LifecycleTableRewriteScore::Materialization{chosen};
  score.score = core::saturating_mul(m, 1000);
  // Here table_count holds the number of layers, not the chosen layer's tables. The key of a
  // materialization task fills the field the same way.
  score.table_count = m;
  score.bytes = chosen_bytes;
  score.severity = materialization_severity(m);
  score.reason = Reason::InheritedLayerBacklog;
  return score;
}

std::optional<LifecycleTableRewriteScore> selected_table_rewrite_score(const branch::BranchLocalState& state) {
  // The score depends on the shape alone, which changes only when tables are
  // installed, moved or dropped, while every commit asks for it. Each thread
  // keeps the last few answers under the shape stamps they were computed
  // for; a stamp is never reused, so a hit is the fresh answer.
  struct Remembered {
    uint64_t levels_stamp = 0;  // 0: empty slot (stamps start at 1)
    uint64_t inherited_stamp = 0;
    uint64_t max_level_count = 0;
    std::optional<LifecycleTableRewriteScore> score;
  };
  constexpr size_t kRemembered = 4;
  thread_local std::array<Remembered, kRemembered> remembered;
  thread_local size_t next_slot = 0;
  const uint64_t levels_stamp = state.own_tables().shape_stamp();
  const uint64_t inherited_stamp = state.inherited_layers().shape_stamp();
  // The level cap is part of the lookup because it decides which level is final and gets no score,
  // so states with different caps must not share an answer.
  const uint64_t max_level_count = state.config().max_level_count;
  for (const Remembered& slot : remembered) {
    if (slot.levels_stamp == levels_stamp && slot.inherited_stamp == inherited_stamp &&
        slot.max_level_count == max_level_count) {
      return slot.score;
    }
  }
  // Slots are filled in turn, so the oldest entry is overwritten. An empty answer is remembered
  // too and counts as a hit. The stored score carries no table index, so a moved compact pointer
  // does not make it stale.
  Remembered& slot = remembered[next_slot];
  next_slot = (next_slot + 1) % kRemembered;
  slot = Remembered{levels_stamp, inherited_stamp, max_level_count, fresh_table_rewrite_score(state)};
  return slot.score;
}

std::optional<LifecycleTableRewriteScore> fresh_table_rewrite_score(const branch::BranchLocalState& state) {
  std::optional<LifecycleTableRewriteScore> compaction;
  if (auto best = selected_compaction_score(state)) {
    compaction = LifecycleTableRewriteScore{LifecycleTableRewriteScore::Compaction{best->level}, best->score,
                                            best->table_count, best->level_bytes, best->severity, best->reason};
  }
  auto materialization = materialization_score(state.inherited());
  if (!compaction) return materialization;
  if (!materialization) return compaction;
  // Two layers and eight level-zero tables are both Background with 2000 points; the table count
  // of 8 against the layer count of 2 then decides for the compaction.
  return rank(*materialization) > rank(*compaction) ? materialization : compaction;
}

std::optional<LifecycleTableRewriteScoreKey> table_rewrite_score_key_for_task_with_budget(
    const branch::BranchLocalState& state, const MaintenanceTaskRequest& task, const StorageRuntimeBudget&) {
  if (is_branch_task(task, state, MaintenanceTaskKind::Compaction, MaintenanceTaskScope::Tag::TableLevel)) {
    const auto score = selected_compaction_score_for_task(state, task);
    if (!score) return std::nullopt;
    return LifecycleTableRewriteScoreKey{score->severity, score->score, score->table_count, score->level_bytes, true,
                                         score->level};
  }
  if (is_branch_task(task, state, MaintenanceTaskKind::Materialization, MaintenanceTaskScope::Tag::InheritedLayer)) {
    const auto& layers = state.inherited();
    if (layers.size() < 2 || task.scope.layer_index >= layers.size()) return std::nullopt;
    const uint64_t m = layers.size();
    // The bytes are those of the task's own layer, not of the one materialization_score would
    // choose. Severity and score come from the layer count, so tasks for different layers of one
    // branch differ only in bytes.
    return LifecycleTableRewriteScoreKey{materialization_severity(m),
                                         core::saturating_mul(m, 1000),
                                         m,
                                         layer_bytes(layers[task.scope.layer_index]),
                                         false,
                                         255};
  }
  return std::nullopt;
}

std::vector<MaintenanceTaskRequest> eligible_compaction_tasks(const branch::BranchLocalState& state,
                                                              const StorageRuntimeBudget&, uint8_t memory_level) {
  const bool only_urgent = memory_level >= 2;
  std::vector<MaintenanceTaskRequest> tasks;
  // Every qualifying level yields its own task here, unlike in selected_compaction_score, while at
  // most one materialization is added after them.
  for (const auto& candidate : compaction_candidates(state)) {
    if (only_urgent && candidate.severity == Severity::Background) continue;
    tasks.push_back(MaintenanceTaskRequest::compaction(state.branch_id(), candidate.level));
  }
  if (auto score = materialization_score(state.inherited())) {
    if (!only_urgent || score->severity != Severity::Background) {
      tasks.push_back(MaintenanceTaskRequest::materialization_layer(
          state.branch_id(), std::get<LifecycleTableRewriteScore::Materialization>(score->target).layer_index));
    }
  }
  return tasks;
}

std::optional<std::pair<size_t, size_t>> selected_bottommost_compaction_run_with_target(
    std::span<const branch::BranchOwnedTable> final_level, uint64_t target_output_bytes) {
  const size_t n = final_level.size();
  if (n < 2 || target_output_bytes == 0) return std::nullopt;
  struct Window {
    size_t start;
    size_t width;
    uint64_t saved;
    uint64_t bytes;
    uint64_t rows;
  };
  std::optional<Window> best;
  // Each run's output count is estimated from its total bytes. With a target of 100 and tables of
  // 30, 40, 50 and 90 bytes, several runs save one table; the run of all four wins the tie with
  // 210 bytes, which need 3 outputs.
  for (size_t width = 2; width <= std::min<size_t>(n, 4); ++width) {
    for (size_t start = 0; start + width <= n; ++start) {
      uint64_t bytes = 0;
      uint64_t rows = 0;
      for (size_t i = start; i < start + width; ++i) {
        bytes = core::saturating_add(bytes, final_level[i].facts().byte_count());
        rows = core::saturating_add(rows, final_level[i].row_count());
      }
      if (bytes == 0) continue;
      // Testing the remainder separately rounds up without the overflow that adding target - 1 to
      // a saturated sum would cause.
      const uint64_t outputs = std::max<uint64_t>(1, bytes / target_output_bytes + (bytes % target_output_bytes != 0));
      // A run that writes as many tables as it reads gains nothing, and skipping it keeps width -
      // outputs from wrapping below zero.
      if (outputs >= width) continue;
      const Window window{start, width, width - outputs, bytes, rows};
      const auto key = [](const Window& w) { return std::tuple(w.saved, w.bytes, w.rows, w.width); };
      if (!best || key(window) > key(*best) || (key(window) == key(*best) && window.start < best->start)) {
        best = window;
      }
    }
  }
  if (!best) return std::nullopt;
  return std::pair{best->start, best->width};
}

// Fills the same fields as table_rewrite_score_key_for_task_with_budget, so a fresh score can be
// ordered against queued tasks.
LifecycleTableRewriteScoreKey score_key(const LifecycleTableRewriteScore& score) {
  const bool compaction = score.is_compaction();
  return LifecycleTableRewriteScoreKey{
      .severity = score.severity,
      .score = score.score,
      .table_count = score.table_count,
      .bytes = score.bytes,
      .is_compaction = compaction,
      .level = compaction ? std::get<LifecycleTableRewriteScore::Compaction>(score.target).level : uint8_t{255},
  };
}

// The request is given only the branch and the level or layer index; the task's key is worked out
// again from the branch state.
MaintenanceTaskRequest rewrite_task_request(const core::BranchId& branch_id, const LifecycleTableRewriteScore& score) {
  if (const auto* layer = std::get_if<LifecycleTableRewriteScore::Materialization>(&score.target)) {
    return MaintenanceTaskRequest::materialization_layer(branch_id, layer->layer_index);
  }
  return MaintenanceTaskRequest::compaction(branch_id,
                                            std::get<LifecycleTableRewriteScore::Compaction>(score.target).level);
}

}  // namespace morvex::storage::lifecycle
