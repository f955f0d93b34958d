#include "executor/types/vector/vector_index_query_result.h"

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "executor/types/vector/vector_record_fields.h"

namespace morvex::executor::types::vector {

namespace cj = core::json;

namespace {

using VectorIndexStatus = Result<void, cj::JsonReadError>;
using Diagnostics = VectorIndexDiagnostics;

// One table drives the writers and the reader of the diagnostics, so the
// key order written and the element order read cannot drift apart.
struct DiagnosticsField {
  enum class Kind : uint8_t { text, optional_text, count, optional_count, flag, artifacts };
  std::string_view name;
  Kind kind = Kind::text;
  std::string Diagnostics::* text = nullptr;
  std::optional<std::string> Diagnostics::* optional_text = nullptr;
  uint64_t Diagnostics::* count = nullptr;
  std::optional<uint64_t> Diagnostics::* optional_count = nullptr;
  bool Diagnostics::* flag = nullptr;
};

constexpr DiagnosticsField text_field(std::string_view name, std::string Diagnostics::* member) {
  DiagnosticsField field{name, DiagnosticsField::Kind::text};
  field.text = member;
  return field;
}
constexpr DiagnosticsField optional_text_field(std::string_view name, std::optional<std::string> Diagnostics::* member) {
  DiagnosticsField field{name, DiagnosticsField::Kind::optional_text};
  field.optional_text = member;
  return field;
}
constexpr DiagnosticsField count_field(std::string_view name, uint64_t Diagnostics::* member) {
  DiagnosticsField field{name, DiagnosticsField::Kind::count};
  field.count = member;
  return field;
}
constexpr DiagnosticsField optional_count_field(std::string_view name, std::optional<uint64_t> Diagnostics::* member) {
  DiagnosticsField field{name, DiagnosticsField::Kind::optional_count};
  field.optional_count = member;
  return field;
}
constexpr DiagnosticsField flag_field(std::string_view name, bool Diagnostics::* member) {
  DiagnosticsField field{name, DiagnosticsField::Kind::flag};
  field.flag = member;
  return field;
}

constexpr std::array<DiagnosticsField, 29> kDiagnosticsTable{{
    text_field("collection", &Diagnostics::collection),
    text_field("manifest_status", &Diagnostics::manifest_status),
    optional_count_field("manifest_generation", &Diagnostics::manifest_generation),
    count_field("manifest_ref_count", &Diagnostics::manifest_ref_count),
    count_field("manifest_inherited_ref_count", &Diagnostics::manifest_inherited_ref_count),
    count_field("manifest_owned_ref_count", &Diagnostics::manifest_owned_ref_count),
    count_field("active_delta_count", &Diagnostics::active_delta_count),
    text_field("policy_mode", &Diagnostics::policy_mode),
    count_field("collection_exact_threshold", &Diagnostics::collection_exact_threshold),
    count_field("source_flat_threshold", &Diagnostics::source_flat_threshold),
    count_field("source_hnsw_threshold", &Diagnostics::source_hnsw_threshold),
    count_field("overfetch_factor", &Diagnostics::overfetch_factor),
    flag_field("filtered_underfill_fallback", &Diagnostics::filtered_underfill_fallback),
    count_field("active_delta_seal_threshold", &Diagnostics::active_delta_seal_threshold),
    count_field("hnsw_memory_budget_bytes", &Diagnostics::hnsw_memory_budget_bytes),
    count_field("source_candidate_limit", &Diagnostics::source_candidate_limit),
    text_field("resolved_index_kind_summary", &Diagnostics::resolved_index_kind_summary),
    count_field("exact_fallback_count", &Diagnostics::exact_fallback_count),
    count_field("hnsw_graph_builds", &Diagnostics::hnsw_graph_builds),
    count_field("indexed_source_count", &Diagnostics::indexed_source_count),
    count_field("exact_source_count", &Diagnostics::exact_source_count),
    count_field("flat_source_count", &Diagnostics::flat_source_count),
    count_field("hnsw_source_count", &Diagnostics::hnsw_source_count),
    count_field("active_delta_source_count", &Diagnostics::active_delta_source_count),
    count_field("indexed_vector_count", &Diagnostics::indexed_vector_count),
    count_field("derived_bytes", &Diagnostics::derived_bytes),
    flag_field("last_query_used_index", &Diagnostics::last_query_used_index),
    optional_text_field("last_query_fallback_reason", &Diagnostics::last_query_fallback_reason),
    DiagnosticsField{"artifact_sources", DiagnosticsField::Kind::artifacts},
}};

constexpr bool is_optional_diagnostic(const DiagnosticsField& field) {
  return field.kind == DiagnosticsField::Kind::optional_text || field.kind == DiagnosticsField::Kind::optional_count;
}

constexpr std::array<cj::FieldSpec, 29> kDiagnosticsFields = [] {
  std::array<cj::FieldSpec, 29> specs{};
  for (size_t i = 0; i < kDiagnosticsTable.size(); ++i)
    specs[i] = cj::FieldSpec{kDiagnosticsTable[i].name, !is_optional_diagnostic(kDiagnosticsTable[i])};
  return specs;
}();

constexpr uint32_t kDiagnosticsArrayOptional = [] {
  uint32_t bits = 0;
  for (size_t i = 0; i < kDiagnosticsTable.size(); ++i)
    if (is_optional_diagnostic(kDiagnosticsTable[i])) bits |= 1u << i;
  return bits;
}();

constexpr std::array<cj::FieldSpec, 3> kArtifactSourceFields{{{"artifact_id", true}, {"status", true}, {"searched", true}}};
constexpr std::array<cj::FieldSpec, 2> kIndexQueryResultFields{{{"matches", true}, {"diagnostics", true}}};

template <common::ResultWriter W>
void write_artifact_source(W& writer, const VectorIndexArtifactSource& record) {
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
void write_diagnostics(W& writer, const Diagnostics& record) {
  writer.begin_object();
  for (const DiagnosticsField& field : kDiagnosticsTable) {
    switch (field.kind) {
      case DiagnosticsField::Kind::text:
        writer.key(field.name);
        writer.string(record.*field.text);
        break;
      case DiagnosticsField::Kind::optional_text:
        if (!(record.*field.optional_text)) break;
        writer.key(field.name);
        writer.string(*(record.*field.optional_text));
        break;
      case DiagnosticsField::Kind::count:
        writer.key(field.name);
        writer.unsigned_integer(record.*field.count);
        break;
      case DiagnosticsField::Kind::optional_count:
        if (!(record.*field.optional_count)) break;
        writer.key(field.name);
        writer.unsigned_integer(*(record.*field.optional_count));
        break;
      case DiagnosticsField::Kind::flag:
        writer.key(field.name);
        writer.boolean(record.*field.flag);
        break;
      case DiagnosticsField::Kind::artifacts:
        writer.key(field.name);
        write_record_list(writer, record.artifact_sources);
        break;
    }
  }
  writer.end_object();
}

template <common::ResultWriter W>
void write_index_query_result(W& writer, const VectorIndexQueryResult& record) {
  writer.begin_object();
  writer.key("matches");
  write_record_list(writer, record.matches);
  writer.key("diagnostics");
  record.diagnostics.write_json(writer);
  writer.end_object();
}

VectorIndexStatus read_diagnostics_field(Diagnostics& record, const DiagnosticsField& field,
                                         const cj::JsonContent* member, cj::ContentSource source) {
  switch (field.kind) {
    case DiagnosticsField::Kind::text: {
      MORVEX_ASSIGN_OR_RETURN(record.*field.text, cj::read_string(*member));
      return {};
    }
    case DiagnosticsField::Kind::optional_text: {
      (record.*field.optional_text).reset();
      if (member == nullptr) return {};
      MORVEX_ASSIGN_OR_RETURN(record.*field.optional_text, cj::read_string(*member));
      return {};
    }
    case DiagnosticsField::Kind::count: {
      MORVEX_ASSIGN_OR_RETURN(record.*field.count, cj::read_u64(*member));
      return {};
    }
    case DiagnosticsField::Kind::optional_count: {
      (record.*field.optional_count).reset();
      if (member == nullptr) return {};
      MORVEX_ASSIGN_OR_RETURN(record.*field.optional_count, cj::read_u64(*member));
      return {};
    }
    case DiagnosticsField::Kind::flag: {
      MORVEX_ASSIGN_OR_RETURN(record.*field.flag, cj::read_bool(*member));
      return {};
    }
    case DiagnosticsField::Kind::artifacts: {
      MORVEX_ASSIGN_OR_RETURN(record.artifact_sources,
                              read_vector_record_list<VectorIndexArtifactSource>(*member, source));
      return {};
    }
  }
  return {};
}

}  // namespace

// --- VectorIndexArtifactSource ---
void VectorIndexArtifactSource::write_json(cj::JsonWriter& writer) const { write_artifact_source(writer, *this); }
void VectorIndexArtifactSource::write_json(cj::JsonTreeWriter& writer) const { write_artifact_source(writer, *this); }
nlohmann::json VectorIndexArtifactSource::to_value_tree() const { return tree_of(*this); }

Result<VectorIndexArtifactSource, cj::JsonReadError> VectorIndexArtifactSource::deserialize(
    const cj::JsonContent& value, cj::ContentSource source) {
  VectorIndexArtifactSource record;
  MORVEX_TRY(read_vector_record(value, kArtifactSourceFields, "VectorIndexArtifactSource", source,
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
void VectorIndexDiagnostics::write_json(cj::JsonWriter& writer) const { write_diagnostics(writer, *this); }
void VectorIndexDiagnostics::write_json(cj::JsonTreeWriter& writer) const { write_diagnostics(writer, *this); }
nlohmann::json VectorIndexDiagnostics::to_value_tree() const { return tree_of(*this); }

Result<VectorIndexDiagnostics, cj::JsonReadError> VectorIndexDiagnostics::deserialize(const cj::JsonContent& value,
                                                                                      cj::ContentSource source) {
  VectorIndexDiagnostics record;
  MORVEX_TRY(read_vector_record(
      value, kDiagnosticsFields, "VectorIndexDiagnostics", source,
      [&](size_t field, const cj::JsonContent* member) -> VectorIndexStatus {
        return read_diagnostics_field(record, kDiagnosticsTable[field], member, source);
      },
      kDiagnosticsArrayOptional));
  return record;
}
Result<VectorIndexDiagnostics, cj::JsonReadError> VectorIndexDiagnostics::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// --- VectorIndexQueryResult ---
void VectorIndexQueryResult::write_json(cj::JsonWriter& writer) const { write_index_query_result(writer, *this); }
void VectorIndexQueryResult::write_json(cj::JsonTreeWriter& writer) const { write_index_query_result(writer, *this); }
nlohmann::json VectorIndexQueryResult::to_value_tree() const { return tree_of(*this); }

Result<VectorIndexQueryResult, cj::JsonReadError> VectorIndexQueryResult::deserialize(const cj::JsonContent& value,
                                                                                      cj::ContentSource source) {
  VectorIndexQueryResult record;
  MORVEX_TRY(read_vector_record(value, kIndexQueryResultFields, "VectorIndexQueryResult", source,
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
