// The catalogue rows and their lookups.
#include "inference/registry/catalog.h"

#include <array>

namespace morvex::inference::registry {

namespace {

// The rows hold only spans over these arrays, which therefore need static storage. An alias must
// not repeat a name or alias of another row, because the lookup stops at the first row that
// matches.
constexpr std::array<std::string_view, 1> kMiniLmAliases{"all-minilm"};
constexpr std::array<std::string_view, 2> kNomicAliases{"nomic", "nomic-embed-text"};
constexpr std::array<std::string_view, 1> kBgeAliases{"bge"};
constexpr std::array<std::string_view, 1> kGemmaEmbedAliases{"embedding-gemma"};
constexpr std::array<std::string_view, 1> kTinyLlamaAliases{"tiny-llama"};
constexpr std::array<std::string_view, 1> kQwen17Aliases{"qwen3-1.7b"};
constexpr std::array<std::string_view, 2> kGemma3Aliases{"gemma3-1b", "gemma-3-1b"};
constexpr std::array<std::string_view, 2> kPhiAliases{"phi-3.5", "phi3.5-mini"};
constexpr std::array<std::string_view, 2> kLlamaAliases{"llama3.1-8b", "llama-3.1-8b"};
constexpr std::array<std::string_view, 1> kQwen8Aliases{"qwen3-8b"};

// Each element gives the quantization label, the file name that is appended to the models
// directory, and the size in bytes. Listings copy the size from here and do not measure the file
// on disk, so a replaced file needs a new number.
constexpr std::array<QuantFile, 1> kMiniLmFiles{{{"f16", "all-MiniLM-L6-v2.F16.gguf", 45000000}}};
constexpr std::array<QuantFile, 1> kNomicFiles{{{"q8_0", "nomic-embed-text-v1.5.Q8_0.gguf", 260000000}}};
constexpr std::array<QuantFile, 1> kBgeFiles{{{"q8_0", "bge-m3-Q8_0.gguf", 1200000000}}};
constexpr std::array<QuantFile, 1> kGemmaEmbedFiles{{{"q8_0", "embedding-gemma-300M-Q8_0.gguf", 320000000}}};
constexpr std::array<QuantFile, 2> kGpt2Files{{{"q4_k_m", "gpt2.Q4_K_M.gguf", 113000000},
                                              {"q8_0", "gpt2.Q8_0.gguf", 178000000}}};
constexpr std::array<QuantFile, 2> kTinyLlamaFiles{{{"q4_k_m", "tinyllama-1.1b-chat-v1.0.Q4_K_M.gguf", 670000000},
                                                   {"q8_0", "tinyllama-1.1b-chat-v1.0.Q8_0.gguf", 1100000000}}};
constexpr std::array<QuantFile, 1> kQwen17Files{{{"q8_0", "Qwen3-1.7B-Q8_0.gguf", 2000000000}}};
constexpr std::array<QuantFile, 2> kGemma3Files{{{"q4_k_m", "gemma-3-1b-it-Q4_K_M.gguf", 780000000},
                                                {"q8_0", "gemma-3-1b-it-Q8_0.gguf", 1400000000}}};
constexpr std::array<QuantFile, 2> kPhiFiles{{{"q4_k_m", "Phi-3.5-mini-instruct-Q4_K_M.gguf", 2400000000},
                                             {"q8_0", "Phi-3.5-mini-instruct-Q8_0.gguf", 4100000000}}};
// Order within a list matters: `list_local` reports the first file it finds, so with q4_k_m and
// q8_0 both on disk the listing shows q4_k_m. These sizes also need 64 bits, as 4600000000 is
// above the 32-bit limit of 4294967295.
constexpr std::array<QuantFile, 4> kLlamaFiles{{{"q4_k_m", "Meta-Llama-3.1-8B-Instruct-Q4_K_M.gguf", 4600000000},
                                               {"q5_k_m", "Meta-Llama-3.1-8B-Instruct-Q5_K_M.gguf", 5300000000},
                                               {"q6_k", "Meta-Llama-3.1-8B-Instruct-Q6_K.gguf", 6100000000},
                                               {"q8_0", "Meta-Llama-3.1-8B-Instruct-Q8_0.gguf", 8100000000}}};
constexpr std::array<QuantFile, 4> kQwen8Files{{{"q4_k_m", "Qwen3-8B-Q4_K_M.gguf", 4700000000},
                                               {"q5_k_m", "Qwen3-8B-Q5_K_M.gguf", 5400000000},
                                               {"q6_k", "Qwen3-8B-Q6_K.gguf", 6200000000},
                                               {"q8_0", "Qwen3-8B-Q8_0.gguf", 8200000000}}};

// Row order is both listing order and search order. Each `default_quant` must equal a label in the
// row's own file list, or looking up the bare name would end in `CatalogUnknownQuant`. The count
// has to follow the rows: one set too high still compiles and leaves a blank row without files,
// which breaks the rule that `quantizations` is never empty.
const std::array<CatalogEntry, 11> kCatalog{{
    {"miniLM", kMiniLmAliases, ModelTask::embed, "bert", 384, "quennix-org/all-MiniLM-L6-v2-GGUF", "f16", kMiniLmFiles},
    {"nomic-embed", kNomicAliases, ModelTask::embed, "nomic-bert", 768, "quennix-org/nomic-embed-text-v1.5-GGUF",
     "q8_0", kNomicFiles},
    {"bge-m3", kBgeAliases, ModelTask::embed, "xlm-roberta", 1024, "quennix-org/BGE-M3-GGUF", "q8_0", kBgeFiles},
    {"gemma-embed", kGemmaEmbedAliases, ModelTask::embed, "gemma3", 768, "quennix-org/embedding-gemma-300M-GGUF",
     "q8_0", kGemmaEmbedFiles},
    {"gpt2", {}, ModelTask::generate, "gpt2", 0, "quennix-org/gpt2-GGUF", "q8_0", kGpt2Files},
    {"tinyllama", kTinyLlamaAliases, ModelTask::generate, "llama", 0, "quennix-org/TinyLlama-1.1B-Chat-v1.0-GGUF",
     "q4_k_m", kTinyLlamaFiles},
    {"qwen3:1.7b", kQwen17Aliases, ModelTask::generate, "qwen3", 0, "quennix-org/Qwen3-1.7B-GGUF", "q8_0",
     kQwen17Files},
    {"gemma3:1b", kGemma3Aliases, ModelTask::generate, "gemma3", 0, "quennix-org/gemma-3-1b-it-GGUF", "q4_k_m",
     kGemma3Files},
    {"phi3.5", kPhiAliases, ModelTask::generate, "phi3", 0, "quennix-org/Phi-3.5-mini-instruct-GGUF", "q4_k_m",
     kPhiFiles},
    {"llama3.1:8b", kLlamaAliases, ModelTask::generate, "llama", 0, "quennix-org/Meta-Llama-3.1-8B-Instruct-GGUF",
     "q4_k_m", kLlamaFiles},
    {"qwen3:8b", kQwen8Aliases, ModelTask::generate, "qwen3", 0, "quennix-org/Qwen3-8B-GGUF", "q4_k_m", kQwen8Files},
}};

// Range arithmetic instead of the C library's `tolower` keeps the result independent of the locale
// and leaves bytes outside A to Z untouched.
char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares in place, without the copies `lowered` makes. ASCII folding keeps the length, so
// different sizes already settle the answer.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  }
  return true;
}

// Lower-cases a name for comparison with the catalogue. Every row name and
// alias is ASCII, and the only non-ASCII character whose lower case is a
// lone ASCII letter, the Kelvin sign (U+212A, "k"), appears in none of them,
// so full Unicode lower-casing matches exactly what ASCII lower-casing does;
// any other non-ASCII byte keeps a name from matching either way.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower_char(c);
  return out;
}

