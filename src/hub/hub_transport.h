// The blocking hub operations a dataset clone runs on. The clone is written
// once against this interface; `ClientTransport` is the implementation over
// the hub client, and tests may drive the clone through their own. Every
// operation blocks until it is done and reports a failure as a CloneError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "hub/clone_error.h"
#include "hub/protocol/branch_name.h"
#include "hub/protocol/dataset_name.h"
#include "hub/protocol/hash.h"
#include "hub/protocol/manifest.h"

namespace morvex::hub {

class HubTransport {
 public:
  virtual ~HubTransport() = default;
  // The object's whole body as the hub served it (resumed and retried
  // inside), at most `size_bytes`, the size its manifest declares: a longer
  // body is refused as it arrives. Otherwise unverified: the import checks
  // hash and size.
  virtual Result<std::vector<uint8_t>, CloneError> get_object(const protocol::Hash& hash,
                                                              uint64_t size_bytes) const = 0;
  // The manifest hash the branch points to.
  virtual Result<protocol::Hash, CloneError> resolve_ref(const protocol::DatasetName& dataset,
                                                         const protocol::name::BranchName& branch) const = 0;
  // A manifest whose bytes hashed to `hash` before they were parsed.
  virtual Result<protocol::Manifest, CloneError> get_manifest(const protocol::Hash& hash) const = 0;
  virtual Result<protocol::name::BranchName, CloneError> default_branch(const protocol::DatasetName& dataset) const = 0;
  // The hub's base URL without user information and trailing `/`.
  virtual std::string hub_url() const = 0;
};

}  // namespace morvex::hub
