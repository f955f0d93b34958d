// CommitVisibilityFacts: how far one commit got (allocated, durable, applied,
// visible, in the timeline), with the ordering rules every builder checks;
// CommitVisiblePublisher, the interface through which executors make a
// version visible; and VisibleVersionTracker, the runtime's implementation,
// which only moves forward.
#pragma once

#include <optional>
#include <string>

#include "core/version.h"
#include "storage/commit/commit_error.h"

namespace morvex::storage::commit {

struct CommitVisibilityFacts {
  std::optional<core::CommitVersion> allocated;
  std::optional<core::CommitVersion> durable;   // the WAL holds it durably
  std::optional<core::CommitVersion> applied;   // rows are in the branch state
  std::optional<core::CommitVersion> visible;   // readers see it
  std::optional<core::CommitVersion> timeline;  // the branch's commit timeline holds it

  // visible <= timeline <= applied <= allocated and durable <= allocated.
  CommitResult<void> validate() const;

  bool operator==(const CommitVisibilityFacts&) const = default;
};

std::string debug_string(const CommitVisibilityFacts& facts);

struct VisiblePublication {
  bool advanced = false;          // false: the version was already visible
  core::CommitVersion previous;   // the version visible before
  core::CommitVersion visible;    // the version visible now

  bool operator==(const VisiblePublication&) const = default;
};

// Used by the executors under the runtime lock.
class CommitVisiblePublisher {
 public:
  virtual ~CommitVisiblePublisher() = default;
  virtual CommitResult<VisiblePublication> publish_from_facts(const CommitVisibilityFacts& facts) = 0;
};

// Owned by the runtime and changed only under its lock, by publish_from_facts.
class VisibleVersionTracker final : public CommitVisiblePublisher {
 public:
  VisibleVersionTracker() = default;
  explicit VisibleVersionTracker(core::CommitVersion visible) : visible_(visible) {}

  CommitResult<VisiblePublication> publish_from_facts(const CommitVisibilityFacts& facts) override;
  core::CommitVersion visible() const { return visible_; }

 private:
  core::CommitVersion visible_;
};

}  // namespace morvex::storage::commit
