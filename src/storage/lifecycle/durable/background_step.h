// DurableBackgroundMaintenanceStep: what one background maintenance turn
// hands from its selection under the runtime lock to the work it does without
// the lock. A turn locks, asks the selectors in their fixed order for a step,
// unlocks, does the step's slow part, then locks again to finish it:
//
//   kind                    made by                        off the lock, then under it
//   Completed               any selector deciding a task   nothing: the task is finished
//   Build                   flush, checkpoint, WAL          DurableBackgroundMaintenanceBuild::build,
//                           truncation, table rewrite       then the publish phases
//   FlushWatermarkCoverage  flush-watermark selector        compute the coverage proof, then apply it
//   Sweep                   table-object sweep selector     stage the sweep, then finish it
//   Purge                   quarantine purge selector       purge, then finish it
//   Preheat                 cache preheat selector          stage a preheat chunk, then finish it
//
// Every kind owns one separately allocated payload, so a step is one pointer
// to move out of the lock. The payload types of the four staged kinds belong
// to the files of their selectors; here they are only declared, and their
// payload boxes carry their own deleter so that a step can be moved and
// destroyed where the payload type is not visible. The absence of a step is
// `std::optional<DurableBackgroundMaintenanceStep>` holding nothing.
//
// A step belongs to one thread at a time: made under the runtime lock, moved
// to the worker, consumed there and under the lock again. It holds no
// reference into the runtime.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"

namespace morvex::storage::lifecycle::durable {

class DurableBackgroundMaintenanceBuild;  // background_build.h
// The payloads of the staged kinds, each defined by its selector's file.
struct FlushWatermarkCoverageInputs;  // flush-watermark coverage
struct SweepStageInputs;              // table-object sweep
struct PurgeStageInputs;              // quarantine purge
struct PreheatStageInputs;            // cache preheat

// A uniquely owned payload whose deleter was fixed where the payload type was
// complete.
template <class T>
using DurableStepPayload = std::unique_ptr<T, void (*)(T*)>;

// Boxes a payload; call it where T is a complete type.
template <class T, class... Args>
DurableStepPayload<T> make_step_payload(Args&&... args) {
  return DurableStepPayload<T>(new T(std::forward<Args>(args)...), +[](T* payload) { delete payload; });
}

class DurableBackgroundMaintenanceStep {
 public:
  enum class Kind : uint8_t {
    Completed = 0,
    Build = 1,
    FlushWatermarkCoverage = 2,
    Sweep = 3,
    Purge = 4,
    Preheat = 5,
  };

  // A task the selector finished under the lock.
  static DurableBackgroundMaintenanceStep completed(MaintenanceOutcome outcome);
  static DurableBackgroundMaintenanceStep build(DurableStepPayload<DurableBackgroundMaintenanceBuild> build);
  static DurableBackgroundMaintenanceStep flush_watermark_coverage(
      DurableStepPayload<FlushWatermarkCoverageInputs> inputs);
  static DurableBackgroundMaintenanceStep sweep(DurableStepPayload<SweepStageInputs> inputs);
  static DurableBackgroundMaintenanceStep purge(DurableStepPayload<PurgeStageInputs> inputs);
  static DurableBackgroundMaintenanceStep preheat(DurableStepPayload<PreheatStageInputs> inputs);

  DurableBackgroundMaintenanceStep(DurableBackgroundMaintenanceStep&&) noexcept = default;
  DurableBackgroundMaintenanceStep& operator=(DurableBackgroundMaintenanceStep&&) noexcept = default;

  Kind kind() const { return static_cast<Kind>(payload_.index()); }

  // The payload of the step's kind; MORVEX_CHECK fails on another kind. The
  // take_ forms move the payload out, leaving the step empty of it.
  const MaintenanceOutcome& outcome() const;
  MaintenanceOutcome take_outcome();
  const DurableBackgroundMaintenanceBuild& build_inputs() const;
  DurableStepPayload<DurableBackgroundMaintenanceBuild> take_build();
  DurableStepPayload<FlushWatermarkCoverageInputs> take_flush_watermark_coverage();
  DurableStepPayload<SweepStageInputs> take_sweep();
  DurableStepPayload<PurgeStageInputs> take_purge();
  DurableStepPayload<PreheatStageInputs> take_preheat();

 private:
  using Payload =
      std::variant<DurableStepPayload<MaintenanceOutcome>, DurableStepPayload<DurableBackgroundMaintenanceBuild>,
                   DurableStepPayload<FlushWatermarkCoverageInputs>, DurableStepPayload<SweepStageInputs>,
                   DurableStepPayload<PurgeStageInputs>, DurableStepPayload<PreheatStageInputs>>;
  explicit DurableBackgroundMaintenanceStep(Payload payload) : payload_(std::move(payload)) {}

  Payload payload_;
};

// "completed", "build", "flush_watermark_coverage", "sweep", "purge", "preheat".
std::string_view name(DurableBackgroundMaintenanceStep::Kind kind);
// Diagnostic: the kind, and for a Completed step its outcome.
std::string debug_string(const DurableBackgroundMaintenanceStep& step);

// What every selector returns: an error ends the round; none means nothing of
// its kind can start now.
using DurableBackgroundStepResult = LifecycleResult<std::optional<DurableBackgroundMaintenanceStep>>;

}  // namespace morvex::storage::lifecycle::durable