// An empty quantization means that the caller named none; `ModelRegistry::lookup` then uses the
// row's default.
PartsMatch plain(const CatalogEntry* entry) { return PartsMatch{entry, std::nullopt}; }

}  // namespace

std::span<const CatalogEntry> catalog() { return kCatalog; }

// The result points into the static table, so it stays valid for the whole run and must not be
// freed; null means no row matches. An empty name finds nothing, since no row has an empty name or
// alias.
const CatalogEntry* find_entry(std::string_view name) {
  const std::string wanted = lowered(name);
  for (const auto& entry : kCatalog) {
    if (lowered(entry.name) == wanted) return &entry;
    for (const auto alias : entry.aliases) {
      if (lowered(alias) == wanted) return &entry;
    }
  }
  return nullptr;
}

// Tries the first two parts joined by a colon as a name before taking the second part for a
// quantization. So "qwen3:8b:q8_0" gives the row "qwen3:8b" with q8_0, and "gpt2:q4_k_m" gives
// "gpt2" with q4_k_m. The quantization is passed on unchecked: "gpt2:foo" still matches here, and
// `lookup` then reports it as unknown.
std::optional<PartsMatch> find_entry_by_parts(const std::vector<std::string_view>& parts) {
  // A name holds at most one colon and one quantization may follow it, so four parts can name
  // nothing. The empty check also guards the read of `parts[0]` below.
  if (parts.empty() || parts.size() > 3) return std::nullopt;
  if (parts.size() == 1) {
    if (const auto* e = find_entry(parts[0])) return plain(e);
    return std::nullopt;
  }
  // Built only after the one-part case has returned, because it reads `parts[1]`.
  const std::string joined = std::string(parts[0]) + ":" + std::string(parts[1]);
  if (parts.size() == 2) {
    // A trailing colon, as in "gpt2:", counts as no quantization. Passed on as an empty string it
    // would match no file, and the default would not be used.
    if (parts[1].empty()) {
      if (const auto* e = find_entry(parts[0])) return plain(e);
      return std::nullopt;
    }
    // The joined name has precedence over name plus quantization. That matters as soon as a row is
    // called by a bare family name: with a row "qwen3" in the table, the reverse order would read
    // "qwen3:8b" as quantization "8b" of it.
    if (const auto* e = find_entry(joined)) return plain(e);
    if (const auto* e = find_entry(parts[0])) return PartsMatch{e, std::string(parts[1])};
    return std::nullopt;
  }
  // With an empty third part the first two are read as in the two-part case: "qwen3:8b:" is that
  // row with its default, and "gpt2:q8_0:" is "gpt2" with q8_0.
  if (parts[2].empty()) {
    if (const auto* e = find_entry(joined)) return plain(e);
    if (const auto* e = find_entry(parts[0])) return PartsMatch{e, std::string(parts[1])};
    return std::nullopt;
  }
  // With three filled parts only a name with a colon can match, so "gpt2:q8_0:x" finds nothing.
  if (const auto* e = find_entry(joined)) return PartsMatch{e, std::string(parts[2])};
  return std::nullopt;
}

// Null means the row has no such label, and callers treat that differently: `lookup` reports an
// unknown quantization, while `entry_to_info` falls back to the row's first file.
const QuantFile* find_quant(const CatalogEntry& entry, std::string_view quant) {
  for (const auto& file : entry.quantizations) {
    if (ascii_equal_ignoring_case(file.quant, quant)) return &file;
  }
  return nullptr;
}

}  // namespace morvex::inference::registry
