// The model registry: the catalogue seen against one models directory on
// the local disk. It tells whether a catalogued model's file is there (a
// regular file of non-zero size), describes rows as ModelInfo records for
// the listings, and never downloads, caches or runs anything: every call
// probes the file system again.
//
// API:
//   ModelRegistry::from_environment()   MORVEX_MODELS_DIR (valid UTF-8, empty kept), else
//                                       HOME or USERPROFILE + ".morvex/models", else ".morvex/models"
//   ModelRegistry(dir)                  a given models directory
//   r.lookup(name)                      Found{path, entry, quant, present} | UnknownQuant{entry} | NotFound;
//                                       an Io error only when a probe fails
//   r.entry_to_info(entry, quant)       never fails (a probe error counts as absent)
//   r.list_available() / r.list_local() catalogue order; the first present file of a row for local
//   probe_model_file(path)              FileFacts, absent ("not found", "not a directory"), or
//                                       Io "cannot read {}: {}"
//   format_size(bytes)                  "45 MB", "1.1 GB", "949 B"
// Immutable; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "inference/error/inference_error.h"
#include "inference/registry/catalog.h"
#include "inference/registry/model_info.h"

namespace morvex::inference::registry {

struct FileFacts {
  bool regular = false;
  uint64_t size = 0;
};

Result<std::optional<FileFacts>, error::InferenceError> probe_model_file(const std::filesystem::path& path);

std::string format_size(uint64_t bytes);

struct CatalogFound {
  std::filesystem::path path;
  const CatalogEntry* entry = nullptr;
  const QuantFile* quant = nullptr;
  bool present = false;
};
struct CatalogUnknownQuant {
  const CatalogEntry* entry = nullptr;
};
struct CatalogNotFound {};
using CatalogLookup = std::variant<CatalogFound, CatalogUnknownQuant, CatalogNotFound>;

class ModelRegistry {
 public:
  explicit ModelRegistry(std::filesystem::path models_dir) : models_dir_(std::move(models_dir)) {}
  static ModelRegistry from_environment();

  const std::filesystem::path& models_dir() const { return models_dir_; }

  Result<CatalogLookup, error::InferenceError> lookup(std::string_view name) const;
  ModelInfo entry_to_info(const CatalogEntry& entry, std::string_view quant) const;
  std::vector<ModelInfo> list_available() const;
  std::vector<ModelInfo> list_local() const;

 private:
  // Whether `file` is in the models directory as a non-empty regular file;
  // a probe error counts as absent.
  bool present(const QuantFile& file) const;

  std::filesystem::path models_dir_;
};

}  // namespace morvex::inference::registry
