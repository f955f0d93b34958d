/*
 * Drives the event service over a store built fresh for each test, checking appends, batches,
 * replays, reads, timestamps and chain checks. The fixture owns a store and a control plane, and
 * every service made from them is a view over that shared state, so a test can write through one
 * path and read through another. The long test keeps a plain model beside the log and compares
 * point reads, ranges, pages and past views with it. Later tests rewrite stored rows directly,
 * then look at which calls refuse and what the chain check reports. The last one goes through the
 * public database handle, with a raw row change between two openings.
 */
#include "engine/data/event/event_service.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "engine/api/database.h"
#include "engine/control/control_bootstrap.h"
#include "engine/control/space_catalog.h"
#include "engine/data/event/event_hash.h"
#include "engine/data/event/event_record.h"
#include "engine/data/event/event_test_support.h"
#include "engine/persistence/data_model_keys.h"
#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"
#include "fixtures/scoped_temp_dir.h"

namespace morvex::engine::data::event {
namespace {

using nlohmann::json;
using Bytes = std::vector<uint8_t>;

using test::name;
using test::space;
// This helper and the next unwrap the result at once, so they suit only input the factories
// accept. Refused input goes through EventBatchAppendEntry::make, which takes a raw type text and
// JSON value.
EventType type(std::string text) { return EventType::create(std::move(text)).value(); }
EventPayload payload(json value) { return EventPayload::create(std::move(value)).value(); }

using test::expect_error;

// One event as the model expects it, with the commit that wrote it.
struct ModelEvent {
  // Sequences are dense from 0, so an event's sequence is also its index in Model::events.
  uint64_t sequence;
  std::string type;
  json payload;
  // The commit's time, which reads as of a timestamp are compared with. It is not the event's own
  // timestamp, which is hashed and which the model does not hold.
  uint64_t commit_timestamp;
  uint64_t commit_version;
};

// The log as it is after every commit, and each commit's timestamp.
struct Model {
  std::vector<ModelEvent> events;
  // Must stay in ascending timestamp order, because as_of keeps the last entry that qualifies.
  std::vector<std::pair<uint64_t, size_t>> commits;  // commit timestamp, events visible after it

  // Keeps the count of the last commit at or before the given time. With commits {10, 1} and {20,
  // 4}, time 9 gives no events, 15 gives the first one and 20 gives four.
  std::vector<ModelEvent> as_of(uint64_t commit_timestamp) const {
    size_t visible = 0;
    for (const auto& [at, count] : commits)
      if (at <= commit_timestamp) visible = count;
    return {events.begin(), events.begin() + static_cast<std::ptrdiff_t>(visible)};
  }
};

// The raw bridge and control plane under a service, so a test can change
// stored rows behind the service's back.
class EventServiceTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs with plane_ still
  // null.
  void SetUp() override {
    persistence::PersistenceOpenSettings settings;
    // 256 shifted left by 20 is 268,435,456 bytes, or 256 MiB. The cast keeps the shift in 64
    // bits.
    settings.memory_budget_bytes = uint64_t{256} << 20;
    store_ = persistence::StoragePersistence::open_with_budget(persistence::PersistenceTarget::cache(), settings).value();
    auto plane = control::bootstrap_or_load(*store_, true, std::nullopt);
    ASSERT_TRUE(plane.has_value()) << plane.error().debug_string();
    plane_ = std::make_unique<control::ControlPlane>(std::move(plane).value());
  }
  // Each call makes a new service over the same store and plane, so two services for one space see
  // the same rows. A different space name gives a test block a log of its own.
  EventService service(std::string space_name = "default") const {
    return EventService(DataServiceView(*store_, *plane_, name("default"), space(std::move(space_name))));
  }
  // Asks through the default space, yet tests use the result to build row addresses in other
  // spaces too, since all of these services sit on the same branch.
  branch::BranchCatalogRecord record() const { return service().branch_record().value(); }
  // Commits one row and nothing else: no hash is recomputed and no metadata or type-index row
  // follows. That is what lets a test make the rows of a log disagree.
  void put_raw(const persistence::RowAddress& address, Bytes value) {
    auto committed = store_->commit(
        persistence::CommitPlan{std::nullopt, {persistence::RowPut{address, std::move(value)}}, address.branch});
    // A fatal assertion in a void helper ends the helper only. The calling test is marked failed
    // but carries on with its next line.
    ASSERT_TRUE(committed.has_value()) << committed.error().debug_string();
  }
  void delete_raw(const persistence::RowAddress& address) {
    auto committed =
        store_->commit(persistence::CommitPlan{std::nullopt, {persistence::RowDelete{address}}, address.branch});
    ASSERT_TRUE(committed.has_value()) << committed.error().debug_string();
  }
  // The result has two layers: whether the read worked, and whether the row exists. The check is
  // an EXPECT because ASSERT macros cannot be used in a function that returns a value, so a
  // failure falls through to empty bytes.
  Bytes raw_value(const persistence::RowAddress& address) {
    auto value = store_->read(address, std::nullopt);
    EXPECT_TRUE(value.has_value() && value->has_value());
    return value.has_value() && value->has_value() ? **value : Bytes{};
  }
  // Makes n separate commits. On an empty log i equals the sequence, so events 0, 2, 4 are "even"
  // and 1, 3 are "odd". The tests that alter rows rely on event 1 holding {"i":1}.
  void append_n(const EventService& events, int n) {
    for (int i = 0; i < n; ++i) ASSERT_OK(events.append(type(i % 2 ? "odd" : "even"), payload(json{{"i", i}})));
  }

