/*
 * Maps each result kind to its JSON tag and back through one constexpr table, indexed by the
 * enumerator's value.
 */
#include "executor/output/output_kind.h"

#include <array>

namespace morvex::executor::output {

namespace {

// bool is a C++ keyword and cannot be an enumerator, so this tag alone differs.
#define MORVEX_OUTPUT_KIND_TAG(name) (std::string_view(#name) == "boolean" ? std::string_view("bool") : #name),
constexpr std::array<std::string_view, kOutputKindCount> kOutputKindTags = {MORVEX_OUTPUT_KINDS(MORVEX_OUTPUT_KIND_TAG)};
#undef MORVEX_OUTPUT_KIND_TAG
static_assert(static_cast<size_t>(OutputKind::inference_status) + 1 == kOutputKindCount);

}  // namespace

std::span<const std::string_view> output_tags() { return kOutputKindTags; }

std::string_view output_tag(OutputKind kind) { return kOutputKindTags[static_cast<size_t>(kind)]; }

// Scans in declaration order; "bool" finds the boolean kind, "boolean" finds nothing.
std::optional<OutputKind> find_output_kind(std::string_view tag) {
  for (size_t i = 0; i < kOutputKindTags.size(); ++i) {
    if (kOutputKindTags[i] == tag) return static_cast<OutputKind>(i);
  }
  return std::nullopt;
}

}  // namespace morvex::executor::output
