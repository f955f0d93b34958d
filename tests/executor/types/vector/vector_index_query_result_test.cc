/*
 * Checks the JSON forms of a vector index query result: its matches, its 29-member diagnostics and
 * the artifact sources listed in them. One filled diagnostics record is paired with three
 * literals, namely text in declared order, key-sorted tree text and a positional array. The larger
 * result reuses those literals, and the refusal cases are cut or edited from them, so a change to
 * the record's members must be carried through the fixture, the literals and the place numbers
 * used below. Sparse records, unknown keys and float scores are covered as well.
 */
#include "executor/types/vector/vector_index_query_result.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/json_parser.h"
#include "executor/types/vector/vector_record_test_support.h"
#include "fixtures/record_texts.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::types::vector {
namespace {

using testing::expect_vector_paths;
using testing::expect_vector_reads;
using testing::expect_vector_refusals;
using testing::kVectorReads;
using testing::tree_text_of;
using testing::vector_read_refusal;
using testing::VectorRefusalCase;

namespace cj = core::json;

// Fills every member, both optional ones included. The run from hnsw_graph_builds to derived_bytes
// counts from 5 to 12, so two of those swapped in a writer or reader would show up.
VectorIndexDiagnostics full_index_diagnostics() {
  VectorIndexDiagnostics d;
  d.collection = "docs";
  d.manifest_status = "loaded";
  d.manifest_generation = 3;
  d.manifest_ref_count = 4;
  d.manifest_inherited_ref_count = 1;
  d.manifest_owned_ref_count = 3;
  d.active_delta_count = 2;
  d.policy_mode = "auto";
  d.collection_exact_threshold = 64;
  d.source_flat_threshold = 64;
  // The largest u64 must keep all its digits on every path; the literals below spell it
  // 18446744073709551615.
  d.source_hnsw_threshold = UINT64_MAX;
  d.overfetch_factor = 4;
  d.filtered_underfill_fallback = true;
  d.active_delta_seal_threshold = 16;
  d.hnsw_memory_budget_bytes = 67108864;
  d.source_candidate_limit = 40;
  d.resolved_index_kind_summary = "flat";
  d.exact_fallback_count = 0;
  d.hnsw_graph_builds = 5;
  d.indexed_source_count = 6;
  d.exact_source_count = 7;
  d.flat_source_count = 8;
  d.hnsw_source_count = 9;
  d.active_delta_source_count = 10;
  d.indexed_vector_count = 11;
  d.derived_bytes = 12;
  d.last_query_used_index = true;
  // The reason is carried as plain text, so a word the reader has no list for must pass through
  // unchanged.
  d.last_query_fallback_reason = "brand_new_reason";
  // Two entries with different status and flag show that list order and the members of each entry
  // are kept.
  d.artifact_sources = {{"a1", "loaded", true}, {"a2", "over_budget", false}};
  return d;
}

// Keys stand in declared order, which also fixes the places in the array form: manifest_generation
// is place 2, last_query_fallback_reason 27 and artifact_sources 28. The list being last matters
// to a case below that drops the final entry.
constexpr std::string_view kIndexDiagnosticsText =
    R"({"collection":"docs","manifest_status":"loaded","manifest_generation":3,"manifest_ref_count":4,)"
    R"("manifest_inherited_ref_count":1,"manifest_owned_ref_count":3,"active_delta_count":2,"policy_mode":"auto",)"
    R"("collection_exact_threshold":64,"source_flat_threshold":64,"source_hnsw_threshold":18446744073709551615,)"
    R"("overfetch_factor":4,"filtered_underfill_fallback":true,"active_delta_seal_threshold":16,)"
    R"("hnsw_memory_budget_bytes":67108864,"source_candidate_limit":40,"resolved_index_kind_summary":"flat",)"
    R"("exact_fallback_count":0,"hnsw_graph_builds":5,"indexed_source_count":6,"exact_source_count":7,)"
    R"("flat_source_count":8,"hnsw_source_count":9,"active_delta_source_count":10,"indexed_vector_count":11,)"
    R"("derived_bytes":12,"last_query_used_index":true,"last_query_fallback_reason":"brand_new_reason",)"
    R"("artifact_sources":[{"artifact_id":"a1","status":"loaded","searched":true},)"
    R"({"artifact_id":"a2","status":"over_budget","searched":false}]})";

// The same record with keys sorted at both levels, so inside an artifact source "searched" comes
// before "status".
constexpr std::string_view kIndexDiagnosticsTreeText =
    R"({"active_delta_count":2,"active_delta_seal_threshold":16,"active_delta_source_count":10,)"
    R"("artifact_sources":[{"artifact_id":"a1","searched":true,"status":"loaded"},)"
    R"({"artifact_id":"a2","searched":false,"status":"over_budget"}],"collection":"docs",)"
    R"("collection_exact_threshold":64,"derived_bytes":12,"exact_fallback_count":0,"exact_source_count":7,)"
    R"("filtered_underfill_fallback":true,"flat_source_count":8,"hnsw_graph_builds":5,)"
    R"("hnsw_memory_budget_bytes":67108864,"hnsw_source_count":9,"indexed_source_count":6,)"
    R"("indexed_vector_count":11,"last_query_fallback_reason":"brand_new_reason","last_query_used_index":true,)"
    R"("manifest_generation":3,"manifest_inherited_ref_count":1,"manifest_owned_ref_count":3,)"
    R"("manifest_ref_count":4,"manifest_status":"loaded","overfetch_factor":4,"policy_mode":"auto",)"
    R"("resolved_index_kind_summary":"flat","source_candidate_limit":40,"source_flat_threshold":64,)"
    R"("source_hnsw_threshold":18446744073709551615})";

// The 29 values by position. The first artifact source is itself positional and the second an
// object, so both forms are read within one list.
constexpr std::string_view kIndexDiagnosticsArrayText =
    R"(["docs","loaded",3,4,1,3,2,"auto",64,64,18446744073709551615,4,true,16,67108864,40,"flat",0,5,6,7,8,9,10,)"
    R"(11,12,true,"brand_new_reason",[["a1","loaded",true],{"artifact_id":"a2","status":"over_budget","searched":false}]])";

// The diagnostics array with element `at` replaced by `with` (or cut there
// when `with` is empty).
std::string index_diagnostics_array(size_t at, std::string_view with) {
  auto content = cj::parse_content(kIndexDiagnosticsArrayText);
  EXPECT_TRUE(content.has_value());
  // A copy of the parsed elements, so they can be cut or replaced by place without counting commas
  // in the literal.
  std::vector<cj::JsonContent> items = content->items;
  if (with.empty()) {
    // Keeps places 0 to at - 1, so `at` is also the length left: 27 leaves 27 elements and removes
    // the fallback reason and the artifact list.
    items.resize(at);
  } else {
    // The replacement is parsed as JSON, so "-1" becomes a number and not a string.
    items[at] = *cj::parse_content(with);
  }
  return cj::to_compact_text(cj::JsonContent::sequence(std::move(items)));
}

TEST(VectorIndexQueryResult, EveryRecordIsWrittenBothWaysAndReadBackOnEveryPath) {
  const VectorIndexDiagnostics full = full_index_diagnostics();
  expect_vector_paths(full, kIndexDiagnosticsText, kIndexDiagnosticsTreeText, kIndexDiagnosticsArrayText);

  // The two optional members are left out when none: 27 keys, no null.
  VectorIndexDiagnostics sparse = full;
  // Clears the two optional members and empties the list. The list is required, so it must still
  // be written, as "[]", while the other two lose their keys.
  sparse.manifest_generation.reset();
  sparse.last_query_fallback_reason.reset();
  sparse.artifact_sources.clear();
  const std::string sparse_text = test::text_of(sparse);
  EXPECT_EQ(sparse_text.find("null"), std::string::npos);
  EXPECT_EQ(sparse_text.find("manifest_generation"), std::string::npos);
  EXPECT_NE(sparse_text.find(R"("artifact_sources":[])"), std::string::npos);
  ASSERT_OK_AND_ASSIGN(cj::JsonContent sparse_content, cj::parse_content(sparse_text));
  // 29 members less the two absent ones.
  EXPECT_EQ(sparse_content.entries.size(), 27u);
  expect_vector_reads(sparse_text, sparse);
  expect_vector_reads(tree_text_of(sparse), sparse);
  {
    // Builds the same sparse record by position. Places 2 and 27 take null because later members
    // follow them, and place 28 takes an empty sequence, since the list itself may not be absent.
    auto items = cj::parse_content(kIndexDiagnosticsArrayText)->items;
    items[2] = cj::JsonContent::null();
    items[27] = cj::JsonContent::null();
    items[28] = cj::JsonContent::sequence({});
    expect_vector_reads(cj::to_compact_text(cj::JsonContent::sequence(std::move(items))), sparse);
  }

  // The quote in the identifier must be escaped on writing and restored on reading.
  expect_vector_paths(VectorIndexArtifactSource{"x\"", "not_selected", false},
                      R"({"artifact_id":"x\"","status":"not_selected","searched":false})",
                      R"({"artifact_id":"x\"","searched":false,"status":"not_selected"})", R"(["x\"","not_selected",false])");

  // The score 0.1f shows the two writers' number forms. The text has the short float form 0.1,
  // while the tree holds the float widened to double and prints 0.10000000149011612; both must
  // read back to the same float. The array form also gives the second score as the integer 1 and
  // leaves off the first match's metadata.
  const VectorIndexQueryResult result{{{"a", 0.1f, std::nullopt}, {"b", 1.0f, cj::JsonContent::string("m")}}, full};
  expect_vector_paths(result,
                      R"({"matches":[{"key":"a","score":0.1},{"key":"b","score":1.0,"metadata":"m"}],"diagnostics":)" +
                          std::string(kIndexDiagnosticsText) + "}",
                      R"({"diagnostics":)" + std::string(kIndexDiagnosticsTreeText) +
                          R"(,"matches":[{"key":"a","score":0.10000000149011612},{"key":"b","metadata":"m","score":1.0}]})",
                      R"([[["a",0.1],["b",1,"m"]],)" + std::string(kIndexDiagnosticsArrayText) + "]");
  // The members arrive in reverse order behind an unknown key with nested content, which must be
  // skipped, and an empty match list is a valid result.
  expect_vector_reads(R"({"zzz":{"q":[1]},"diagnostics":)" + std::string(kIndexDiagnosticsText) + R"(,"matches":[]})",
                      VectorIndexQueryResult{{}, full});
}

