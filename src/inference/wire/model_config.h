// Settings of a locally run engine, carried by a chat request (no cloud
// provider sends them):
//   ModelConfig {n_ctx?: u32, n_gpu_layers?: i32, n_batch?: u32, n_threads?: u32,
//                flash_attn?: bool, pooling?: Pooling, chat_format?: string}
//   Pooling: "mean" | "cls" | "last" | "rank"
// Every field optional; absent ones are left out when written.
//
// API:
//   name(pooling), display_name(pooling)   "mean" / "Mean"
//   config.serialize(writer) / to_value_tree() / ModelConfig::deserialize(content, source) / (tree)
//   debug_string(config)    "ModelConfig { n_ctx: None, n_gpu_layers: Some(-1), ... }"
//                           (the generation cache keys on it)
#pragma once

#include <array>

#include "core/json/record_members.h"

namespace morvex::inference::wire {

enum class Pooling : uint8_t { mean, cls, last, rank };
inline constexpr std::array<std::string_view, 4> kPoolingNames{"mean", "cls", "last", "rank"};
std::string_view name(Pooling pooling);
std::string_view display_name(Pooling pooling);

struct ModelConfig {
  std::optional<uint32_t> n_ctx;
  std::optional<int32_t> n_gpu_layers;
  std::optional<uint32_t> n_batch;
  std::optional<uint32_t> n_threads;
  std::optional<bool> flash_attn;
  std::optional<Pooling> pooling;
  std::optional<std::string> chat_format;

  MORVEX_RECORD_MEMBERS(ModelConfig);
};

std::string debug_string(const ModelConfig& config);

}  // namespace morvex::inference::wire
