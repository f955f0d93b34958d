// BranchTableDescriptor: what a branch knows of one immutable table it reads
// (its identity, its runtime facts and the level it sits at), checked to be
// about one table. Owned tables keep one; manifests and maintenance plans are
// written from them.
#pragma once

#include <string>

#include "core/result.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_runtime_config.h"
#include "storage/table/table_facts.h"

namespace morvex::storage::branch {

class BranchTableDescriptor {
 public:
  // InvalidBranchState when the facts name another identity.
  static Result<BranchTableDescriptor, BranchRuntimeError> create(std::string identity,
                                                                  table::TableRuntimeFacts facts, BranchLevel level);

  const std::string& identity() const { return identity_; }
  const table::TableRuntimeFacts& facts() const { return facts_; }
  BranchLevel level() const { return level_; }
  bool operator==(const BranchTableDescriptor&) const = default;

 private:
  BranchTableDescriptor(std::string identity, table::TableRuntimeFacts facts, BranchLevel level)
      : identity_(std::move(identity)), facts_(std::move(facts)), level_(level) {}
  std::string identity_;
  table::TableRuntimeFacts facts_;
  BranchLevel level_;
};

std::string debug_string(const BranchTableDescriptor& descriptor);

}  // namespace morvex::storage::branch
