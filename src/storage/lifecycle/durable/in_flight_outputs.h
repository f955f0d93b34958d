// The in-flight registry: the object names that off-lock maintenance phases
// are handling right now, each with a reservation count, so that those
// phases see one another without the runtime lock. The durable runtime keeps
// two: the outputs that flush and rewrite builds are writing (which the
// table-object sweep must treat as reachable), and the objects a running
// sweep has claimed (which an install must not adopt). A build reserves names
// through an InFlightOutputsGuard whose end releases them again.
//
// InFlightTableOutputs is a cheap handle; copies share one map, guarded by its
// own mutex held only for one update or one copy. A guard's name list has its
// own mutex, never held together with the registry's. Any thread may reserve,
// snapshot or drop a guard.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "storage/object.h"

namespace morvex::storage::lifecycle::durable {

class InFlightTableOutputs {
 public:
  // An empty registry.
  InFlightTableOutputs();

  // The names currently held, in name order.
  std::vector<ObjectName> snapshot() const;
  // The reservation count of a name; 0 when it is not held.
  uint64_t count(const ObjectName& name) const;

 private:
  friend class InFlightOutputsGuard;
  struct State {
    mutable std::mutex mutex;
    std::map<ObjectName, uint64_t> counts;  // every count positive
  };
  void add(const ObjectName& name) const;
  void release(const ObjectName& name) const;

  std::shared_ptr<State> state_;
};

// One reservation scope over a registry. Usually held through a shared_ptr
// so that it lasts until both a build and its publish step have let go.
class InFlightOutputsGuard {
 public:
  explicit InFlightOutputsGuard(InFlightTableOutputs registry) : registry_(std::move(registry)) {}
  InFlightOutputsGuard(const InFlightOutputsGuard&) = delete;
  InFlightOutputsGuard& operator=(const InFlightOutputsGuard&) = delete;
  // Takes one count off the registry for every name this guard reserved.
  ~InFlightOutputsGuard();

  // Adds one to the name's count in the registry, then remembers it. Never refuses.
  void reserve(ObjectName name);
  // The names reserved so far, in reservation order, repeats kept.
  std::vector<ObjectName> reserved() const;
  const InFlightTableOutputs& registry() const { return registry_; }

 private:
  InFlightTableOutputs registry_;
  mutable std::mutex mutex_;
  std::vector<ObjectName> names_;
};

}  // namespace morvex::storage::lifecycle::durable
