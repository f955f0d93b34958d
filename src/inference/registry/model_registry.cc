// The models directory, file probes and the listings.
#include "inference/registry/model_registry.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "inference/settings/utf8_text.h"

namespace morvex::inference::registry {

using error::InferenceError;

namespace {

// An empty file counts as not there, as does a directory of the same name, so a zero-byte leftover
// is never reported as a usable model.
bool non_empty_regular(const std::optional<FileFacts>& facts) { return facts && facts->regular && facts->size > 0; }

// Keeps empty pieces, on which `find_entry_by_parts` relies: "gpt2:" gives "gpt2" and "", and an
// empty string gives one empty part. The views point into `name`, which has to outlive them.
std::vector<std::string_view> split_colons(std::string_view name) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  while (true) {
    const size_t at = name.find(':', from);
    if (at == std::string_view::npos) {
      parts.push_back(name.substr(from));
      return parts;
    }
    parts.push_back(name.substr(from, at - from));
    from = at + 1;
  }
}

}  // namespace

Result<std::optional<FileFacts>, InferenceError> probe_model_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    // A missing file or a path component that is not a directory is an ordinary answer, an empty
    // optional. Other failures, such as denied permission, become errors.
    if (err == ENOENT || err == ENOTDIR) return std::optional<FileFacts>{};
    return std::unexpected(
        InferenceError::io("cannot read " + settings::lossy_utf8(path.native()) + ": " + std::strerror(err)));
  }
  return std::optional<FileFacts>(FileFacts{S_ISREG(st.st_mode), static_cast<uint64_t>(st.st_size)});
}

std::string format_size(uint64_t bytes) {
  constexpr std::pair<double, const char*> kUnits[] = {{1e9, "GB"}, {1e6, "MB"}, {1e3, "kB"}};
  for (const auto& [unit, label] : kUnits) {
    // Rounding to one decimal comes before the test against 1, so 960000000 bytes become "1 GB"
    // and not "960 MB", and 999 bytes become "1 kB". 949 bytes round to 0.9 kB and are printed as
    // "949 B".
    const double v = std::round(static_cast<double>(bytes) / unit * 10.0) / 10.0;
    if (v >= 1.0) {
      char text[64];
      std::snprintf(text, sizeof text, "%.1f", v);
      std::string out(text);
      if (out.ends_with(".0")) out.resize(out.size() - 2);
      return out + " " + label;
    }
  }
  return std::to_string(bytes) + " B";
}

ModelRegistry ModelRegistry::from_environment() {
  // A variable that is not valid UTF-8 is ignored and the home directory is used instead. With no
  // home either, the path is relative to the working directory.
  if (const char* dir = std::getenv("MORVEX_MODELS_DIR"); dir != nullptr && settings::is_valid_utf8(dir)) {
    return ModelRegistry(std::filesystem::path(dir));
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home != nullptr) return ModelRegistry(std::filesystem::path(home) / ".morvex" / "models");
  return ModelRegistry(std::filesystem::path(".morvex") / "models");
}

Result<CatalogLookup, InferenceError> ModelRegistry::lookup(std::string_view name) const {
  const auto match = find_entry_by_parts(split_colons(name));
  if (!match) return CatalogLookup(CatalogNotFound{});
  // May view the string inside `match`, so `match` has to live until the file is found.
  const std::string_view quant = match->quant ? std::string_view(*match->quant) : match->entry->default_quant;
  const QuantFile* file = find_quant(*match->entry, quant);
  if (file == nullptr) return CatalogLookup(CatalogUnknownQuant{match->entry});
  std::filesystem::path path = models_dir_ / file->file;
  // A failed probe ends the lookup with its error, but a file that is merely missing still gives
  // `CatalogFound`, with the last member false.
  MORVEX_ASSIGN_OR_RETURN(const auto facts, probe_model_file(path));
  return CatalogLookup(CatalogFound{std::move(path), match->entry, file, non_empty_regular(facts)});
}

// Unlike `lookup`, turns a probe error into "not present", so one unreadable file does not spoil a
// whole listing.
bool ModelRegistry::present(const QuantFile& file) const {
  auto facts = probe_model_file(models_dir_ / file.file);
  return facts.has_value() && non_empty_regular(*facts);
}

ModelInfo ModelRegistry::entry_to_info(const CatalogEntry& entry, std::string_view quant) const {
  const QuantFile* file = find_quant(entry, quant);
  // Relies on each row having at least one file.
  if (file == nullptr) file = &entry.quantizations.front();
  const bool here = present(*file);
  ModelInfo info;
  info.name = std::string(entry.name);
  info.task = entry.task;
  info.architecture = std::string(entry.architecture);
  info.default_quant = std::string(entry.default_quant);
  info.embedding_dim = entry.embedding_dim;
  info.is_local = here;
  info.runnable = false;
  if (here) info.local_path = models_dir_ / file->file;
  info.size_bytes = file->size_bytes;
  info.hf_repo = std::string(entry.hf_repo);
  return info;
}

// Looks only at the default quantization: with just the q8_0 file of "tinyllama" on disk, the row
// shows `is_local` false here, although `list_local` includes it.
std::vector<ModelInfo> ModelRegistry::list_available() const {
  std::vector<ModelInfo> out;
  for (const auto& entry : catalog()) out.push_back(entry_to_info(entry, entry.default_quant));
  return out;
}

std::vector<ModelInfo> ModelRegistry::list_local() const {
  std::vector<ModelInfo> out;
  for (const auto& entry : catalog()) {
    for (const auto& file : entry.quantizations) {
      if (present(file)) {
        out.push_back(entry_to_info(entry, file.quant));
        // One line per model, however many of its files are there. `entry_to_info` probes again,
        // so a file removed in between is still listed, but with `is_local` false.
        break;
      }
    }
  }
  return out;
}

}  // namespace morvex::inference::registry
