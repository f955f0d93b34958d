/*
 * Checks how branch lists, single branches, branch deletions and remote origins are read from JSON
 * and written back. Sample records and small builders assemble payload texts, which go to the
 * shared payload_cases helpers. Well-formed results go through a read-back check, while the tables
 * pair a result type and its data with the expected outcome. That outcome is either "ok: "
 * followed by the complete rewritten result, or the exact refusal message. The samples are spliced
 * into larger texts, so a change to one of them reaches several cases.
 */
#include "executor/output/described_payloads.h"

#include <gtest/gtest.h>

#include <string>

#include "payload_case_reading.h"

namespace morvex::executor::output {
namespace {

using payload_cases::kCaseEffect;
using payload_cases::PayloadCase;

// A branch without a parent: `parent` and `deleted_at` are written as null, while `merge_parent`
// is left out entirely.
constexpr std::string_view kCaseBranch =
    R"({"name":"main","branch_id":"b1","generation":0,"status":"active","parent":null,"created_at":5,)"
    R"("deleted_at":null,"state_revision":2})";
// The counterpart with the optional parts filled: a fork parent, a merge parent and a deletion
// time. The nulls sit elsewhere here, in `created_at` and `merged_timestamp`, so between them the
// two samples cover both states of `parent`, `created_at` and `deleted_at`.
constexpr std::string_view kCaseForkedBranch =
    R"({"name":"f","branch_id":"b2","generation":3,"status":"deleted",)"
    R"("parent":{"name":"main","branch_id":"b1","generation":0,"fork_version":9,"fork_timestamp":10},)"
    R"("merge_parent":{"source_name":"x","source_branch_id":"b3","source_generation":1,"merged_at":11,)"
    R"("merged_timestamp":null},"created_at":null,"deleted_at":12,"state_revision":4})";
// The fetch time is 18446744073709551615, the largest u64, which a reader going through a signed
// or floating type would spoil. One frontier entry has a `local_version` and the other leaves it
// out.
constexpr std::string_view kCaseOrigin =
    R"({"remote_url":"https://hub","dataset":"d","branch":"main","manifest_hash":"h","fetched_at_micros":18446744073709551615,)"
    R"("base_frontier":[{"branch":"main","base":"c1","local_version":3},{"branch":"dev","base":"c2"}]})";

// `tail` is pasted in after the three required members and before the closing brace, so it must be
// empty or start with a comma. `deleted` must stay first: one case below replaces 4 characters at
// offset 11, which is exactly the `true` after the 11 characters of `{"deleted":`.
std::string branch_delete_payload(std::string_view tail) {
  return R"({"deleted":true,"effect":)" + std::string(kCaseEffect) + R"(,"branch":)" + std::string(kCaseBranch) +
         std::string(tail) + "}";
}

// `origin` is raw JSON, so a string has to bring its own quotes, and `3` or `{}` can be passed as
// they are.
std::string origin_payload(std::string_view origin) { return R"({"origin":)" + std::string(origin) + "}"; }

// The texts cover both states of the optional parts: a last page without a cursor and an empty
// page with one, a delete with and without generations and cleanup, and an origin that is null or
// filled.
TEST(BranchPayloadReadersTest, EveryResultReadsBackFromEveryKeyOrder) {
  // These are written in the writer's own form, with explicit nulls where it puts them, because
  // they are expected to come back unchanged.
  const std::string texts[] = {
      R"({"type":"branches","data":{"items":[)" + std::string(kCaseBranch) + "," + std::string(kCaseForkedBranch) +
          R"(],"has_more":false,"cursor":null}})",
      R"({"type":"branches","data":{"items":[],"has_more":true,"cursor":"next"}})",
      R"({"type":"branch_delete_result","data":)" +
          branch_delete_payload(R"(,"generation_before":0,"generation_after":1,)"
                                R"("cleanup":{"removed_refs":1,"releasable_tables":2,"protected_tables":3})") +
          "}",
      R"({"type":"branch_delete_result","data":)" +
          branch_delete_payload(R"(,"generation_before":null,"generation_after":null,"cleanup":null)") + "}",
      R"({"type":"branch","data":)" + std::string(kCaseForkedBranch) + "}",
      R"({"type":"remote_origin_result","data":{"origin":null}})",
      R"({"type":"remote_origin_result","data":{"origin":)" + std::string(kCaseOrigin) + "}}",
  };
  for (const auto& text : texts) payload_cases::expect_result_reads_back(text);
}

// Unknown members are dropped and absent optional ones become null, whereas a wrong type, a
// missing required key or a contradictory page is refused.
TEST(BranchPayloadReadersTest, BranchRefusalsAndWhatIsKept) {
  // Names are case-sensitive: with `items` present an extra `Items` is ignored, and without it
  // `items` is reported missing.
  const std::string terminal_empty = R"(ok: {"type":"branches","data":{"items":[],"has_more":false,"cursor":null}})";
  // The expected form of a delete that gave only its required members; the writer still puts out
  // both generations and the cleanup, as null.
  const std::string bare_delete =
      R"(ok: {"type":"branch_delete_result","data":)" +
      branch_delete_payload(R"(,"generation_before":null,"generation_after":null,"cleanup":null)") + "}";
  // A page must have a cursor exactly when `has_more` is true. An empty string counts as a cursor,
  // so it is refused on a last page. The result data itself must be an object, which is why
  // `[true]` is refused by type, but the nested cleanup may also be an array by position:
  // `[1,2,3,4]` is refused only for having 4 elements instead of 3.
  const PayloadCase cases[] = {
      {"branches", "null", "invalid type: null, expected struct variant Output::Branches"},
      {"branch_delete_result", "[true]", "invalid type: sequence, expected struct variant Output::BranchDeleteResult"},
      {"branches", R"({"items":[],"has_more":false,"Items":[1],"cursor":null})", terminal_empty},
      {"branches", R"({"items":[],"has_more":true})", "non-terminal pages must carry a continuation cursor"},
      {"branches", R"({"items":[],"has_more":true,"cursor":null})",
       "non-terminal pages must carry a continuation cursor"},
      {"branches", R"({"items":[],"has_more":false,"cursor":""})",
       "terminal pages must not carry a continuation cursor"},
      {"branches", "{}", "missing field `items`"},
      {"branches", R"({"Items":[],"has_more":false})", "missing field `items`"},
      {"branches", R"({"items":[]})", "missing field `has_more`"},
      {"branches", R"({"items":[],"has_more":"no"})", R"(invalid type: string "no", expected a boolean)"},
      {"branches", R"({"items":[],"has_more":1})", "invalid type: integer `1`, expected a boolean"},
      {"branches", R"({"items":[],"has_more":false,"cursor":5})", "invalid type: integer `5`, expected a string"},
      {"branches", R"({"items":null,"has_more":false})", "invalid type: null, expected a sequence"},
      {"branches", R"({"items":[{"name":"m"}],"has_more":false})", "missing field `branch_id`"},
      // Only the three required keys: generations and cleanup absent, written back as null.
      {"branch_delete_result", branch_delete_payload(R"(,"extra":{"a":1})"), bare_delete},
      {"branch_delete_result", branch_delete_payload(R"(,"generation_before":null,"cleanup":null)"), bare_delete},
      {"branch_delete_result", R"({"deleted":true})", "missing field `effect`"},
      {"branch_delete_result", R"({"deleted":true,"effect":)" + std::string(kCaseEffect) + "}",
       "missing field `branch`"},
      {"branch_delete_result", branch_delete_payload("").replace(11, 4, "1"),
       "invalid type: integer `1`, expected a boolean"},
      {"branch_delete_result", R"({"deleted":true,"effect":null,"branch":)" + std::string(kCaseBranch) + "}",
       "invalid type: null, expected struct MutationEffect"},
      {"branch_delete_result", R"({"deleted":null})", "invalid type: null, expected a boolean"},
      {"branch_delete_result", branch_delete_payload(R"(,"generation_after":-1)"),
       "invalid value: integer `-1`, expected u64"},
      // Values are read before missing keys are looked for.
      {"branch_delete_result", R"({"cleanup":"x","effect":)" + std::string(kCaseEffect) + "}",
       R"(invalid type: string "x", expected struct BranchCleanupItem)"},
      {"branch_delete_result", branch_delete_payload(R"(,"cleanup":{"removed_refs":1})"),
       "missing field `releasable_tables`"},
      {"branch_delete_result", branch_delete_payload(R"(,"cleanup":[1,2,3,4])"),
       "forms differ: invalid length 4, expected 3 elements in sequence | "
       "invalid length 4, expected fewer elements in array"},
  };
  payload_cases::expect_payload_cases(cases);
}

// `origin` may be null or absent, but once given it must be complete, with `base_frontier` an
// array and not null.
TEST(BranchPayloadReadersTest, RemoteOriginRefusalsAndWhatIsKept) {
  // An empty object, and one with only an unknown extra member, are both written back with an
  // explicit null origin.
  const std::string no_origin = R"(ok: {"type":"remote_origin_result","data":{"origin":null}})";
  // Positional input comes back as an object with named members. The missing `local_version` is
  // left out, not written as null, whether the input omitted it or gave null.
  const std::string two_element_entry =
      R"(ok: {"type":"remote_origin_result","data":{"origin":{"remote_url":"u","dataset":"d","branch":"b",)"
      R"("manifest_hash":"h","fetched_at_micros":1,"base_frontier":[{"branch":"main","base":"c"}]}}})";
  // By position an origin is remote_url, dataset, branch, manifest_hash, fetched_at_micros,
  // base_frontier. The last one is required, so 5 values are too few and 7 too many. A frontier
  // entry has 3 places, of which only the last is optional: 2 values are accepted, while 1 or 4
  // are refused.
  const PayloadCase cases[] = {
      {"remote_origin_result", "null", "invalid type: null, expected struct variant Output::RemoteOriginResult"},
      {"remote_origin_result", "{}", no_origin},
      {"remote_origin_result", R"({"origin":null,"note":[1]})", no_origin},
      {"remote_origin_result", origin_payload("{}"), "missing field `remote_url`"},
      {"remote_origin_result",
       origin_payload(R"({"remote_url":"u","dataset":"d","branch":"b","manifest_hash":"h","base_frontier":[]})"),
       "missing field `fetched_at_micros`"},
      {"remote_origin_result",
       origin_payload(R"({"remote_url":"u","dataset":"d","branch":"b","manifest_hash":"h","fetched_at_micros":-1,)"
                      R"("base_frontier":[]})"),
       "invalid value: integer `-1`, expected u64"},
      {"remote_origin_result",
       origin_payload(R"({"remote_url":"u","dataset":"d","branch":"b","manifest_hash":"h","fetched_at_micros":1.5,)"
                      R"("base_frontier":[]})"),
       "invalid type: floating point `1.5`, expected u64"},
      {"remote_origin_result",
       origin_payload(R"({"remote_url":"u","dataset":"d","branch":"b","manifest_hash":"h","fetched_at_micros":1,)"
                      R"("base_frontier":null})"),
       "invalid type: null, expected a sequence"},
      {"remote_origin_result",
       origin_payload(R"({"remote_url":"u","dataset":"d","branch":"b","manifest_hash":"h","fetched_at_micros":1,)"
                      R"("base_frontier":[null]})"),
       "invalid type: null, expected struct RemoteOriginFrontierInfo"},
      // A frontier entry by position, its optional last value left off or null.
      {"remote_origin_result", origin_payload(R"(["u","d","b","h",1,[["main","c"]]])"), two_element_entry},
      {"remote_origin_result", origin_payload(R"(["u","d","b","h",1,[["main","c",null]]])"), two_element_entry},
      {"remote_origin_result", origin_payload(R"(["u","d","b","h",1,[["main"]]])"),
       "invalid length 1, expected struct RemoteOriginFrontierInfo with 3 elements"},
      {"remote_origin_result", origin_payload(R"(["u","d","b","h",1,[["main","c",1,2]]])"),
       "forms differ: invalid length 4, expected 3 elements in sequence | "
       "invalid length 4, expected fewer elements in array"},
      {"remote_origin_result", origin_payload(R"(["u","d","b","h",1])"),
       "invalid length 5, expected struct RemoteOriginInfo with 6 elements"},
      {"remote_origin_result", origin_payload(R"(["u","d","b","h",1,[],0])"),
       "forms differ: invalid length 7, expected 6 elements in sequence | "
       "invalid length 7, expected fewer elements in array"},
      {"remote_origin_result", origin_payload(R"("u")"), R"(invalid type: string "u", expected struct RemoteOriginInfo)"},
      {"remote_origin_result", origin_payload("3"), "invalid type: integer `3`, expected struct RemoteOriginInfo"},
  };
  payload_cases::expect_payload_cases(cases);
}

}  // namespace
}  // namespace morvex::executor::output
