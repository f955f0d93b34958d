// StorageOpenPlan: what every open checks before it builds a runtime: the
// lifecycle configuration, the codec id of the durable objects, the storage
// mode and whether recovery may fall back to a lossy recovery.
// LifecycleCodecId is the validated codec name.
//
// Plain values, usable from any thread.
#pragma once

#include <string>
#include <string_view>

#include "storage/lifecycle/lifecycle_config.h"
#include "storage/lifecycle/storage_mode.h"

namespace morvex::storage::lifecycle {

// 1 to 128 bytes, no zero byte. The only codec id in use is "identity".
class LifecycleCodecId {
 public:
  static constexpr size_t kMaxBytes = 128;
  static constexpr std::string_view kIdentity = "identity";

  // InvalidOpenPlan: "codec id must not be empty", "codec id is too long",
  // "codec id must not contain null bytes", tested in that order.
  static LifecycleResult<LifecycleCodecId> create(std::string_view text);
  static LifecycleCodecId identity() { return LifecycleCodecId(std::string(kIdentity)); }

  const std::string& as_str() const { return text_; }
  bool operator==(const LifecycleCodecId&) const = default;

 private:
  explicit LifecycleCodecId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The codec id rules alone, for a text that has not become a LifecycleCodecId.
LifecycleResult<void> validate_codec_id(std::string_view text);

struct StorageOpenPlan {
  LifecycleConfig config;
  LifecycleCodecId codec_id = LifecycleCodecId::identity();
  bool lossy_recovery_fallback = false;
  StorageMode storage_mode = StorageMode::Cache;

  // The configuration, then the codec id, then the recovery fallback rules.
  LifecycleResult<void> validate() const;
  bool operator==(const StorageOpenPlan&) const = default;
};

}  // namespace morvex::storage::lifecycle
