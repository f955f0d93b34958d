// The quick road into event_append gives the very command the general reader
// gives for the same text, payload tree node for node (number kinds too), and
// declines every text it is not sure of, so a refused append keeps the
// general reader's error.
#include "executor/command/event_append_fast_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <variant>

#include "core/json/json_writer.h"
#include "engine/data/event/event_hash.h"
#include "engine/data/event/event_payload_text.h"
#include "engine/data/event/event_record.h"
#include "engine/data/event/event_types.h"
#include "executor/command/command_reader.h"

namespace morvex::executor::command {
namespace event_append_fast_reader_test {

// Equal values of equal kinds all the way down: the trees' own equality
// takes 1, 1u and 1.0 for one another.
bool same_tree(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key() || !same_tree(ia.value(), ib.value())) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!same_tree(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_number_float()) return std::signbit(a.get<double>()) == std::signbit(b.get<double>()) && a == b;
  return a == b;
}

// Random JSON text of the kinds a host's payloads hold, and of the corners
// the quick JSON reader must get right or decline: escapes, multi-byte
// characters, repeated keys, integers past int64, negative zero, exponents,
// white space inside the payload.
class PayloadText {
 public:
  explicit PayloadText(uint64_t seed) : rng_(seed) {}

  std::string object(int depth) {
    std::string text = space() + "{";
    const int members = static_cast<int>(rng_() % 5);
    for (int m = 0; m < members; ++m) {
      if (m) text += ",";
      text += space() + string_text() + space() + ":" + value(depth + 1);
    }
    return text + space() + "}";
  }

 private:
  std::string space() { return rng_() % 8 == 0 ? " \n" : ""; }

  std::string string_text() {
    static const char* const kPieces[] = {"a", "key", "k", "\\n", "\\u0041", "\\\"", "\\\\", "\\/", "\xc3\xa9",
                                          "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\\ud83d\\ude00", " ", "sku-0001"};
    std::string text = "\"";
    const size_t pieces = rng_() % 4;
    for (size_t p = 0; p < pieces; ++p) text += kPieces[rng_() % std::size(kPieces)];
    return text + "\"";
  }

  std::string number_text() {
    static const char* const kNumbers[] = {"0", "-0", "7", "-7", "9223372036854775807", "9223372036854775808",
                                           "18446744073709551615", "18446744073709551616", "-9223372036854775808", "0.5", "-0.0", "1e3",
                                           "2.5E-7", "1.7976931348623157e308", "0.30000000000000004", "123.456e2"};
    return kNumbers[rng_() % std::size(kNumbers)];
  }

  std::string value(int depth) {
    const uint64_t pick = rng_() % (depth > 4 ? 6 : 8);
    std::string text = space();
    switch (pick) {
      case 0: return text + "null";
      case 1: return text + (rng_() % 2 ? "true" : "false");
      case 2:
      case 3: return text + number_text();
      case 4:
      case 5: return text + string_text();
      case 6: return object(depth);
      default: {
        text += "[";
        const int items = static_cast<int>(rng_() % 4);
        for (int i = 0; i < items; ++i) text += (i ? "," : "") + value(depth + 1);
        return text + space() + "]";
      }
    }
  }

