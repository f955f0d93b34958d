/*
 * Checks how event results are read from JSON and written back: the append result, the count, the
 * two event pages and the list of event types. One sample event and one append builder supply the
 * texts, which go to the shared payload_cases helpers. Complete results must survive being read
 * back, and the table sets a payload against either its rewritten result after "ok: " or its
 * refusal message. The pages follow a common cursor rule but differ in cursor type: u64 for
 * events, text for event types.
 */
#include "executor/output/described_payloads.h"

#include <gtest/gtest.h>

#include <string>

#include "payload_case_reading.h"

namespace morvex::executor::output {
namespace {

using payload_cases::kCaseCommit;
using payload_cases::kCaseEffect;
using payload_cases::PayloadCase;

// `event` must stay the first member and `version` the second. Two cases below cut out the inner
// object by starting at offset 9, just past the 9 characters of `{"event":`, and stopping before
// the first `,"version"`. The inner event must therefore not gain a `version` member of its own.
constexpr std::string_view kCaseEvent =
    R"({"event":{"sequence":0,"event_type":"click","payload":{"x":[1,2]},"timestamp":3,"previous_hash":"00",)"
    R"("hash":"ab"},"version":4,"timestamp":5})";

// `sequence` is pasted in as raw JSON, so the cases can put null, a negative number, `1e3` or a
// quoted string in its place while the other three members stay valid.
std::string event_append_payload(std::string_view sequence) {
  return R"({"sequence":)" + std::string(sequence) + R"(,"event_type":"click","effect":)" + std::string(kCaseEffect) +
         R"(,"commit":)" + std::string(kCaseCommit) + "}";
}

// Edge values are used on purpose: the largest u64 as a sequence, a count of 0, a cursor of 0 on a
// page that has more, and an empty string as an event type. Treating zero or empty as absent would
// lose them.
TEST(EventPayloadReadersTest, EveryResultReadsBackFromEveryKeyOrder) {
  const std::string texts[] = {
      R"({"type":"event_append_result","data":)" + event_append_payload("18446744073709551615") + "}",
      R"({"type":"event_count","data":{"count":0}})",
      R"({"type":"event_records","data":{"items":[)" + std::string(kCaseEvent) + R"(],"has_more":true,"cursor":0}})",
      R"({"type":"event_range_result","data":{"items":[)" + std::string(kCaseEvent) +
          R"(],"has_more":false,"cursor":null}})",
      R"({"type":"event_type_list","data":{"items":["a",""],"has_more":false,"cursor":null}})",
  };
  for (const auto& text : texts) payload_cases::expect_result_reads_back(text);
}

// Values are checked as they are read and missing keys only afterwards, so a payload with both
// faults reports the bad value.
TEST(EventPayloadReadersTest, RefusalsAndWhatIsKept) {
  // One page text serves three result types: both event pages accept the integer cursor 17, and
  // the type list refuses it because its cursor is text.
  const std::string page_17 = R"({"items":[],"has_more":true,"cursor":17})";
  // Numbers are not converted between kinds: `1e3` is a whole number in value but is read as
  // floating point 1000.0 and refused for a u64, as is the string "1". Nested records may be
  // arrays by position. An event entry is event, version, timestamp, so `[{},1,2]` has the right
  // length and fails inside its first element for lack of `sequence`, while 2 or 4 elements fail
  // on length. A commit given as `[1]` falls short of its 6 elements in the same way.
  const PayloadCase cases[] = {
      {"event_count", R"("12")", R"(invalid type: string "12", expected struct variant Output::EventCount)"},
      {"event_count", "12", "invalid type: integer `12`, expected struct variant Output::EventCount"},
      {"event_count", "-12", "invalid type: integer `-12`, expected struct variant Output::EventCount"},
      {"event_count", "12.5", "invalid type: floating point `12.5`, expected struct variant Output::EventCount"},
      {"event_append_result", "[]", "invalid type: sequence, expected struct variant Output::EventAppendResult"},
      {"event_records", "null", "invalid type: null, expected struct variant Output::EventRecords"},
      {"event_range_result", "false", "invalid type: boolean `false`, expected struct variant Output::EventRangeResult"},
      {"event_type_list", "{}", "missing field `items`"},
      // Append: four required keys, null refused for each.
      {"event_append_result", "{}", "missing field `sequence`"},
      {"event_append_result", R"({"sequence":1,"commit":)" + std::string(kCaseCommit) + "}",
       "missing field `event_type`"},
      {"event_append_result", R"({"sequence":1,"event_type":"t","effect":)" + std::string(kCaseEffect) + "}",
       "missing field `commit`"},
      {"event_append_result", event_append_payload("null"), "invalid type: null, expected u64"},
      {"event_append_result", event_append_payload("-1"), "invalid value: integer `-1`, expected u64"},
      {"event_append_result", event_append_payload("1e3"), "invalid type: floating point `1000.0`, expected u64"},
      {"event_append_result", event_append_payload(R"("1")"), R"(invalid type: string "1", expected u64)"},
      // A wrongly typed commit is met before the missing sequence.
      {"event_append_result", R"({"commit":[1],"event_type":"t"})",
       "invalid length 1, expected struct CommitReceipt with 6 elements"},
      {"event_append_result", R"({"commit":"c"})", R"(invalid type: string "c", expected struct CommitReceipt)"},
      // Count.
      {"event_count", R"({"count":3,"items":[]})", R"(ok: {"type":"event_count","data":{"count":3}})"},
      {"event_count", R"({"count":18446744073709551615})",
       R"(ok: {"type":"event_count","data":{"count":18446744073709551615}})"},
      // The response parse keeps the last of a repeated key.
      {"event_count", R"({"count":1,"count":2})", R"(ok: {"type":"event_count","data":{"count":2}})"},
      {"event_count", R"({"count":-1})", "invalid value: integer `-1`, expected u64"},
      {"event_count", R"({"count":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {"event_count", "{}", "missing field `count`"},
      // Pages: an integer cursor for events, text for types; 0 and "" are cursors.
      {"event_records", page_17, R"(ok: {"type":"event_records","data":{"items":[],"has_more":true,"cursor":17}})"},
      {"event_range_result", page_17,
       R"(ok: {"type":"event_range_result","data":{"items":[],"has_more":true,"cursor":17}})"},
      {"event_type_list", page_17, "invalid type: integer `17`, expected a string"},
      {"event_type_list", R"({"items":[],"has_more":true,"cursor":"17"})",
       R"(ok: {"type":"event_type_list","data":{"items":[],"has_more":true,"cursor":"17"}})"},
      {"event_range_result", R"({"items":[],"has_more":true,"cursor":"17"})",
       R"(invalid type: string "17", expected u64)"},
      {"event_records", R"({"items":[],"has_more":false,"cursor":null,"total_count":4})",
       R"(ok: {"type":"event_records","data":{"items":[],"has_more":false,"cursor":null}})"},
      {"event_records", R"({"items":[],"has_more":true})", "non-terminal pages must carry a continuation cursor"},
      {"event_range_result", R"({"items":[],"has_more":false,"cursor":0})",
       "terminal pages must not carry a continuation cursor"},
      {"event_type_list", R"({"items":[],"has_more":false,"cursor":""})",
       "terminal pages must not carry a continuation cursor"},
      {"event_records", R"({"has_more":false})", "missing field `items`"},
      {"event_records", R"({"items":[]})", "missing field `has_more`"},
      {"event_records", R"({"items":[],"has_more":"no"})", R"(invalid type: string "no", expected a boolean)"},
      {"event_records", R"({"items":[],"cursor":-1})", "invalid value: integer `-1`, expected u64"},
      {"event_type_list", R"({"items":[5],"has_more":false})", "invalid type: integer `5`, expected a string"},
      // A bad element wins over the missing `has_more`.
      {"event_records", R"({"items":[{"version":1}]})", "missing field `event`"},
      {"event_range_result", R"({"items":[[{},1,2]],"has_more":false})",
       "missing field `sequence`"},
      {"event_range_result", R"({"items":[["e",1,2]],"has_more":false})",
       R"(invalid type: string "e", expected struct EventData)"},
      {"event_records", R"({"items":[[)" + std::string(kCaseEvent.substr(9, kCaseEvent.find(R"(,"version")") - 9)) +
                            R"(,1]],"has_more":false})",
       "invalid length 2, expected struct EventVersionedData with 3 elements"},
      {"event_records", R"({"items":[[)" + std::string(kCaseEvent.substr(9, kCaseEvent.find(R"(,"version")") - 9)) +
                            R"(,1,2,3]],"has_more":false})",
       "forms differ: invalid length 4, expected 3 elements in sequence | "
       "invalid length 4, expected fewer elements in array"},
  };
  payload_cases::expect_payload_cases(cases);
}

}  // namespace
}  // namespace morvex::executor::output
