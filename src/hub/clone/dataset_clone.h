// Cloning a published dataset into a new local durable database: choose the
// branch (the dataset's default when none is asked for), resolve it to a
// manifest, check this engine meets the manifest's requirement, download
// every object one after another (the transport resumes and retries), import
// the bundle (which verifies each body before use) and record the origin.
// Every step blocks the caller's thread; each report reaches the callback on
// it, in order: Resolved, ManifestFetched, ObjectFetched 1 to n, Importing,
// Done. All bodies stay in memory until the import has run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <variant>

#include "core/result.h"
#include "hub/clone_error.h"
#include "hub/hub_transport.h"
#include "hub/protocol/branch_name.h"
#include "hub/protocol/dataset_name.h"
#include "hub/protocol/hash.h"

namespace morvex::hub::clone {

struct CloneRequest {
  protocol::DatasetName dataset;
  std::filesystem::path dest;
  std::optional<protocol::name::BranchName> branch;  // absent: the dataset's default
};

struct Resolved {
  protocol::name::BranchName branch;
  protocol::Hash manifest_hash;
  bool operator==(const Resolved&) const = default;
};
struct ManifestFetched {
  uint64_t object_count = 0;  // as the manifest states them
  uint64_t total_bytes = 0;
  bool operator==(const ManifestFetched&) const = default;
};
struct ObjectFetched {
  uint64_t index = 0;  // from 1
  uint64_t object_count = 0;
  uint64_t bytes = 0;
  bool operator==(const ObjectFetched&) const = default;
};
struct Importing {
  bool operator==(const Importing&) const = default;
};
struct Done {
  bool operator==(const Done&) const = default;
};
using CloneProgress = std::variant<Resolved, ManifestFetched, ObjectFetched, Importing, Done>;

struct CloneOutcome {
  protocol::name::BranchName branch;
  protocol::Hash manifest_hash;
  uint64_t object_count = 0;  // entries of the manifest's object list
  uint64_t total_bytes = 0;   // the manifest's declared total size
};

using CloneProgressCallback = std::function<void(CloneProgress)>;

Result<CloneOutcome, CloneError> clone_dataset(const HubTransport& transport, const CloneRequest& request,
                                               const CloneProgressCallback& progress);

}  // namespace morvex::hub::clone
