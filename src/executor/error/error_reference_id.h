// Reference ids name one occurrence of an error, so a user's report can be
// matched to the process that raised it. Every rendered status draws exactly
// one. The process-wide source numbers them under a prefix that differs from
// run to run ("err_local_<8 hex digits>_"), so ids stay unique within a
// process and rarely collide across processes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace morvex::executor::error {

// Callable from any thread through a shared handle.
class ErrorReferenceIdSource {
 public:
  virtual ~ErrorReferenceIdSource() = default;
  virtual std::string next_reference_id() = 0;
};

// The prefix followed by a counter starting at 1, zero-padded to at least six
// digits. The counter is one atomic word shared by every thread.
class SequentialErrorReferenceIdSource final : public ErrorReferenceIdSource {
 public:
  explicit SequentialErrorReferenceIdSource(std::string prefix) : prefix_(std::move(prefix)) {}
  std::string next_reference_id() override;

 private:
  const std::string prefix_;
  std::atomic<uint64_t> counter_{1};
};

// "err_local_", the wall clock's sub-second nanoseconds as 8 lower-case hex
// digits (0 before the epoch), "_": 19 characters.
std::string reference_id_prefix_now();

// The one process-wide source, created on first use and kept for the life of
// the process.
const std::shared_ptr<ErrorReferenceIdSource>& default_reference_id_source();

}  // namespace morvex::executor::error
