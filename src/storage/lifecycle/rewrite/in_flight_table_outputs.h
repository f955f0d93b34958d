// InFlightTableOutputs and InFlightOutputsGuard: the registries of table
// object names that the table-object sweep must treat specially while work
// off the runtime lock is under way. The durable runtime keeps two: the
// outputs being built (reachable for the sweep, so a fresh object is never
// quarantined before it is installed), and the objects a running sweep has
// claimed (so an install can see that one of its outputs is about to go).
//
// A name is counted, not just present: two builds may reserve the same name
// (a retried build adopting its own earlier object) and the name must stay
// registered until both let go.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "storage/object.h"

namespace morvex::storage::lifecycle {

// Shared between the runtime, its build threads and the sweep (hold it
// through std::shared_ptr); any thread may call it. `mutex_` guards `counts_`.
class InFlightTableOutputs {
 public:
  // The names registered now, in name order.
  std::vector<ObjectName> snapshot() const;
  // How many reservations hold `name` (0 when it is not registered).
  uint64_t count(const ObjectName& name) const;
  bool empty() const;

  // One more reservation of `name` (inserted with count 1).
  void add(const ObjectName& name);
  // One reservation less; the name goes when its count reaches 0. A name
  // that is not registered is left alone.
  void remove_one(const ObjectName& name);

 private:
  mutable std::mutex mutex_;
  std::map<ObjectName, uint64_t> counts_;
};

// The reservations of one build over one registry. Shared by the threads of
// the build (its subcompactions reserve through it concurrently); `mutex_`
// guards `names_`. Destroying it takes one count off each name it reserved.
class InFlightOutputsGuard {
 public:
  explicit InFlightOutputsGuard(std::shared_ptr<InFlightTableOutputs> registry);
  ~InFlightOutputsGuard();
  InFlightOutputsGuard(const InFlightOutputsGuard&) = delete;
  InFlightOutputsGuard& operator=(const InFlightOutputsGuard&) = delete;

  // Registers `name` once more and remembers it for the release.
  void reserve(const ObjectName& name);
  // The names reserved so far, in reservation order.
  std::vector<ObjectName> reserved() const;
  const std::shared_ptr<InFlightTableOutputs>& registry() const { return registry_; }

 private:
  std::shared_ptr<InFlightTableOutputs> registry_;
  mutable std::mutex mutex_;
  std::vector<ObjectName> names_;
};

}  // namespace morvex::storage::lifecycle
