/*
 * Builds the inference runtime lazily and hands out a reference to it.
 */
#include "executor/inference/inference_runtime_slot.h"

#include "executor/inference/inference_settings.h"
#include "inference/runtime/inference_runtime.h"

namespace morvex::executor::executor {

const inference::runtime::InferenceService& InferenceRuntimeSlot::service() const {
  // Concurrent first callers wait here until the build ends; if it throws, the flag stays unset
  // and the next call tries again.
  std::call_once(built_, [this] {
    inference::runtime::InferenceRuntimeConfig config;
    config.network_enabled = true;
    service_ = inference::runtime::InferenceRuntime::with_settings(
        std::move(config), std::make_shared<const EnvThenConfig>(EnvThenConfig::from_process()));
  });
  return *service_;
}

}  // namespace morvex::executor::executor
