// InferenceRuntimeSlot: the one inference runtime of an executor, built on
// first use (so opening a database reads neither the environment nor the
// configuration file) with the network on and the executor's provider
// settings, the environment then the global configuration file. Every
// inference command and the vector handlers' text embedding reach the same
// runtime through it.
//
// API:
//   InferenceRuntimeSlot()                  the product runtime, built on first use
//   slot.service()                          the runtime, built once
//
// Thread safety: `service` may be called from any thread; the first call
// builds the runtime under a once flag, later calls only read.
#pragma once

#include <memory>
#include <mutex>

#include "inference/runtime/inference_service.h"

namespace morvex::executor::executor {

class InferenceRuntimeSlot {
 public:
  InferenceRuntimeSlot() = default;
  InferenceRuntimeSlot(const InferenceRuntimeSlot&) = delete;
  InferenceRuntimeSlot& operator=(const InferenceRuntimeSlot&) = delete;

  const inference::runtime::InferenceService& service() const;

 private:
  mutable std::once_flag built_;
  mutable std::shared_ptr<const inference::runtime::InferenceService> service_;
};

}  // namespace morvex::executor::executor