  std::mt19937_64 rng_;
};

const types::event::EventAppend& append_of(const Command& command) {
  return command.body().get<types::event::EventAppend>();
}

// The quick reader takes an event_append of `payload` and gives the text the
// writer gives for the general reader's tree (with `same_trees`, the two
// trees are one too).
void expect_read_as_general(const std::string& payload, bool same_trees = true) {
  auto fast = read_canonical_event_append(R"({"type":"event_append","event_type":"e","payload":)" + payload + "}");
  auto general = read_command(R"({"event_type":"e","payload":)" + payload + R"(,"type":"event_append"})");
  ASSERT_TRUE(fast.has_value() && general.has_value());
  ASSERT_NE(fast->payload.read_text(), nullptr);
  EXPECT_EQ(*fast->payload.read_text(), core::json::to_compact_text(*append_of(*general).payload));
  if (same_trees) {
    EXPECT_TRUE(same_tree(*fast->payload, *append_of(*general).payload));
  }
}

TEST(EventAppendFastReaderTest, GivesTheGeneralReadersCommandOrDeclines) {
  PayloadText payloads(77);
  std::mt19937_64 rng(9);
  int accepted = 0;
  const int rounds = 400;
  for (int round = 0; round < rounds; ++round) {
    std::string envelope;
    if (round & 1) envelope += R"("branch":"b-)" + std::to_string(rng() % 10) + R"(",)";
    if (round & 2) envelope += R"("space":"s )" + std::to_string(rng() % 10) + R"(",)";
    envelope += R"("event_type":"order_placed-)" + std::to_string(round) + R"(","payload":)" + payloads.object(0);
    const std::string text = R"({"type":"event_append",)" + envelope + "}";
    // The general reader alone: the tag after the other members.
    const std::string general_text = "{" + envelope + R"(,"type":"event_append"})";
    ASSERT_FALSE(read_canonical_event_append(general_text).has_value()) << general_text;
    auto general = read_command(general_text);
    auto fast = read_canonical_event_append(text);
    if (!general) {
      EXPECT_FALSE(fast.has_value()) << text;
      continue;
    }
    if (!fast) continue;
    ++accepted;
    const types::event::EventAppend& expected = append_of(*general);
    EXPECT_EQ(fast->branch, expected.branch) << text;
    EXPECT_EQ(fast->space, expected.space) << text;
    EXPECT_EQ(fast->event_type, expected.event_type) << text;
    ASSERT_TRUE(fast->payload && expected.payload) << text;
    // The quick road holds the payload as the text the writer gives for the
    // general reader's tree, whatever order and form its members came in.
    ASSERT_TRUE(fast->payload.held_by_text() && fast->payload.read_text() != nullptr) << text;
    EXPECT_EQ(*fast->payload.read_text(), core::json::to_compact_text(*expected.payload)) << text;
    EXPECT_TRUE(same_tree(*fast->payload, *expected.payload))
        << text << "\nquick: " << fast->payload->dump() << "\ngeneral: " << expected.payload->dump();
    auto through = read_command(text);
    ASSERT_TRUE(through.has_value()) << text;
    EXPECT_EQ(*through, *general) << text;
    EXPECT_TRUE(same_tree(*append_of(*through).payload, *expected.payload)) << text;
  }
  // The road is taken for the texts a host sends, not only declined.
  EXPECT_GT(accepted, rounds / 2);
}

// The quick road hands the payload's text along; validation takes it only
// when it is the payload's compact text. Whichever way, the stored record
// and the hash are those of the tree written afresh: for the seeded texts as
// they are (white space, escapes, every number form, keys in any order,
// repeated keys) and for each one's compact text (always taken).
TEST(EventAppendFastReaderTest, PayloadTextsGiveTheWrittenPayloadsBytesAndHashes) {
  namespace event = engine::data::event;
  PayloadText payloads(1077);
  const auto type = event::EventType::create(std::string("order_placed")).value();
  event::EventHash previous{};
  previous.fill(0xa7);
  int compact_texts = 0, compact_taken = 0, others_taken = 0;
  for (int round = 0; round < 300; ++round) {
    const std::string given = payloads.object(0);
    auto general = read_command(R"({"event_type":"e","payload":)" + given + R"(,"type":"event_append"})");
    if (!general) continue;
    const std::string compact = core::json::to_compact_text(*append_of(*general).payload);
    for (const bool is_compact : {false, true}) {
      const std::string& payload_text = is_compact ? compact : given;
      SCOPED_TRACE(payload_text);
      auto fast = read_canonical_event_append(R"({"type":"event_append","event_type":"e","payload":)" +
                                              payload_text + "}");
      if (!fast) continue;
      const std::shared_ptr<const nlohmann::json> shared = fast->payload;
      const auto read_text = fast->payload.read_text();
      ASSERT_NE(read_text, nullptr);
      auto noted = event::EventPayload::create(shared, read_text);
      auto written = event::EventPayload::create(nlohmann::json(*shared));
      ASSERT_TRUE(noted.has_value() && written.has_value());
      EXPECT_EQ(noted->compact_text(), written->compact_text());
      const uint64_t sequence = static_cast<uint64_t>(round);
      auto noted_hash = event::compute_event_hash(sequence, type, *noted, 1'700'000'000'000'000, previous);
      auto written_hash = event::compute_event_hash(sequence, type, *written, 1'700'000'000'000'000, previous);
      ASSERT_TRUE(noted_hash.has_value() && written_hash.has_value());
      EXPECT_EQ(*noted_hash, *written_hash);
      auto record = [&](const event::EventPayload& payload) {
        return event::encode_event_record(event::EventRecordEnvelope{.sequence = sequence,
                                                                     .event_type = type,
                                                                     .payload = payload,
                                                                     .timestamp = 1'700'000'000'000'000,
                                                                     .previous_hash = previous,
                                                                     .hash = *written_hash})
            .value();
      };
      EXPECT_EQ(record(*noted), record(*written));
      const bool taken = &noted->compact_text() == read_text.get();
      if (is_compact) {
        ++compact_texts;
        compact_taken += taken ? 1 : 0;
      } else {
        others_taken += taken ? 1 : 0;
      }
    }
  }
  EXPECT_GT(compact_texts, 150);
  EXPECT_EQ(compact_taken, compact_texts);
  // Most seeded texts are not compact (white space, key order, escapes).
  EXPECT_LT(others_taken, compact_texts);
}

// Each of these is either refused by the general reader (whose message must
// stay its own) or holds something the quick road does not read.
TEST(EventAppendFastReaderTest, DeclinesWhatItIsNotSureOf) {
  const std::string deep = std::string(65, '[') + std::string(65, ']');
  const std::string too_deep = std::string(130, '[') + std::string(130, ']');
  const std::string declined[] = {
      R"({"type":"event_append","event_type":"e","payload":{"a":1}} )",
      R"({"type":"event_append","event_type":"e","payload":{"a":1}}})",
      R"({"type":"event_append","event_type":"e","payload":{"a":1})",
      R"({"type":"event_append","event_type":"e","payload":{"a":1},"branch":"b"})",
      R"({"type":"event_append","event_type":"e","payload":{"a":1},"payload":{}})",
      R"({"type":"event_append","payload":{"a":1},"event_type":"e"})",
      R"({"type":"event_append","space":"s","branch":"b","event_type":"e","payload":{}})",
      R"({"type":"event_append","branch":null,"event_type":"e","payload":{}})",
      R"({"type":"event_append","event_type":"e","event_type":"f","payload":{}})",
      R"({"type":"event_append","event_type":"\u0065","payload":{}})",
      "{\"type\":\"event_append\",\"event_type\":\"\xc3\xa9\",\"payload\":{}}",
      R"({"type":"event_append","event_type":"e","payload":null})",
      R"({"type":"event_append","event_type":"e","payload":"text"})",
      R"({"type":"event_append","event_type":"e","payload":1})",
      R"({"type":"event_append","event_type":"e","payload":{"a":01}})",
      R"({"type":"event_append","event_type":"e","payload":{"a":1e999}})",
      R"({"type":"event_append","event_type":"e","payload":{"a":"\ud800"}})",
      "{\"type\":\"event_append\",\"event_type\":\"e\",\"payload\":{\"a\":\"\xc3\"}}",
      "{\"type\":\"event_append\",\"event_type\":\"e\",\"payload\":{\"a\":\"\t\"}}",
      R"({"type":"event_append","event_type":"e","payload":{"a":1,}})",
      R"({"type":"event_append","event_type":"e","payload":{"a"}})",
      R"({"type":"event_append","event_type":"e","payload":{} })",
      R"({"type":"event_append","event_type":"e","payload": {}})",
      R"({"type":"event_append","event_type":"e","payload":)" + deep + "}",
      R"({"type":"event_append","event_type":"e","payload":)" + too_deep + "}",
      R"({"type":"event_append","event_type":"e"})",
      R"({"type": "event_append","event_type":"e","payload":{}})",
      R"({"type":"event_batch_append","event_type":"e","payload":{}})",
      R"(["event_append","e",{}])",
  };
  for (const std::string& text : declined) EXPECT_FALSE(read_canonical_event_append(text).has_value()) << text;
  // Just inside the depth bound, and white space inside the payload, are read here.
  const std::string deepest = std::string(64, '[') + std::string(64, ']');
  EXPECT_TRUE(read_canonical_event_append(R"({"type":"event_append","event_type":"e","payload":)" + deepest + "}"));
  EXPECT_TRUE(read_canonical_event_append(R"({"type":"event_append","event_type":"e","payload":{ "a" : [ 1 ] }})"));
  // What it declines is the general reader's to answer, refusals included.
  struct Refusal {
    std::string text;
    std::string message;
  };
  const Refusal refusals[] = {
      {R"({"type":"event_append","event_type":"e","payload":)" + too_deep + "}", "recursion limit exceeded"},
      {R"({"type":"event_append","event_type":"e","payload":{"a":1},"payload":{}})", "duplicate field `payload`"},
      {R"({"type":"event_append","event_type":"e","payload":{"a":1}}})", "trailing characters"},
  };
  for (const Refusal& refusal : refusals) {
    auto refused = read_command(refusal.text);
    ASSERT_FALSE(refused.has_value()) << refusal.text;
    EXPECT_NE(refused.error().message().find(refusal.message), std::string::npos) << refused.error().message();
  }
}

// Objects are put in key order by one of two sorts, by their size: each
// size around the switch, keys coming in descending, ascending and shuffled
// order with every third key repeated (its later value kept), must give the
// writer's text of the general reader's tree; so must a small object read
// after one too large for the room a thread keeps between reads.
TEST(EventAppendFastReaderTest, ObjectsOfEverySizeAreOrderedAsTheWriterOrdersThem) {
  std::mt19937_64 rng(5);
  const size_t sizes[] = {2, 31, 32, 33, 34, 200, 300, 3};
  for (const size_t members : sizes) {
    for (int order = 0; order < 3; ++order) {
      std::vector<std::string> keys;
      for (size_t k = 0; k < members; ++k) keys.push_back("k" + std::to_string(1000 + k % (members - members / 3)));
      if (order == 0) std::sort(keys.rbegin(), keys.rend());
      if (order == 1) std::sort(keys.begin(), keys.end());
      if (order == 2) std::shuffle(keys.begin(), keys.end(), rng);
      std::string payload = "{";
      for (size_t k = 0; k < keys.size(); ++k) {
        payload += (k ? ",\"" : "\"") + keys[k] + "\":[" + std::to_string(k) + ",{\"b\":1,\"a\":" +
                   std::to_string(k) + "}]";
      }
      payload += "}";
      SCOPED_TRACE(payload.substr(0, 60));
      expect_read_as_general(payload, false);
    }
  }
}

// Names and strings without an escape are copied as they stand, those with
// one are decoded; a name spelled both ways is still one member (its later
// value kept, its place by its decoded bytes), and every text equals the
// writer's text for the general reader's tree.
TEST(EventAppendFastReaderTest, PlainAndEscapedSpellingsOfANameAreOneMember) {
  const char* const payloads[] = {
      R"({"A":1,"\u0041":2})",
      R"({"\u0041":1,"A":2})",
      R"({"b":1,"\u0061":2,"a":3})",
      R"({"/":"\/","\/":"/"})",
      R"({"k\"":"a\\b","k":"\u00e9","k\u00e9":"é"})",
      R"({"é":1,"\u00e9":[ "x","\n","\ud83d\ude00","😀"]})",
      R"({"":"","\u0000":"\u001f","z":{"\t":"\b","":{}}})",
      R"({"long name without any escape at all":"a long value without any escape either, past sixteen bytes"})",
      R"({"long name with an escape at its end\n":"long value with an escape at its very end\\"})",
  };
  for (const char* payload : payloads) {
    SCOPED_TRACE(payload);
    expect_read_as_general(payload);
  }
}

// A member's name is held as a view: of the command text when it has no
// escape, of this read's decoded names when it has one. Objects with many
// escaped names, given out of order and nested, repeated or spelled both
// ways, must still come out in the writer's order with the right values,
// read after read (each read's names are dropped when it ends).
TEST(EventAppendFastReaderTest, ManyEscapedNamesKeepTheirMembersReadAfterRead) {
  auto escaped_object = [](size_t names, bool nested) {
    std::string text = "{";
    for (size_t i = names; i-- > 0;) {
      if (text.size() > 1) text += ",";
      // Descending, so the object is put in order when it closes; every
      // third name also comes once plainly spelled, earlier in the text.
      const std::string plain = "n" + std::to_string(1000 + i);
      if (i % 3 == 0) text += "\"" + plain + "\":" + std::to_string(i) + ",";
      text += "\"\\u006e" + plain.substr(1) + "\":";
      text += nested ? R"({"\u007a":1,"\u0061":[{"\u0062":2,"\u0061":3}],"m":"v"})" : "\"" + std::to_string(i) + "\"";
    }
    return text + "}";
  };
  const std::string payloads[] = {
      escaped_object(17, false), escaped_object(40, true), escaped_object(300, false),
      escaped_object(3, true),   escaped_object(300, true), R"({"\u0062":1,"\u0061":2})",
  };
  for (const std::string& payload : payloads) {
    SCOPED_TRACE(payload.substr(0, 80));
    expect_read_as_general(payload);
  }
}

// The payload's text is written into room sized from the command's text;
// numbers the writer spells longer than they were read (exponents, -0) and
// escapes it spells longer can outgrow that room, at the payload's top or
// inside objects that are then put in key order. Each must come out as the
// writer's text of the general reader's tree, and the read after it too.
TEST(EventAppendFastReaderTest, PayloadsWrittenLongerThanTheyWereReadComeOutWhole) {
  auto repeated = [](std::string_view piece, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += (i ? "," : "") + std::string(piece);
    return text;
  };
  std::string out_of_order_members;
  for (int k = 300; k > 0; --k) out_of_order_members += (k < 300 ? ",\"m" : "\"m") + std::to_string(k) + "\":1e5";
  const std::string cases[] = {
      "[" + repeated("1e5", 600) + "]",
      "{\"z\":[" + repeated("-0", 400) + "],\"a\":[" + repeated("1E+2", 400) + "]}",
      "{" + out_of_order_members + "}",
      "{\"b\":{" + out_of_order_members + "},\"a\":[" + repeated("{\"y\":2e1,\"x\":-0}", 200) + "]}",
      "[" + repeated("\"\\u007f\\b\"", 300) + "]",
      R"({"small":1,"after":"the large ones"})",
  };
  for (const std::string& payload : cases) {
    SCOPED_TRACE(payload.substr(0, 60));
    expect_read_as_general(payload);
  }
}

}  // namespace event_append_fast_reader_test
}  // namespace morvex::executor::command
