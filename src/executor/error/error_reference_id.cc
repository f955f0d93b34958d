#include "executor/error/error_reference_id.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>

namespace morvex::executor::error {

std::string SequentialErrorReferenceIdSource::next_reference_id() {
  const uint64_t number = counter_.fetch_add(1, std::memory_order_seq_cst);
  char digits[24];
  const int length = std::snprintf(digits, sizeof digits, "%06" PRIu64, number);
  std::string id = prefix_;
  id.append(digits, static_cast<size_t>(length));
  return id;
}

std::string reference_id_prefix_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const uint32_t sub_second = nanos < 0 ? 0 : static_cast<uint32_t>(nanos % 1'000'000'000);
  char prefix[24];
  const int length = std::snprintf(prefix, sizeof prefix, "err_local_%08" PRIx32 "_", sub_second);
  return std::string(prefix, static_cast<size_t>(length));
}

const std::shared_ptr<ErrorReferenceIdSource>& default_reference_id_source() {
  // A function-local static: created once, concurrent first users wait for it,
  // and it is deliberately never destroyed so threads ending late still see it.
  static const auto* const source = new std::shared_ptr<ErrorReferenceIdSource>(
      std::make_shared<SequentialErrorReferenceIdSource>(reference_id_prefix_now()));
  return *source;
}

}  // namespace morvex::executor::error