  // Declared before plane_, so it is destroyed after it.
  std::unique_ptr<persistence::StoragePersistence> store_;
  std::unique_ptr<control::ControlPlane> plane_;
};

// The caller passes the hash of the event before this one and must walk the log in order. The
// expected hash is rebuilt from the model's type and payload, but takes the event timestamp from
// the record read, as the model has no copy of it.
void expect_event(const EventVersionedRecord& got, const ModelEvent& want, const EventHash& previous) {
  EXPECT_EQ(got.event.sequence, want.sequence);
  EXPECT_EQ(got.event.event_type.as_str(), want.type);
  EXPECT_EQ(got.event.payload.value(), want.payload);
  EXPECT_EQ(got.version.get(), want.commit_version);
  EXPECT_EQ(got.timestamp.get(), want.commit_timestamp);
  EXPECT_EQ(got.event.previous_hash, previous);
  // nlohmann's own compact dump (keys sorted, no white space) stands in for
  // the framing's payload text.
  EXPECT_EQ(got.event.hash, testing::sha256(testing::framed_event(want.sequence, want.type, got.event.timestamp,
                                                                   want.payload.dump(), previous)));
}

// Keeps the order in which events were returned, so reverse reads can be compared as well.
std::vector<uint64_t> sequences(const std::vector<EventVersionedRecord>& events) {
  std::vector<uint64_t> out;
  for (const auto& e : events) out.push_back(e.event.sequence);
  return out;
}

TEST_F(EventServiceTest, AppendsAndReadsAgreeWithAModel) {
  EventService events = service("log");
  Model model;
  // The fixed seed and the plain remainders below give the same rounds on every run and platform,
  // since the standard fixes this engine's output but not that of its distributions.
  std::mt19937 rng(30);
  const std::vector<std::string> types = {"order", "B", "a", "shipment"};
  for (int round = 0; round < 12; ++round) {
    // Rounds 0, 3, 6 and 9 append one event each. Round 0 must be one of them: it puts the first
    // entry in model.commits, which the batch rounds read with back().
    if (round % 3 == 0) {
      const std::string& t = types[rng() % types.size()];
      json body = {{"round", round}, {"note", "single"}};
      ASSERT_OK_AND_ASSIGN(auto appended, events.append(type(t), payload(body)));
      EXPECT_EQ(appended.sequence, model.events.size());
      // One event writes its own row, its type-index row and the metadata row. In general, n
      // events make 2n + 1 puts.
      EXPECT_EQ(appended.commit.put_count, 3u);
      EXPECT_EQ(appended.commit.delete_count, 0u);
      model.events.push_back({appended.sequence, t, body, appended.commit.timestamp.get(),
                              appended.commit.version.get()});
    } else {
      std::vector<EventBatchAppendEntry> batch;
      std::vector<bool> valid;
      const int size = 1 + static_cast<int>(rng() % 5);
      for (int i = 0; i < size; ++i) {
        // Two draws in four make a valid entry, one a blank type and one a payload that is not an
        // object, so bad entries fall at varying places in the batch.
        switch (rng() % 4) {
          case 0: batch.push_back(EventBatchAppendEntry::make(" ", json::object())); valid.push_back(false); break;
          case 1: batch.push_back(EventBatchAppendEntry::make("x", json::array())); valid.push_back(false); break;
          default:
            batch.push_back(EventBatchAppendEntry::make(types[rng() % types.size()], json{{"round", round}, {"i", i}}));
            valid.push_back(true);
        }
      }
      ASSERT_OK_AND_ASSIGN(auto outcome, events.batch_append(batch));
      ASSERT_EQ(outcome.items.size(), batch.size());
      // A batch with no valid entry still succeeds as a call, but has no commit.
      const bool any = std::find(valid.begin(), valid.end(), true) != valid.end();
      ASSERT_EQ(outcome.commit.has_value(), any);
      for (size_t i = 0; i < batch.size(); ++i) {
        const auto& item = outcome.items[i];
        if (!valid[i]) {
          ASSERT_TRUE(item.error.has_value());
          EXPECT_FALSE(item.sequence.has_value() || item.version.has_value() || item.timestamp.has_value() ||
                       item.event_type.has_value());
          // The blank type is used only for entries meant to fail on their type, so it tells which
          // of the two errors to expect.
          EXPECT_EQ(item.error->code, batch[i].event_type == " " ? "invalid_argument.engine.event_type"
                                                                 : "invalid_argument.engine.event_payload");
          continue;
        }
        ASSERT_FALSE(item.error.has_value());
        EXPECT_EQ(item.sequence, model.events.size());  // failed entries take no sequence
        EXPECT_EQ(item.version, outcome.commit->version);
        EXPECT_EQ(item.timestamp, outcome.commit->timestamp);
        EXPECT_EQ(item.event_type, batch[i].event_type);
        // Pushed inside the loop, so that the model's size is the sequence expected for the next
        // valid entry of the same batch.
        model.events.push_back({*item.sequence, batch[i].event_type, *batch[i].payload,
                                outcome.commit->timestamp.get(), outcome.commit->version.get()});
      }
      // The last commit entry still describes the log before this batch. If it says 3 and the
      // model now holds 5, two events were added and 2 * 2 + 1 = 5 puts are expected.
      if (any) { EXPECT_EQ(outcome.commit->put_count, 2 * (model.events.size() - model.commits.back().second) + 1); }
    }
    // A batch whose entries all failed leaves the count as it was and adds no entry here, so each
    // entry stands for a commit that took place.
    if (model.commits.empty() || model.commits.back().second != model.events.size())
      model.commits.emplace_back(model.events.empty() ? 0 : model.events.back().commit_timestamp,
                                 model.events.size());
  }
  // The time window below indexes events 3 and 7, so the random rounds must have produced enough
  // events.
  ASSERT_GT(model.events.size(), 10u);
  const uint64_t n = model.events.size();

  // Point reads, the whole chain, and the count.
  EventHash previous{};
  uint64_t last_event_timestamp = 0;
  for (const auto& want : model.events) {
    ASSERT_OK_AND_ASSIGN(auto got, events.get(want.sequence));
    ASSERT_TRUE(got.has_value());
    expect_event(*got, want, previous);
    // The first event has no predecessor to exceed, and a timestamp of 0 is legal for it, so the
    // strict comparison starts at sequence 1.
    if (want.sequence > 0) { EXPECT_GT(got->event.timestamp, last_event_timestamp); }
    last_event_timestamp = got->event.timestamp;
    // Carries the hash on to the next event, whose previous_hash must equal it. After the loop it
    // is the hash that the metadata must hold as its head.
    previous = got->event.hash;
    ASSERT_OK_AND_ASSIGN(bool there, events.exists(want.sequence));
    EXPECT_TRUE(there);
  }
  // n is one past the last sequence. An absent event is an empty value in a successful result, not
  // an error.
  ASSERT_OK_AND_ASSIGN(auto beyond, events.get(n));
  EXPECT_FALSE(beyond.has_value());
  ASSERT_OK_AND_ASSIGN(bool beyond_exists, events.exists(n));
  EXPECT_FALSE(beyond_exists);
  ASSERT_OK_AND_ASSIGN(uint64_t count, events.len());
  EXPECT_EQ(count, n);
  ASSERT_OK_AND_ASSIGN(auto metadata, events.read_metadata(record(), read_latest()));
  EXPECT_EQ(metadata.head_hash, previous);

  // Range, all and by type.
  ASSERT_OK_AND_ASSIGN(auto all, events.range(0, std::nullopt, std::nullopt, false, std::nullopt));
  EXPECT_EQ(all.events.size(), n);
  EXPECT_FALSE(all.has_more);
  // An ordered map of strings sorts by byte value, which gives the type order the service is
  // expected to list.
  std::map<std::string, std::vector<uint64_t>> by_type;
  for (const auto& e : model.events) by_type[e.type].push_back(e.sequence);
  for (const auto& [t, seqs] : by_type) {
    // With a limit of 1, has_more must be true only when a second event of this same type exists.
    // Events of other types do not count as more.
    ASSERT_OK_AND_ASSIGN(auto typed, events.range(0, std::nullopt, 1, false, type(t)));
    EXPECT_EQ(sequences(typed.events), std::vector<uint64_t>{seqs.front()});
    EXPECT_EQ(typed.has_more, seqs.size() > 1);
    // Types listed with their counts, in byte order ("B" before "a").
    EXPECT_EQ(metadata.summaries.at(t).count, seqs.size());
  }
  ASSERT_OK_AND_ASSIGN(auto listed_types, events.list_types());
  std::vector<std::string> type_names;
  for (const auto& t : listed_types) type_names.push_back(t.as_str());
  std::vector<std::string> model_types;
  for (const auto& [t, seqs] : by_type) model_types.push_back(t);
  EXPECT_EQ(type_names, model_types);

  // Time window: start inclusive, end exclusive.
  const uint64_t t3 = all.events[3].event.timestamp;
  // Event timestamps strictly increase, so these two bounds select sequences 3 to 6 exactly and
  // leave 7 out.
  const uint64_t t7 = all.events[7].event.timestamp;
  ASSERT_OK_AND_ASSIGN(auto window, events.range_by_time(t3, t7, std::nullopt, false, std::nullopt));
  EXPECT_EQ(sequences(window.events), (std::vector<uint64_t>{3, 4, 5, 6}));
  ASSERT_OK_AND_ASSIGN(auto window_rev, events.range_by_time(t3, t7, 2, true, std::nullopt));
  EXPECT_EQ(sequences(window_rev.events), (std::vector<uint64_t>{6, 5}));
  // The cursor is the last sequence returned, here 5 after {6, 5}, and not the first one left out.
  EXPECT_EQ(window_rev.next_cursor, 5u);

  // Pages chained by cursor cover every event once.
  std::vector<uint64_t> paged;
  std::optional<uint64_t> after;
  // Twelve rounds give at most 4 + 8 * 5 = 44 events, or 15 pages of three. The bound turns a
  // cursor that does not advance into a failed comparison rather than an endless loop.
  for (int guard = 0; guard < 100; ++guard) {
    ASSERT_OK_AND_ASSIGN(auto page, events.list_page(std::nullopt, after, 3, std::nullopt));
    for (auto s : sequences(page.events)) paged.push_back(s);
    if (!page.has_more) break;
    // The cursor is exclusive: the next page starts with the event after it, so no event is
    // repeated between pages.
    after = page.next_cursor;
  }
  EXPECT_EQ(paged, sequences(all.events));

  // Reads as of each commit timestamp see the log as it was then.
  for (const auto& [at, visible] : model.commits) {
    SCOPED_TRACE(at);
    const auto then = model.as_of(at);
    ASSERT_OK_AND_ASSIGN(uint64_t count_then, events.len_at(core::Timestamp(at)));
    EXPECT_EQ(count_then, then.size());
    ASSERT_OK_AND_ASSIGN(auto page_then, events.list_page(std::nullopt, std::nullopt, std::nullopt, core::Timestamp(at)));
    EXPECT_EQ(page_then.events.size(), then.size());
    // The first sequence not yet written at that time. For all but the last commit the event
    // exists by now, so this shows that the past view hides it.
    ASSERT_OK_AND_ASSIGN(auto next_then, events.get_at(then.size(), core::Timestamp(at)));
    EXPECT_FALSE(next_then.has_value());
    // Without this check, size() - 1 on an empty view would wrap round to the largest value.
    if (!then.empty()) {
      ASSERT_OK_AND_ASSIGN(auto last_then, events.get_at(then.size() - 1, core::Timestamp(at)));
      ASSERT_TRUE(last_then.has_value());
      EXPECT_EQ(last_then->version.get(), then.back().commit_version);
    }
    std::set<std::string> types_then;
    for (const auto& e : then) types_then.insert(e.type);
    ASSERT_OK_AND_ASSIGN(auto listed_then, events.list_types_at(core::Timestamp(at)));
    EXPECT_EQ(listed_then.size(), types_then.size());
  }
  // Just before the first commit the log reads as empty, and the call still succeeds.
  ASSERT_OK_AND_ASSIGN(uint64_t before_log, events.len_at(core::Timestamp(model.commits.front().first - 1)));
  EXPECT_EQ(before_log, 0u);

  ASSERT_OK_AND_ASSIGN(auto report, events.verify_chain());
  // The fields are validity, the length checked, the first invalid sequence and its reason. The
  // last two stay empty for an intact chain.
  EXPECT_EQ(report, (EventChainVerificationOutcome{true, n, std::nullopt, std::nullopt}));
}

TEST_F(EventServiceTest, FirstAppendRegistersTheSpaceUncounted) {
  EventService events = service("fresh");
  // Taken before the append, because the append is what registers the space. The count of
  // registered spaces must rise by one while the commit still reports three puts.
  ASSERT_OK_AND_ASSIGN(auto before, control::registered_spaces(*store_, record()));
  ASSERT_OK_AND_ASSIGN(auto first, events.append(type("t"), payload(json::object())));
  EXPECT_EQ(first.sequence, 0u);
  EXPECT_EQ(first.commit.put_count, 3u);
  ASSERT_OK_AND_ASSIGN(auto after, control::registered_spaces(*store_, record()));
  EXPECT_EQ(after.size(), before.size() + 1);
  ASSERT_OK_AND_ASSIGN(auto got, events.get(0));
  // Sequence 0 has no event before it, so it links to a value-initialized hash.
  EXPECT_EQ(got->event.previous_hash, EventHash{});
  // The type-index row holds the single byte 0x01.
  EXPECT_EQ(raw_value(events.type_index_address(record(), type("t"), 0)), Bytes{0x01});
}

TEST_F(EventServiceTest, BatchOfMixedEntriesCommitsOnceWithDenseSequences) {
  EventService events = service();
  // Fills sequences 0 to 6, so the batch below starts at 7.
  append_n(events, 7);
  std::vector<EventBatchAppendEntry> batch = {EventBatchAppendEntry::make("a", json{{"k", 1}}),
                                              EventBatchAppendEntry::make("", json(5)),
                                              EventBatchAppendEntry::make("b", json{{"k", 2}})};
  ASSERT_OK_AND_ASSIGN(auto outcome, events.batch_append(batch));
  ASSERT_TRUE(outcome.commit.has_value());
  // Two valid entries make 2 * 2 + 1 = 5 puts. The refused entry in the middle writes nothing.
  EXPECT_EQ(outcome.commit->put_count, 5u);
  EXPECT_EQ(outcome.items[0].sequence, 7u);
  // The refused entry leaves no gap, so the third entry gets 8 and not 9.
  EXPECT_EQ(outcome.items[2].sequence, 8u);
  // That entry has both an empty type and a payload that is not an object. The message shows that
  // the type's error is the one reported.
  EXPECT_EQ(outcome.items[1].error->message, "event type must not be empty");
  ASSERT_OK_AND_ASSIGN(auto seven, events.get(7));
  ASSERT_OK_AND_ASSIGN(auto eight, events.get(8));
  EXPECT_GT(eight->event.timestamp, seven->event.timestamp);
  ASSERT_OK_AND_ASSIGN(uint64_t count, events.len());
  EXPECT_EQ(count, 9u);

  // Neither an empty batch nor one whose only entry is refused makes a commit, yet both calls
  // succeed and return one item per entry.
  for (const auto& nothing : {std::vector<EventBatchAppendEntry>{},
                              std::vector<EventBatchAppendEntry>{EventBatchAppendEntry::make("a", json(1))}}) {
    ASSERT_OK_AND_ASSIGN(auto none, events.batch_append(nothing));
    EXPECT_FALSE(none.commit.has_value());
    EXPECT_EQ(none.items.size(), nothing.size());
  }
  ASSERT_OK_AND_ASSIGN(uint64_t after, events.len());
  EXPECT_EQ(after, 9u);
}

TEST_F(EventServiceTest, BatchBoundIsOneCommitOrNothing) {
  EventService events = service();
  // The row count 2n + 1 is odd, so no batch fills the bound of 4,096 exactly. 2,047 events are
  // the most that fit, and one more gives 4,097 rows.
  auto entries = [](int n) {
    std::vector<EventBatchAppendEntry> batch;
    for (int i = 0; i < n; ++i) batch.push_back(EventBatchAppendEntry::make("bulk", json{{"i", i}}));
    return batch;
  };
  // 2,047 events are 4,095 rows: the space is registered, so the commit holds just those.
  ASSERT_OK_AND_ASSIGN(auto fits, events.batch_append(entries(2047)));
  ASSERT_TRUE(fits.commit.has_value());
  EXPECT_EQ(fits.commit->put_count, 4095u);
  EXPECT_EQ(fits.items.back().sequence, 2046u);
  EXPECT_EQ(fits.items.back().version, fits.commit->version);

  // The whole metadata value is kept for comparison, so a change to the length, the head hash or a
  // type's summary by the refused batch would show.
  ASSERT_OK_AND_ASSIGN(auto metadata_before, events.read_metadata(record(), read_latest()));
  expect_error(events.batch_append(entries(2048)), "invalid_argument.engine.persistence",
               "persistence request was invalid: a commit of 4097 row mutations exceeds the bound of 4096");
  ASSERT_OK_AND_ASSIGN(auto metadata_after, events.read_metadata(record(), read_latest()));
  EXPECT_EQ(metadata_after, metadata_before);
  // 2047 is the sequence the refused batch would have started at.
  ASSERT_OK_AND_ASSIGN(auto absent, events.get(2047));
  EXPECT_FALSE(absent.has_value());
  ASSERT_OK_AND_ASSIGN(auto report, events.verify_chain());
  EXPECT_TRUE(report.valid);
  EXPECT_EQ(report.length, 2047u);
}

TEST_F(EventServiceTest, RangeEdgesOnFiveEvents) {
  EventService events = service();
  // Gives "even" the sequences 0, 2 and 4, and "odd" 1 and 3, which the filtered cases count on.
  append_n(events, 5);
  struct Case {
    uint64_t start;
    // Exclusive, and allowed to lie past the end of the log: from 1 to 99 gives 1 to 4, while from
    // 2 to 2 gives nothing.
    std::optional<uint64_t> end;
    std::optional<uint64_t> limit;
    bool reverse;
    std::optional<std::string> type;
    std::vector<uint64_t> want;
    // Set only when the limit cut off further matching events. A limit of 5 on five events returns
    // them all and leaves no cursor, and a limit of 0 gives no cursor either.
    std::optional<uint64_t> cursor;
  };
  const Case cases[] = {
      {0, std::nullopt, 2, false, std::nullopt, {0, 1}, 1},
      {0, std::nullopt, 2, true, std::nullopt, {4, 3}, 3},
      {0, std::nullopt, 5, false, std::nullopt, {0, 1, 2, 3, 4}, std::nullopt},
      {0, std::nullopt, std::nullopt, false, std::nullopt, {0, 1, 2, 3, 4}, std::nullopt},
      {1, 99, std::nullopt, false, std::nullopt, {1, 2, 3, 4}, std::nullopt},
      {5, std::nullopt, std::nullopt, false, std::nullopt, {}, std::nullopt},
      {2, 2, std::nullopt, false, std::nullopt, {}, std::nullopt},
      {0, std::nullopt, 0, false, std::nullopt, {}, std::nullopt},
      // The limit counts events of the filtered type only.
      {0, std::nullopt, 2, false, "odd", {1, 3}, std::nullopt},
      {0, std::nullopt, 1, false, "even", {0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.want));
    std::optional<EventType> filter;
    if (c.type) filter = type(*c.type);
    ASSERT_OK_AND_ASSIGN(auto page, events.range(c.start, c.end, c.limit, c.reverse, filter));
    EXPECT_EQ(sequences(page.events), c.want);
    EXPECT_EQ(page.next_cursor, c.cursor);
    EXPECT_EQ(page.has_more, c.cursor.has_value());
  }
  // The second argument is the cursor, so a page after 3 holds only event 4.
  ASSERT_OK_AND_ASSIGN(auto after3, events.list_page(std::nullopt, 3, std::nullopt, std::nullopt));
  EXPECT_EQ(sequences(after3.events), (std::vector<uint64_t>{4}));
  ASSERT_OK_AND_ASSIGN(auto odd, events.list_page(type("odd"), std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(sequences(odd.events), (std::vector<uint64_t>{1, 3}));
}

TEST_F(EventServiceTest, MissingOrDeletedBranchRefusesEverythingButZeroLimits) {
  // Building the view does not check the branch. The refusal comes from the calls made on it.
  EventService events(DataServiceView(*store_, *plane_, name("gone"), space("default")));
  // Run twice, first with no record of the branch and then with one marked deleted. Both must give
  // the same code and message.
  auto check = [&] {
    const std::string_view code = "not_found.engine.branch";
    const std::string_view message = "branch `gone` does not exist";
    expect_error(events.append(type("t"), payload(json::object())), code, message);
    // The entry is invalid as well, but the missing branch fails the whole call instead of showing
    // up as an error on the item.
    expect_error(events.batch_append({EventBatchAppendEntry::make("", json::object())}), code, message);
    // An empty replay succeeds on a live branch, so the lookup must happen even when there is
    // nothing to write.
    expect_error(events.replay_append({}), code, message);
    expect_error(events.get(0), code, message);
    expect_error(events.len(), code, message);
    expect_error(events.list_types(), code, message);
    expect_error(events.verify_chain(), code, message);
    expect_error(events.range(0, std::nullopt, 1, false, std::nullopt), code, message);
    // A limit of 0 answers before the lookup.
    for (auto page : {events.range(0, std::nullopt, 0, false, std::nullopt),
                      events.range_by_time(0, std::nullopt, 0, false, std::nullopt),
                      events.list_page(std::nullopt, std::nullopt, 0, std::nullopt)}) {
      ASSERT_OK(page);
      EXPECT_TRUE(page->events.empty());
      EXPECT_FALSE(page->has_more);
    }
  };
  check();
  auto gone = branch::BranchCatalogRecord::root(name("gone"), 1);
  gone.status = branch::BranchStatus::Deleted;
  plane_->store_record(gone);
  check();
}

TEST(EventTimestampTest, WallClockWithAMonotonicFloor) {
  using std::chrono::system_clock;
  const auto at = [](int64_t micros) { return system_clock::time_point(std::chrono::microseconds(micros)); };
  EventLogMetadata empty;
  EXPECT_EQ(next_event_timestamp(empty, at(1'000'000)), 1'000'000u);
  EXPECT_EQ(next_event_timestamp(empty, at(-5)), 0u);  // before the epoch
  // Nanoseconds are cut down to whole microseconds: 1,999 becomes 1, not 2.
  EXPECT_EQ(wall_clock_micros(system_clock::time_point(std::chrono::nanoseconds(1'999))), 1u);

  // The floor is the largest last timestamp over the types, here 900 from "b", whatever type the
  // next event has.
  EventLogMetadata log;
  log.summaries["a"] = EventTypeSummary{1, 0, 0, 500, 500};
  log.summaries["b"] = EventTypeSummary{1, 1, 1, 900, 900};
  log.next_sequence = 2;
  // Same microsecond or a clock stepped back: one past the largest of any type.
  EXPECT_EQ(next_event_timestamp(log, at(900)), 901u);
  EXPECT_EQ(next_event_timestamp(log, at(100)), 901u);
  // A clock already past the floor is used as it is.
  EXPECT_EQ(next_event_timestamp(log, at(5'000)), 5'000u);
  log.summaries["b"].last_timestamp = UINT64_MAX;
  // Adding one to the largest value would wrap to 0 and put the new event before the whole log.
  EXPECT_EQ(next_event_timestamp(log, at(5'000)), UINT64_MAX);  // saturates
}

// A wall clock the test sets by hand.
std::chrono::system_clock::time_point g_clock_now;
// A plain function, so that its address can be handed to the service. The time it returns
// therefore lives in a global, which a test must set before it appends.
std::chrono::system_clock::time_point test_clock() { return g_clock_now; }
void set_clock(int64_t micros) {
  g_clock_now = std::chrono::system_clock::time_point(std::chrono::microseconds(micros));
}

TEST_F(EventServiceTest, EventTimestampsStrictlyIncreaseWhateverTheClockDoes) {
  EventService events(DataServiceView(*store_, *plane_, name("default"), space("clocked")), &test_clock);
  // A failed read is recorded and then yields an empty list, so the comparison fails too without
  // reading a page that is not there.
  auto timestamps = [&] {
    std::vector<uint64_t> out;
    auto page = events.range(0, std::nullopt, std::nullopt, false, std::nullopt);
    EXPECT_TRUE(page.has_value());
    for (const auto& e : page.value_or(EventRangePage{}).events) out.push_back(e.event.timestamp);
    return out;
  };
  set_clock(-1'000);  // before the epoch
  ASSERT_OK(events.batch_append({EventBatchAppendEntry::make("a", json::object()),
                                 EventBatchAppendEntry::make("b", json::object())}));
  // A time before the epoch counts as 0, and the second event of the batch is raised to one past
  // the first.
  EXPECT_EQ(timestamps(), (std::vector<uint64_t>{0, 1}));
  set_clock(5'000);  // one batch within the same microsecond
  ASSERT_OK(events.batch_append({EventBatchAppendEntry::make("a", json::object()),
                                 EventBatchAppendEntry::make("a", json::object())}));
  set_clock(4'000);  // stepped back
  ASSERT_OK(events.append(type("b"), payload(json::object())));
  // The last append finds the clock at 4,000 and the floor at 5,001, and so takes 5,002. Type "b"
  // itself was last written at 1, so the floor must span all types.
  EXPECT_EQ(timestamps(), (std::vector<uint64_t>{0, 1, 5'000, 5'001, 5'002}));
}

TEST_F(EventServiceTest, ReplayKeepsGivenTimestampsAboveTheFloor) {
  EventService events = service();
  ASSERT_OK(events.replay_append({}));
  ASSERT_OK_AND_ASSIGN(uint64_t none, events.len());
  EXPECT_EQ(none, 0u);
  ASSERT_OK(events.replay_append({{type("a"), payload(json::object()), 5}, {type("b"), payload(json::object()), 6}}));
  const std::string floor = "replayed event timestamp regresses below the log's monotonic floor";
  // The log's last timestamp is 6, so an equal value is refused too. A replayed timestamp has to
  // be larger, and is not raised to fit.
  expect_error(events.replay_append({{type("a"), payload(json::object()), 6}}), "corruption.engine.artifact_payload",
               floor);
  // Within one list each entry must be later than the one before; nothing of a refused list lands.
  expect_error(events.replay_append({{type("a"), payload(json::object()), 9}, {type("a"), payload(json::object()), 9}}),
               "corruption.engine.artifact_payload", floor);
  // 7 is just above the floor of 6. It also shows that nothing of the refused list stayed behind,
  // since a stored 9 would have put the floor above it.
  ASSERT_OK(events.replay_append({{type("c"), payload(json::object()), 7}}));
  ASSERT_OK_AND_ASSIGN(auto page, events.range(0, std::nullopt, std::nullopt, false, std::nullopt));
  ASSERT_EQ(page.events.size(), 3u);
  EXPECT_EQ(page.events[2].event.timestamp, 7u);
  // The refused replays between these two events leave no trace in the chain either.
  EXPECT_EQ(page.events[2].event.previous_hash, page.events[1].event.hash);
}

// A stored event's payload changed underneath (hash not recomputed).
Bytes altered_payload(Bytes stored) {
  std::string text(stored.begin(), stored.end());
  // Relies on the stored payload being compact JSON with no space after the colon. If the text is
  // absent, the check is recorded and replace then throws std::out_of_range.
  const auto at = text.find("\"i\":1");
  EXPECT_NE(at, std::string::npos);
  // The new text has the same length, so one digit changes and the row still decodes. Only the
  // hash comparison can notice it.
  text.replace(at, 5, "\"i\":7");
  return Bytes(text.begin(), text.end());
}

TEST_F(EventServiceTest, ChangedRowsAreFoundOrRefusedNeverServed) {
  const std::string hash_loss = "stored event hash does not match its content";
  {
    // Each block works in a space of its own, so the damage done in one does not reach the next.
    EventService events = service("tampered");
    append_n(events, 4);
    put_raw(events.event_address(record(), 1), altered_payload(raw_value(events.event_address(record(), 1))));
    expect_error(events.get(1), "data_loss.engine.event_record", hash_loss);
    // One altered row fails the whole read. The intact events around it are not returned in part.
    expect_error(events.range(0, std::nullopt, std::nullopt, false, std::nullopt), "data_loss.engine.event_record",
                 hash_loss);
    expect_error(events.list_page(std::nullopt, std::nullopt, std::nullopt, std::nullopt),
                 "data_loss.engine.event_record", hash_loss);
    // A limit of 1 from time 0 asks for event 0, which is intact, yet the altered event 1 still
    // fails the call.
    expect_error(events.range_by_time(0, std::nullopt, 1, false, std::nullopt), "data_loss.engine.event_record",
                 hash_loss);
    // The chain check succeeds as a call and puts the damage in its report: the sequence, and the
    // error's code and message joined by a colon.
    ASSERT_OK_AND_ASSIGN(auto report, events.verify_chain());
    EXPECT_EQ(report, (EventChainVerificationOutcome{false, 4, 1, "data_loss.engine.event_record: " + hash_loss}));
    ASSERT_OK_AND_ASSIGN(auto intact, events.get(0));
    EXPECT_TRUE(intact.has_value());
  }

  // Replaced by a different event that is consistent in itself.
  auto consistent_replacement = [&](const EventService& events, uint64_t sequence) {
    ASSERT_OK_AND_ASSIGN(auto original, events.get(sequence));
    ASSERT_TRUE(original.has_value());
    EventRecordEnvelope forged = original->event;
    forged.payload = payload(json{{"forged", true}});
    // Hashed over the forged content with the original previous hash, so the row passes the check
    // made on a single event. Only its neighbour or the metadata can give it away.
    forged.hash = compute_event_hash(forged.sequence, forged.event_type, forged.payload, forged.timestamp,
                                     forged.previous_hash)
                      .value();
    put_raw(events.event_address(record(), sequence), encode_event_record(forged).value());
  };
  {
    EventService events = service("middle");
    append_n(events, 4);
    // Event 1 is consistent in itself, but event 2 still carries the old hash of event 1, so the
    // first invalid sequence is 2.
    consistent_replacement(events, 1);
    ASSERT_OK_AND_ASSIGN(auto report, events.verify_chain());
    EXPECT_EQ(report, (EventChainVerificationOutcome{false, 4, 2, "event previous hash does not match prior event"}));
  }
  {
    EventService events = service("last");
    append_n(events, 4);
    // No later event links to the last one, so the only thing that disagrees is the head hash kept
    // in the metadata.
    consistent_replacement(events, 3);
    ASSERT_OK_AND_ASSIGN(auto report, events.verify_chain());
    EXPECT_EQ(report,
              (EventChainVerificationOutcome{false, 4, 3, "event metadata head hash does not match visible chain"}));
  }
  {
    EventService events = service("gap");
    append_n(events, 4);
    // With event 2 gone the walk meets 3 where it expects 2, and reports the missing sequence.
    delete_raw(events.event_address(record(), 2));
    ASSERT_OK_AND_ASSIGN(auto report, events.verify_chain());
    EXPECT_EQ(report, (EventChainVerificationOutcome{false, 4, 2, "event sequence is not dense"}));
  }
  {
    EventService events = service("short");
    append_n(events, 4);
    ASSERT_OK_AND_ASSIGN(auto metadata, events.read_metadata(record(), read_latest()));
    // The rows still end at 3 while the metadata now claims five events. The report takes its
    // length, 5, from the metadata and names 4 as the first missing sequence.
    metadata.next_sequence = 5;
    put_raw(events.metadata_address(record()), encode_event_metadata(metadata).value());
    ASSERT_OK_AND_ASSIGN(auto report, events.verify_chain());
    EXPECT_EQ(report, (EventChainVerificationOutcome{false, 5, 4, "event log length does not match metadata"}));
    // A metadata row that fails its own decoding fails the call instead.
    put_raw(events.metadata_address(record()), Bytes{0x02});
    expect_error(events.verify_chain(), "data_loss.engine.event_metadata",
                 "stored event metadata has an unknown format version");
    expect_error(events.append(type("t"), payload(json::object())), "data_loss.engine.event_metadata",
                 "stored event metadata has an unknown format version");
    // A deleted metadata row reads as the empty metadata.
    delete_raw(events.metadata_address(record()));
    // The four event rows are still stored, but the length comes from the metadata alone.
    ASSERT_OK_AND_ASSIGN(uint64_t count, events.len());
    EXPECT_EQ(count, 0u);
  }
  // A space that was never written to counts as a valid chain of length 0.
  ASSERT_OK_AND_ASSIGN(auto empty, service("never").verify_chain());
  EXPECT_EQ(empty, (EventChainVerificationOutcome{true, 0, std::nullopt, std::nullopt}));
}

TEST(EventDatabaseTest, ViewIsHandedOutUnderTheDatabaseChecksAndSurvivesReopen) {
  api::DatabaseOpenSettings settings;
  settings.memory_budget_bytes = uint64_t{64} << 20;
  morvex::testing::ScopedTempDir dir;
  const std::string path = (dir.path() / "db").string();
  Bytes stored_event;
  // Kept outside the blocks, because it is computed while the database is open and used after it
  // has been closed.
  persistence::RowAddress address;
  {
    ASSERT_OK_AND_ASSIGN(auto db, api::Database::open_local(path, settings));
    // Unlike a service built directly on a view, the database checks the branch before it hands
    // one out.
    expect_error(db->events(name("nope"), space("default")), "not_found.engine.branch",
                 "branch `nope` does not exist");
    ASSERT_OK_AND_ASSIGN(auto events, db->events(name("default"), space("default")));
    for (int i = 0; i < 3; ++i) ASSERT_OK(events.append(type("t"), payload(json{{"i", i}})));
    // Event 1 is chosen because its payload is {"i":1}, the text that altered_payload looks for.
    address = events.event_address(events.branch_record().value(), 1);
    // The raw store below opens the same directory, so the database is closed first. The closed
    // handle then refuses to give out further views.
    ASSERT_OK(db->close());
    expect_error(db->events(name("default"), space("default")), "failed_precondition.engine.runtime_closed",
                 "database handle is closed and cannot accept operations");
  }
  {
    // The row changed underneath through the persistence bridge.
    persistence::PersistenceOpenSettings raw_settings;
    raw_settings.memory_budget_bytes = uint64_t{64} << 20;
    // This store lives only in this block, so it is destroyed before the database is opened again
    // on the same path.
    ASSERT_OK_AND_ASSIGN(auto store, persistence::StoragePersistence::open_with_budget(
                                         persistence::PersistenceTarget::directory(path), raw_settings));
    ASSERT_OK_AND_ASSIGN(auto value, store->read(address, std::nullopt));
    ASSERT_TRUE(value.has_value());
    ASSERT_OK(store->commit(persistence::CommitPlan{
        std::nullopt, {persistence::RowPut{address, altered_payload(*value)}}, address.branch}));
  }
  ASSERT_OK_AND_ASSIGN(auto db, api::Database::open_local(path, settings));
  ASSERT_OK_AND_ASSIGN(auto events, db->events(name("default"), space("default")));
  ASSERT_OK_AND_ASSIGN(uint64_t count, events.len());
  // Opening the database and asking for the length do not notice the changed row. It comes to
  // light when event 1 is read or the chain is checked.
  EXPECT_EQ(count, 3u);
  expect_error(events.get(1), "data_loss.engine.event_record", "stored event hash does not match its content");
  ASSERT_OK_AND_ASSIGN(auto report, events.verify_chain());
  EXPECT_FALSE(report.valid);
  EXPECT_EQ(report.first_invalid, 1u);
}

}  // namespace
}  // namespace morvex::engine::data::event
