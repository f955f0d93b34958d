// The background step's constructors and payload accessors.
#include "storage/lifecycle/durable/background_step.h"

#include "core/enum_names.h"
#include "core/result.h"
#include "storage/lifecycle/durable/background_build.h"

namespace morvex::storage::lifecycle::durable {

namespace {

// Finds the box for T in the variant and fails the check unless it is present and not null. A
// take_ call leaves the variant on the same alternative with a null box, so the null test is what
// stops a second take. It returns a reference so that the callers' std::move empties the step
// itself and not a copy.
template <class T, class Variant>
DurableStepPayload<T>& payload_of(Variant& payload, const char* what) {
  auto* held = std::get_if<DurableStepPayload<T>>(&payload);
  // The order of the two tests matters: get_if gives a null pointer for another alternative, and
  // that must not be dereferenced.
  MORVEX_CHECK(held != nullptr && *held != nullptr, what);
  return *held;
}

}  // namespace

DurableBackgroundMaintenanceStep DurableBackgroundMaintenanceStep::completed(MaintenanceOutcome outcome) {
  // The one factory that does its own boxing; the others receive a box their caller has already
  // made.
  return DurableBackgroundMaintenanceStep(make_step_payload<MaintenanceOutcome>(std::move(outcome)));
}

DurableBackgroundMaintenanceStep DurableBackgroundMaintenanceStep::build(
    DurableStepPayload<DurableBackgroundMaintenanceBuild> build) {
  // The type of the box alone picks the variant alternative: a build box lands at index 1, which
  // kind() casts to Kind::Build. The alternatives of Payload must therefore stay in the order of
  // the Kind values.
  return DurableBackgroundMaintenanceStep(std::move(build));
}

DurableBackgroundMaintenanceStep DurableBackgroundMaintenanceStep::flush_watermark_coverage(
    DurableStepPayload<FlushWatermarkCoverageInputs> inputs) {
  return DurableBackgroundMaintenanceStep(std::move(inputs));
}

DurableBackgroundMaintenanceStep DurableBackgroundMaintenanceStep::sweep(DurableStepPayload<SweepStageInputs> inputs) {
  return DurableBackgroundMaintenanceStep(std::move(inputs));
}

DurableBackgroundMaintenanceStep DurableBackgroundMaintenanceStep::purge(DurableStepPayload<PurgeStageInputs> inputs) {
  return DurableBackgroundMaintenanceStep(std::move(inputs));
}

DurableBackgroundMaintenanceStep DurableBackgroundMaintenanceStep::preheat(
    DurableStepPayload<PreheatStageInputs> inputs) {
  return DurableBackgroundMaintenanceStep(std::move(inputs));
}

// Repeats the check of payload_of because that helper returns a mutable reference, which a const
// step cannot give. The outcome stays owned by the step, so the reference must not be used after
// take_outcome.
const MaintenanceOutcome& DurableBackgroundMaintenanceStep::outcome() const {
  const auto* held = std::get_if<DurableStepPayload<MaintenanceOutcome>>(&payload_);
  MORVEX_CHECK(held != nullptr && *held != nullptr, "background step is not a completed step");
  return **held;
}

MaintenanceOutcome DurableBackgroundMaintenanceStep::take_outcome() {
  // The box moves into a local first, so the step gives it up and the emptied outcome is freed on
  // return, after its value has moved to the caller.
  DurableStepPayload<MaintenanceOutcome> held =
      std::move(payload_of<MaintenanceOutcome>(payload_, "background step is not a completed step"));
  return std::move(*held);
}

// Lends the build without taking it, so debug_string can print its kind and take_build can still
// follow.
const DurableBackgroundMaintenanceBuild& DurableBackgroundMaintenanceStep::build_inputs() const {
  const auto* held = std::get_if<DurableStepPayload<DurableBackgroundMaintenanceBuild>>(&payload_);
  MORVEX_CHECK(held != nullptr && *held != nullptr, "background step is not a build step");
  return **held;
}

DurableStepPayload<DurableBackgroundMaintenanceBuild> DurableBackgroundMaintenanceStep::take_build() {
  return std::move(payload_of<DurableBackgroundMaintenanceBuild>(payload_, "background step is not a build step"));
}

// Only the pointer and its deleter move, so the payload type need not be complete here; the same
// holds for the three methods below.
DurableStepPayload<FlushWatermarkCoverageInputs> DurableBackgroundMaintenanceStep::take_flush_watermark_coverage() {
  return std::move(
      payload_of<FlushWatermarkCoverageInputs>(payload_, "background step is not a flush-watermark coverage step"));
}

DurableStepPayload<SweepStageInputs> DurableBackgroundMaintenanceStep::take_sweep() {
  return std::move(payload_of<SweepStageInputs>(payload_, "background step is not a sweep step"));
}

DurableStepPayload<PurgeStageInputs> DurableBackgroundMaintenanceStep::take_purge() {
  return std::move(payload_of<PurgeStageInputs>(payload_, "background step is not a purge step"));
}

DurableStepPayload<PreheatStageInputs> DurableBackgroundMaintenanceStep::take_preheat() {
  return std::move(payload_of<PreheatStageInputs>(payload_, "background step is not a preheat step"));
}

// A new Kind needs an entry here as well, since name() otherwise has only its "unknown" fallback
// to offer.
constexpr core::EnumName<DurableBackgroundMaintenanceStep::Kind> kDurableBackgroundMaintenanceStepKindNames[] = {
    {DurableBackgroundMaintenanceStep::Kind::Completed, "completed"},
    {DurableBackgroundMaintenanceStep::Kind::Build, "build"},
    {DurableBackgroundMaintenanceStep::Kind::FlushWatermarkCoverage, "flush_watermark_coverage"},
    {DurableBackgroundMaintenanceStep::Kind::Sweep, "sweep"},
    {DurableBackgroundMaintenanceStep::Kind::Purge, "purge"},
    {DurableBackgroundMaintenanceStep::Kind::Preheat, "preheat"},
};
std::string_view name(DurableBackgroundMaintenanceStep::Kind kind) {
  return core::enum_name(kDurableBackgroundMaintenanceStepKindNames, kind, "unknown");
}

// Adds detail only for the kinds whose payload type is visible here; a sweep step prints as
// "DurableBackgroundMaintenanceStep { kind: sweep }". Call it before take_outcome or take_build:
// the kind stays the same after a take, so the accessor would be called and its null check would
// fail.
std::string debug_string(const DurableBackgroundMaintenanceStep& step) {
  std::string text = "DurableBackgroundMaintenanceStep { kind: ";
  text += name(step.kind());
  if (step.kind() == DurableBackgroundMaintenanceStep::Kind::Completed) {
    text += ", outcome: " + debug_string(step.outcome());
  } else if (step.kind() == DurableBackgroundMaintenanceStep::Kind::Build) {
    text += ", build: ";
    text += name(step.build_inputs().kind());
  }
  return text + " }";
}

}  // namespace morvex::storage::lifecycle::durable
