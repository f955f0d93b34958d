/*
 * Runs the same steps twice, once through services that share a memo and once through services
 * without one, and requires equal transcripts. Each case appends three events, makes one change to
 * the branch or its stored rows, appends three more and then writes out the log through a reader
 * that has no memo. The transcript holds append answers, refusals and stored bytes, so an answer
 * taken from a stale memo shows up as a difference in text.
 */
#include "engine/data/event/event_log_memo.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "core/hex.h"
#include "engine/api/space_service.h"
#include "engine/branch/branch_service.h"
#include "engine/data/event/event_record.h"
#include "engine/data/event/event_service.h"
#include "engine/data/kv/kv_service.h"
#include "fixtures/engine_values.h"
#include "fixtures/memo_world.h"

namespace morvex::engine::data::event {
namespace {

// A clock that stands still, so the timestamps (and with them the hashes)
// of two runs of the same steps are the same; each append then takes one
// past the log's last timestamp.
std::chrono::system_clock::time_point still_clock() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
}

// Appends through services that share one memo, against the same steps
// through services without one: whatever happens on the branch between two
// appends, both must answer alike, event by event and byte by byte.
struct MemoWorld : test::MemoWorldBase {
  // events() hands out this one memo by address for whatever branch and space it is asked, so what
  // one append leaves here is there for the next.
  EventLogMemo memo;
  bool with_memo = false;

  static std::unique_ptr<MemoWorld> open(bool with_memo) {
    auto world = std::make_unique<MemoWorld>();
    world->with_memo = with_memo;
    world->open_base();
    return world;
  }

  // Makes a new service on each call, so no service object carries state from one append to the
  // next.
  EventService events(const std::string& branch = "work", const std::string& space = "log") {
    DataServiceView view(*store, *plane, test::name(branch), test::space(space));
    return with_memo ? EventService(std::move(view), &memo, &still_clock) : EventService(std::move(view), &still_clock);
  }
  // Leaves the memo out in both runs: it serves as a writer that the memo does not hear of, and as
  // a reader of the stored rows.
  EventService unmemoized(const std::string& branch = "work", const std::string& space = "log") {
    return EventService(DataServiceView(*store, *plane, test::name(branch), test::space(space)), &still_clock);
  }
  // Computed from the branch's current record on each call rather than kept, so the branch must
  // exist when this is called.
  persistence::RowAddress metadata_row(const std::string& branch = "work", const std::string& space = "log") {
    auto service = unmemoized(branch, space);
    return service.metadata_address(service.branch_record().value());
  }
  // Commits past the event service: puts the given bytes, or deletes the row when there is no
  // value. A failed ASSERT ends only this helper, and the caller goes on.
  void write_raw(const persistence::RowAddress& address, std::optional<std::vector<uint8_t>> value) {
    std::vector<persistence::RowMutation> rows;
    if (value) {
      rows.push_back(persistence::RowPut{address, std::move(*value)});
    } else {
      rows.push_back(persistence::RowDelete{address});
    }
    auto committed = store->commit(persistence::CommitPlan{std::nullopt, std::move(rows), address.branch});
    ASSERT_TRUE(committed.has_value()) << committed.error().debug_string();
  }

  // One append's answer: its sequence and commit version, or its refusal.
  std::string append(const std::string& type, int i, const std::string& branch = "work",
                     const std::string& space = "log") {
    auto outcome = events(branch, space).append(EventType::create(type).value(),
                                                EventPayload::create(nlohmann::json{{"i", i}}).value());
    // A refusal becomes part of the transcript, so both runs must also fail with the same code and
    // message.
    if (!outcome) return std::string(outcome.error().code()) + ": " + std::string(outcome.error().message());
    // With the commit version in the answer, one commit more or less shows even where the
    // sequences agree.
    return "seq " + std::to_string(outcome->sequence) + " v" + std::to_string(outcome->commit.version.get());
  }

