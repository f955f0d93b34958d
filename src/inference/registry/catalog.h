// The built-in catalogue of the eleven local models the system can name,
// each distributed as GGUF files on a public model-file hub, and the lookups
// by name, alias and quantization. Static data; nothing is downloaded or
// run. Four names hold a colon ("qwen3:8b"), so a model string is looked up by its
// colon-separated parts in a fixed order that lets both "qwen3:8b" and
// "qwen3:8b:q8_0" work.
//
// API:
//   QuantFile{quant, file, size_bytes}, CatalogEntry{name, aliases, task, architecture,
//     embedding_dim, hf_repo, default_quant, quantizations}
//   catalog()                      the rows in listing order
//   find_entry(name)               by name, then aliases, letter case ignored, no trimming
//   find_entry_by_parts(parts)     the row and the quantization the parts name
//   find_quant(row, quant)         the first file whose quant equals `quant`, ASCII case ignored
// Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inference/registry/model_task.h"

namespace morvex::inference::registry {

struct QuantFile {
  std::string_view quant;
  std::string_view file;
  uint64_t size_bytes = 0;
};

struct CatalogEntry {
  std::string_view name;
  std::span<const std::string_view> aliases;
  ModelTask task = ModelTask::embed;
  std::string_view architecture;
  size_t embedding_dim = 0;
  std::string_view hf_repo;
  std::string_view default_quant;
  std::span<const QuantFile> quantizations;  // never empty
};

std::span<const CatalogEntry> catalog();

const CatalogEntry* find_entry(std::string_view name);

struct PartsMatch {
  const CatalogEntry* entry = nullptr;
  std::optional<std::string> quant;
};
std::optional<PartsMatch> find_entry_by_parts(const std::vector<std::string_view>& parts);

const QuantFile* find_quant(const CatalogEntry& entry, std::string_view quant);

}  // namespace morvex::inference::registry