TEST(VectorIndexQueryResult, RefusalsCarryTheReadersExactMessages) {
  constexpr auto result = &vector_read_refusal<VectorIndexQueryResult>;
  constexpr auto diagnostics = &vector_read_refusal<VectorIndexDiagnostics>;
  constexpr auto artifact = &vector_read_refusal<VectorIndexArtifactSource>;
  // Two elements end just before the optional manifest_generation at place 2. The reader passes
  // over it and stops at manifest_ref_count, place 3, so the message says 3 and not 2.
  const std::string two = index_diagnostics_array(2, "");
  // With 27 elements the optional reason at place 27 is passed over and reading stops at the list,
  // place 28. With 28 elements the reason is present and reading stops at the same place, so both
  // give "invalid length 28".
  const std::string twenty_seven = index_diagnostics_array(27, "");
  const std::string twenty_eight = index_diagnostics_array(28, "");
  // Inserting at size - 1 puts the extra element just before the closing bracket, making 30.
  const std::string thirty = std::string(kIndexDiagnosticsArrayText).insert(kIndexDiagnosticsArrayText.size() - 1, ",0");
  // Place 17 is exact_fallback_count, an unsigned count. There -1 fails on range, while 3.0 fails
  // on type although its value is whole.
  const std::string negative = index_diagnostics_array(17, "-1");
  const std::string fractional = index_diagnostics_array(17, "3.0");
  // Place 12 is filtered_underfill_fallback, where a 1 must not pass for true.
  const std::string bad_flag = index_diagnostics_array(12, "1");
  const std::string diag_missing_list = [] {
    auto content = *cj::parse_content(kIndexDiagnosticsText);
    // Entries keep the order of the text, so dropping the last one removes artifact_sources.
    // Unlike an optional member, the missing list must be refused and not read as empty.
    content.entries.pop_back();
    return cj::to_compact_text(content);
  }();
  const std::string long_result = "[[]," + std::string(kIndexDiagnosticsText) + ",0]";
  // Position 1 is just after the opening brace, so this adds an earlier policy_mode to the one
  // already there. Buffered content sees both and refuses; a value tree has one value per key and
  // still reads.
  const std::string diag_twice = std::string(kIndexDiagnosticsText).insert(1, R"("policy_mode":"x",)");
  // Faults inside a member come before faults of the record around it. In [[],[],0] the empty
  // diagnostics array is reported with length 0 before the surplus third element, and a match with
  // one element is reported before the missing diagnostics. A null for the required collection is
  // a type error, not a missing field.
  const VectorRefusalCase cases[] = {
      {result, "[]", "invalid length 0, expected struct VectorIndexQueryResult with 2 elements"},
      {result, "[[]]", "invalid length 1, expected struct VectorIndexQueryResult with 2 elements"},
      {result, R"([[],[],0])", "invalid length 0, expected struct VectorIndexDiagnostics with 29 elements"},
      {result, long_result, "invalid length 3, expected 2 elements in sequence",
       "invalid length 3, expected fewer elements in array"},
      {result, R"({"matches":[]})", "missing field `diagnostics`"},
      // A value tree visits its keys in byte order, so its first fault differs.
      {result, R"({"matches":{},"diagnostics":1})", "invalid type: map, expected a sequence",
       "invalid type: integer `1`, expected struct VectorIndexDiagnostics"},
      {result, R"({"matches":[],"diagnostics":1})", "invalid type: integer `1`, expected struct VectorIndexDiagnostics"},
      {result, R"({"matches":[["a"]]})", "invalid length 1, expected struct VectorMatch with 3 elements"},
      {result, "2.5", "invalid type: floating point `2.5`, expected struct VectorIndexQueryResult"},
      {diagnostics, two, "invalid length 3, expected struct VectorIndexDiagnostics with 29 elements"},
      {diagnostics, twenty_seven, "invalid length 28, expected struct VectorIndexDiagnostics with 29 elements"},
      {diagnostics, twenty_eight, "invalid length 28, expected struct VectorIndexDiagnostics with 29 elements"},
      {diagnostics, thirty, "invalid length 30, expected 29 elements in sequence",
       "invalid length 30, expected fewer elements in array"},
      {diagnostics, negative, "invalid value: integer `-1`, expected u64"},
      {diagnostics, fractional, "invalid type: floating point `3.0`, expected u64"},
      {diagnostics, bad_flag, "invalid type: integer `1`, expected a boolean"},
      {diagnostics, R"({"policy_mode":"auto"})", "missing field `collection`"},
      {diagnostics, diag_missing_list, "missing field `artifact_sources`"},
      {diagnostics, diag_twice, "duplicate field `policy_mode`", kVectorReads},
      {diagnostics, R"({"collection":null})", "invalid type: null, expected a string"},
      {diagnostics, R"({"artifact_sources":[7]})", "invalid type: integer `7`, expected struct VectorIndexArtifactSource"},
      {artifact, R"(["a","loaded",true,0])", "invalid length 4, expected 3 elements in sequence",
       "invalid length 4, expected fewer elements in array"},
      {artifact, R"(["a","loaded"])", "invalid length 2, expected struct VectorIndexArtifactSource with 3 elements"},
      {artifact, R"({"artifact_id":"a","status":"s","searched":1})", "invalid type: integer `1`, expected a boolean"},
      {artifact, R"({"artifact_id":"a","searched":true})", "missing field `status`"},
  };
  expect_vector_refusals(cases);
}

}  // namespace
}  // namespace morvex::executor::types::vector
