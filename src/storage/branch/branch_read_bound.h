// The vocabulary every read of a branch view shares: BranchReadBound, which
// versions a read may see; BranchRowSource, where a row was read (its order is
// the precedence between rows of equal commit version); BranchVisibleRow, a
// point read's answer.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "core/branch.h"
#include "core/time.h"
#include "core/version.h"
#include "storage/row.h"

namespace morvex::storage::branch {

// Latest: every version. AtVersion(v): commit version at most v.
// AtTimestamp(t): commit timestamp at most t, and a non-tombstone row whose
// expiry is nonzero and at most t counts as absent.
class BranchReadBound {
 public:
  enum class Kind : uint8_t { Latest, AtVersion, AtTimestamp };

  static BranchReadBound latest() { return BranchReadBound(Kind::Latest, 0); }
  static BranchReadBound at_version(core::CommitVersion version) {
    return BranchReadBound(Kind::AtVersion, version.get());
  }
  static BranchReadBound at_timestamp(core::Timestamp timestamp) {
    return BranchReadBound(Kind::AtTimestamp, timestamp.get());
  }

  Kind kind() const { return kind_; }
  // The cap of AtVersion; none otherwise.
  std::optional<core::CommitVersion> version_cap() const {
    return kind_ == Kind::AtVersion ? std::optional(core::CommitVersion(value_)) : std::nullopt;
  }
  // The cap of AtTimestamp; none otherwise.
  std::optional<core::Timestamp> timestamp_cap() const {
    return kind_ == Kind::AtTimestamp ? std::optional(core::Timestamp(value_)) : std::nullopt;
  }
  bool operator==(const BranchReadBound&) const = default;

 private:
  BranchReadBound(Kind kind, uint64_t value) : kind_(kind), value_(value) {}
  Kind kind_;
  uint64_t value_;
};

std::string debug_string(const BranchReadBound& bound);

// Declared in precedence order: between rows of one key with equal commit
// versions the smaller source wins (operator<=> orders by that precedence).
class BranchRowSource {
 public:
  enum class Kind : uint8_t { ActiveMemtable, FrozenMemtable, OwnTable, InheritedLayer };

  static BranchRowSource active_memtable() { return BranchRowSource(Kind::ActiveMemtable, 0, 0, {}); }
  static BranchRowSource frozen_memtable(uint64_t index) {
    return BranchRowSource(Kind::FrozenMemtable, 0, index, {});
  }
  static BranchRowSource own_table(uint8_t level, uint64_t index) {
    return BranchRowSource(Kind::OwnTable, level, index, {});
  }
  static BranchRowSource inherited_layer(uint64_t layer_index, core::BranchId source_branch_id) {
    return BranchRowSource(Kind::InheritedLayer, 0, layer_index, source_branch_id);
  }

  Kind kind() const { return kind_; }
  // OwnTable: the level number; 0 otherwise.
  uint8_t level() const { return level_; }
  // FrozenMemtable and OwnTable: the position; InheritedLayer: the layer index.
  uint64_t index() const { return index_; }
  uint64_t layer_index() const { return index_; }
  // InheritedLayer: the source branch; zero id otherwise.
  const core::BranchId& source_branch_id() const { return source_branch_id_; }

  // Kind first, then level, index, source branch bytes: exactly the precedence rule.
  auto operator<=>(const BranchRowSource&) const = default;

 private:
  BranchRowSource(Kind kind, uint8_t level, uint64_t index, core::BranchId source)
      : kind_(kind), level_(level), index_(index), source_branch_id_(source) {}
  Kind kind_;
  uint8_t level_;
  uint64_t index_;
  core::BranchId source_branch_id_;
};

std::string_view name(BranchRowSource::Kind kind);
std::string debug_string(const BranchRowSource& source);

// A point read's answer: the row, whose physical key always carries the
// reading view's branch id, and where it was read.
struct BranchVisibleRow {
  StorageRow row;
  BranchRowSource source;
  bool operator==(const BranchVisibleRow&) const = default;
};

}  // namespace morvex::storage::branch
