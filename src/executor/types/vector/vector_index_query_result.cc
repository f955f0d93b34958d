#include "executor/types/vector/vector_index_query_result.h"

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "executor/types/vector/vector_record_fields.h"

namespace morvex::executor::types::vector {

namespace cj = core::json;

namespace {

using VectorIndexStatus = Result<void, cj::JsonReadError>;
using VectorDiagnostics = VectorIndexDiagnostics;

// One table drives the writers and the reader of the diagnostics, so the
// key order written and the element order read cannot drift apart.
struct VectorDiagnosticsField {
  enum class Kind : uint8_t { text, optional_text, count, optional_count, flag, artifacts };
  std::string_view name;
  Kind kind = Kind::text;
  std::string VectorDiagnostics::* text = nullptr;
  std::optional<std::string> VectorDiagnostics::* optional_text = nullptr;
  uint64_t VectorDiagnostics::* count = nullptr;
  std::optional<uint64_t> VectorDiagnostics::* optional_count = nullptr;
  bool VectorDiagnostics::* flag = nullptr;
};

constexpr VectorDiagnosticsField vector_text_field(std::string_view name, std::string VectorDiagnostics::* member) {
  VectorDiagnosticsField field{name, VectorDiagnosticsField::Kind::text};
  field.text = member;
  return field;
}
constexpr VectorDiagnosticsField vector_optional_text_field(std::string_view name,
                                                std::optional<std::string> VectorDiagnostics::* member) {
  VectorDiagnosticsField field{name, VectorDiagnosticsField::Kind::optional_text};
  field.optional_text = member;
  return field;
}
constexpr VectorDiagnosticsField vector_count_field(std::string_view name, uint64_t VectorDiagnostics::* member) {
  VectorDiagnosticsField field{name, VectorDiagnosticsField::Kind::count};
  field.count = member;
  return field;
}
constexpr VectorDiagnosticsField vector_optional_count_field(std::string_view name,
                                                std::optional<uint64_t> VectorDiagnostics::* member) {
  VectorDiagnosticsField field{name, VectorDiagnosticsField::Kind::optional_count};
  field.optional_count = member;
  return field;
}
constexpr VectorDiagnosticsField vector_flag_field(std::string_view name, bool VectorDiagnostics::* member) {
  VectorDiagnosticsField field{name, VectorDiagnosticsField::Kind::flag};
  field.flag = member;
  return field;
}

constexpr std::array<VectorDiagnosticsField, 29> kVectorDiagnosticsTable{{
    vector_text_field("collection", &VectorDiagnostics::collection),
    vector_text_field("manifest_status", &VectorDiagnostics::manifest_status),
    vector_optional_count_field("manifest_generation", &VectorDiagnostics::manifest_generation),
    vector_count_field("manifest_ref_count", &VectorDiagnostics::manifest_ref_count),
    vector_count_field("manifest_inherited_ref_count", &VectorDiagnostics::manifest_inherited_ref_count),
    vector_count_field("manifest_owned_ref_count", &VectorDiagnostics::manifest_owned_ref_count),
    vector_count_field("active_delta_count", &VectorDiagnostics::active_delta_count),
    vector_text_field("policy_mode", &VectorDiagnostics::policy_mode),
    vector_count_field("collection_exact_threshold", &VectorDiagnostics::collection_exact_threshold),
    vector_count_field("source_flat_threshold", &VectorDiagnostics::source_flat_threshold),
    vector_count_field("source_hnsw_threshold", &VectorDiagnostics::source_hnsw_threshold),
    vector_count_field("overfetch_factor", &VectorDiagnostics::overfetch_factor),
    vector_flag_field("filtered_underfill_fallback", &VectorDiagnostics::filtered_underfill_fallback),
    vector_count_field("active_delta_seal_threshold", &VectorDiagnostics::active_delta_seal_threshold),
    vector_count_field("hnsw_memory_budget_bytes", &VectorDiagnostics::hnsw_memory_budget_bytes),
    vector_count_field("source_candidate_limit", &VectorDiagnostics::source_candidate_limit),
    vector_text_field("resolved_index_kind_summary", &VectorDiagnostics::resolved_index_kind_summary),
    vector_count_field("exact_fallback_count", &VectorDiagnostics::exact_fallback_count),
    vector_count_field("hnsw_graph_builds", &VectorDiagnostics::hnsw_graph_builds),
    vector_count_field("indexed_source_count", &VectorDiagnostics::indexed_source_count),
    vector_count_field("exact_source_count", &VectorDiagnostics::exact_source_count),
    vector_count_field("flat_source_count", &VectorDiagnostics::flat_source_count),
    vector_count_field("hnsw_source_count", &VectorDiagnostics::hnsw_source_count),
    vector_count_field("active_delta_source_count", &VectorDiagnostics::active_delta_source_count),
    vector_count_field("indexed_vector_count", &VectorDiagnostics::indexed_vector_count),
    vector_count_field("derived_bytes", &VectorDiagnostics::derived_bytes),
    vector_flag_field("last_query_used_index", &VectorDiagnostics::last_query_used_index),
    vector_optional_text_field("last_query_fallback_reason", &VectorDiagnostics::last_query_fallback_reason),
    VectorDiagnosticsField{"artifact_sources", VectorDiagnosticsField::Kind::artifacts},
}};

constexpr bool is_optional_vector_diagnostic(const VectorDiagnosticsField& field) {
  return field.kind == VectorDiagnosticsField::Kind::optional_text || field.kind == VectorDiagnosticsField::Kind::optional_count;
}

constexpr std::array<cj::FieldSpec, 29> kVectorDiagnosticsFields = [] {
  std::array<cj::FieldSpec, 29> specs{};
  for (size_t i = 0; i < kVectorDiagnosticsTable.size(); ++i)
    specs[i] = cj::FieldSpec{kVectorDiagnosticsTable[i].name, !is_optional_vector_diagnostic(kVectorDiagnosticsTable[i])};
  return specs;
}();

constexpr uint32_t kVectorDiagnosticsArrayOptional = [] {
  uint32_t bits = 0;
  for (size_t i = 0; i < kVectorDiagnosticsTable.size(); ++i)
    if (is_optional_vector_diagnostic(kVectorDiagnosticsTable[i])) bits |= 1u << i;
  return bits;
}();

constexpr std::array<cj::FieldSpec, 3> kVectorArtifactSourceFields{{{"artifact_id", true}, {"status", true}, {"searched", true}}};
constexpr std::array<cj::FieldSpec, 2> kVectorIndexQueryResultFields{{{"matches", true}, {"diagnostics", true}}};

template <common::ResultWriter W>
void write_vector_artifact_source(W& writer, const VectorIndexArtifactSource& record) {
  writer.begin_object();
  writer.key("artifact_id");
  writer.string(record.artifact_id);
  writer.key("status");
  writer.string(record.status);
  writer.key("searched");
  writer.boolean(record.searched);
  writer.end_object();
}

template <common::ResultWriter W>
void write_vector_diagnostics(W& writer, const VectorDiagnostics& record) {
  writer.begin_object();
  for (const VectorDiagnosticsField& field : kVectorDiagnosticsTable) {
    switch (field.kind) {
      case VectorDiagnosticsField::Kind::text:
        writer.key(field.name);
        writer.string(record.*field.text);
        break;
      case VectorDiagnosticsField::Kind::optional_text:
        if (!(record.*field.optional_text)) break;
        writer.key(field.name);
        writer.string(*(record.*field.optional_text));
        break;
      case VectorDiagnosticsField::Kind::count:
        writer.key(field.name);
        writer.unsigned_integer(record.*field.count);
        break;
      case VectorDiagnosticsField::Kind::optional_count:
        if (!(record.*field.optional_count)) break;
        writer.key(field.name);
        writer.unsigned_integer(*(record.*field.optional_count));
        break;
      case VectorDiagnosticsField::Kind::flag:
        writer.key(field.name);
        writer.boolean(record.*field.flag);
        break;
      case VectorDiagnosticsField::Kind::artifacts:
        writer.key(field.name);
        write_record_list(writer, record.artifact_sources);
        break;
    }
  }
  writer.end_object();
}

template <common::ResultWriter W>
void write_vector_index_query_result(W& writer, const VectorIndexQueryResult& record) {
  writer.begin_object();
  writer.key("matches");
  write_record_list(writer, record.matches);
  writer.key("diagnostics");
  record.diagnostics.write_json(writer);
  writer.end_object();
}

VectorIndexStatus read_vector_diagnostics_field(VectorDiagnostics& record, const VectorDiagnosticsField& field,
                                         const cj::JsonContent* member, cj::ContentSource source) {
  switch (field.kind) {
    case VectorDiagnosticsField::Kind::text: {
      MORVEX_ASSIGN_OR_RETURN(record.*field.text, cj::read_string(*member));
      return {};
    }
    case VectorDiagnosticsField::Kind::optional_text: {
      (record.*field.optional_text).reset();
      if (member == nullptr) return {};
      MORVEX_ASSIGN_OR_RETURN(record.*field.optional_text, cj::read_string(*member));
      return {};
    }
    case VectorDiagnosticsField::Kind::count: {
      MORVEX_ASSIGN_OR_RETURN(record.*field.count, cj::read_u64(*member));
      return {};
    }
    case VectorDiagnosticsField::Kind::optional_count: {
      (record.*field.optional_count).reset();
      if (member == nullptr) return {};
      MORVEX_ASSIGN_OR_RETURN(record.*field.optional_count, cj::read_u64(*member));
      return {};
    }
    case VectorDiagnosticsField::Kind::flag: {
      MORVEX_ASSIGN_OR_RETURN(record.*field.flag, cj::read_bool(*member));
      return {};
    }
    case VectorDiagnosticsField::Kind::artifacts: {
      MORVEX_ASSIGN_OR_RETURN(record.artifact_sources,
                              read_record_list<VectorIndexArtifactSource>(*member, source));
      return {};
    }
  }
  return {};
}

}  // namespace

// --- VectorIndexArtifactSource ---
void VectorIndexArtifactSource::write_json(cj::JsonWriter& writer) const { write_vector_artifact_source(writer, *this); }
void VectorIndexArtifactSource::write_json(cj::JsonTreeWriter& writer) const { write_vector_artifact_source(writer, *this); }
nlohmann::json VectorIndexArtifactSource::to_value_tree() const { return tree_of(*this); }

Result<VectorIndexArtifactSource, cj::JsonReadError> VectorIndexArtifactSource::deserialize(
    const cj::JsonContent& value, cj::ContentSource source) {
  VectorIndexArtifactSource record;
  MORVEX_TRY(read_vector_record(value, kVectorArtifactSourceFields, "VectorIndexArtifactSource", source,
                                [&](size_t field, const cj::JsonContent* member) -> VectorIndexStatus {
                                  switch (field) {
                                    case 0: {
                                      MORVEX_ASSIGN_OR_RETURN(record.artifact_id, cj::read_string(*member));
                                      return {};
                                    }
                                    case 1: {
                                      MORVEX_ASSIGN_OR_RETURN(record.status, cj::read_string(*member));
                                      return {};
                                    }
                                    default: {
                                      MORVEX_ASSIGN_OR_RETURN(record.searched, cj::read_bool(*member));
                                      return {};
                                    }
                                  }
                                }));
  return record;
}
Result<VectorIndexArtifactSource, cj::JsonReadError> VectorIndexArtifactSource::deserialize(
    const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// --- VectorIndexDiagnostics ---
void VectorIndexDiagnostics::write_json(cj::JsonWriter& writer) const { write_vector_diagnostics(writer, *this); }
void VectorIndexDiagnostics::write_json(cj::JsonTreeWriter& writer) const { write_vector_diagnostics(writer, *this); }
nlohmann::json VectorIndexDiagnostics::to_value_tree() const { return tree_of(*this); }

Result<VectorIndexDiagnostics, cj::JsonReadError> VectorIndexDiagnostics::deserialize(const cj::JsonContent& value,
                                                                                      cj::ContentSource source) {
  VectorIndexDiagnostics record;
  MORVEX_TRY(read_vector_record(
      value, kVectorDiagnosticsFields, "VectorIndexDiagnostics", source,
      [&](size_t field, const cj::JsonContent* member) -> VectorIndexStatus {
        return read_vector_diagnostics_field(record, kVectorDiagnosticsTable[field], member, source);
      },
      kVectorDiagnosticsArrayOptional));
  return record;
}
Result<VectorIndexDiagnostics, cj::JsonReadError> VectorIndexDiagnostics::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// --- VectorIndexQueryResult ---
void VectorIndexQueryResult::write_json(cj::JsonWriter& writer) const { write_vector_index_query_result(writer, *this); }
void VectorIndexQueryResult::write_json(cj::JsonTreeWriter& writer) const { write_vector_index_query_result(writer, *this); }
nlohmann::json VectorIndexQueryResult::to_value_tree() const { return tree_of(*this); }

Result<VectorIndexQueryResult, cj::JsonReadError> VectorIndexQueryResult::deserialize(const cj::JsonContent& value,
                                                                                      cj::ContentSource source) {
  VectorIndexQueryResult record;
  MORVEX_TRY(read_vector_record(value, kVectorIndexQueryResultFields, "VectorIndexQueryResult", source,
                                [&](size_t field, const cj::JsonContent* member) -> VectorIndexStatus {
                                  if (field == 0) {
                                    MORVEX_ASSIGN_OR_RETURN(record.matches, read_vector_matches(*member, source));
                                    return {};
                                  }
                                  MORVEX_ASSIGN_OR_RETURN(record.diagnostics,
                                                          VectorIndexDiagnostics::deserialize(*member, source));
                                  return {};
                                }));
  return record;
}
Result<VectorIndexQueryResult, cj::JsonReadError> VectorIndexQueryResult::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

}  // namespace morvex::executor::types::vector