  // Everything a reader can see of one log: the metadata row's bytes, every
  // event with its chain, and the chain check.
  std::string log(const std::string& branch = "work", const std::string& space = "log") {
    auto service = unmemoized(branch, space);
    std::string text;
    auto row = store->read(metadata_row(branch, space), std::nullopt);
    // A missing row or a failed read adds nothing; the lines below still record what a reader is
    // told.
    if (row && *row) text += std::string((*row)->begin(), (*row)->end()) + "\n";
    auto page = service.range(0, std::nullopt, std::nullopt, false, std::nullopt);
    if (!page) return text + "range: " + std::string(page.error().message());
    for (const auto& e : page->events) {
      text += std::to_string(e.event.sequence) + " " + e.event.event_type.as_str() + " " +
              e.event.payload.compact_text() + " " + std::to_string(e.event.timestamp) + " " +
              core::hex_bytes(e.event.previous_hash) + " " + core::hex_bytes(e.event.hash) + "\n";
    }
    // The verdict is recorded and not asserted, since a change may well break the chain; both runs
    // then have to report the same length and error.
    auto verified = service.verify_chain();
    if (!verified) return text + "verify: " + std::string(verified.error().message());
    text += std::string("valid ") + (verified->valid ? "yes" : "no") + " length " + std::to_string(verified->length);
    if (verified->error) text += " " + *verified->error;
    return text;
  }
};

TEST(EventLogMemoTest, ChangesBetweenAppendsAnswerAsWithoutTheMemo) {
  struct Case {
    const char* name;
    std::function<void(MemoWorld&)> change;
  };
  const Case cases[] = {
      {"nothing", [](MemoWorld&) {}},
      {"another writer appends to the log",
       [](MemoWorld& w) {
         // This event takes sequence 3 without the memo, so the next append has to answer with
         // sequence 4.
         ASSERT_TRUE(w.unmemoized()
                         .append(EventType::create("b").value(), EventPayload::create(nlohmann::json{{"x", 1}}).value())
                         .has_value());
       }},
      {"a key-value commit in the same space",
       [](MemoWorld& w) {
         data::kv::KvService kv(DataServiceView(*w.store, *w.plane, test::name("work"), test::space("log")));
         ASSERT_TRUE(kv.put(test::key("k"), {1, 2, 3}).has_value());
       }},
      {"an append to another log of the branch", [](MemoWorld& w) { w.append("o", 7, "work", "other"); }},
      {"metadata row rewritten by another writer",
       [](MemoWorld& w) {
         // The row stays well formed: next_sequence goes from 3 to 8 and one bit of the head hash
         // flips, so only its content differs from what the last append wrote.
         auto metadata = decode_event_metadata(w.store->read(w.metadata_row(), std::nullopt).value().value()).value();
         metadata.next_sequence += 5;
         metadata.head_hash[0] ^= 1;
         w.write_raw(w.metadata_row(), encode_event_metadata(metadata).value());
       }},
      {"metadata row deleted", [](MemoWorld& w) { w.write_raw(w.metadata_row(), std::nullopt); }},
      {"metadata row deleted, then another log appended to",
       [](MemoWorld& w) {
         w.write_raw(w.metadata_row(), std::nullopt);
         // Goes through events(), so in the memo run the memo is used for another log between the
         // deletion and the next append here.
         w.append("o", 8, "work", "other");
       }},
      {"metadata row unreadable", [](MemoWorld& w) { w.write_raw(w.metadata_row(), std::vector<uint8_t>{0x01, '{'}); }},
      {"space deleted",
       [](MemoWorld& w) {
         api::SpaceService spaces(*w.store, *w.plane, test::name("work"));
         ASSERT_TRUE(spaces.remove(test::space("log"), true).has_value());
       }},
      {"branch deleted and created again",
       [](MemoWorld& w) {
         // The name stays the same but the branch is new; a log recognised by its name alone would
         // carry on the deleted branch's sequences.
         ASSERT_TRUE(w.branches().remove(test::name("work")).has_value());
         ASSERT_TRUE(w.branches().create(test::name("work")).has_value());
       }},
      {"forked, the fork appended to",
       [](MemoWorld& w) {
         ASSERT_TRUE(w.branches().fork_current(test::name("work"), test::name("fork")).has_value());
         w.append("f", 9, "fork");
       }},
      {"an as-of read",
       [](MemoWorld& w) {
         auto first = w.events().get(0);
         ASSERT_TRUE(first.has_value() && first->has_value());
         // Sequence 2 did not exist yet at the first event's timestamp, so nothing is found. A
         // look at the past must not become the state that the next append builds on.
         auto then = w.events().get_at(2, (*first)->timestamp);
         ASSERT_TRUE(then.has_value());
         EXPECT_FALSE(then->has_value());
         ASSERT_TRUE(w.events().len_at((*first)->timestamp).has_value());
       }},
      {"a refused append",
       [](MemoWorld& w) {
         // One commit holds at most 4,096 rows: two per event and the metadata.
         std::vector<EventBatchAppendEntry> entries;
         // 2048 events need 2 * 2048 + 1 = 4097 rows, one over the limit.
         for (int i = 0; i < 2048; ++i) entries.push_back(EventBatchAppendEntry::make("t", nlohmann::json{{"i", i}}));
         EXPECT_FALSE(w.events().batch_append(entries).has_value());
       }},
      {"a refused replay",
       [](MemoWorld& w) {
         const std::vector<ReplayedEvent> events{
             {EventType::create("r").value(), EventPayload::create(nlohmann::json::object()).value(), 0}};
         EXPECT_FALSE(w.events().replay_append(events).has_value());
       }},
      {"a replay refused at its second event, after the first was taken",
       [](MemoWorld& w) {
         // The first timestamp lies ahead of the log and the second goes back to 0. Nothing of the
         // first event may stay in the memo, because it was never committed.
         const std::vector<ReplayedEvent> events{
             {EventType::create("r").value(), EventPayload::create(nlohmann::json::object()).value(),
              4'000'000'000'000'000},
             {EventType::create("r").value(), EventPayload::create(nlohmann::json::object()).value(), 0}};
         EXPECT_FALSE(w.events().replay_append(events).has_value());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answers[2];
    for (bool with_memo : {false, true}) {
      auto world = MemoWorld::open(with_memo);
      std::string& answer = answers[with_memo ? 1 : 0];
      // The types run b, a, b before the change and a, b, a after it, so both already have a
      // summary to carry on.
      for (int i = 0; i < 3; ++i) answer += world->append(i % 2 ? "a" : "b", i) + "\n";
      c.change(*world);
      for (int i = 3; i < 6; ++i) answer += world->append(i % 2 ? "a" : "b", i) + "\n";
      answer += world->log();
      if (world->plane->active_record(test::name("fork")).has_value()) answer += "\nfork:\n" + world->log("fork");
    }
    // The run without the memo is the reference: this shows that the memo changes no answer, not
    // what the right answers are.
    EXPECT_EQ(answers[1], answers[0]);
  }
}

}  // namespace
}  // namespace morvex::engine::data::event
