// A power cut's debris at the end of the newest WAL segment. Four batches are
// committed and the database closed (the durable commit watermark then
// attests them), four more committed and the power cut; the newest segment's
// frames are then damaged the ways a disk leaves unsynced pages: zeroed, kept
// in part, or zeroed with later pages kept. Past the watermark the reopen keeps
// every whole commit before the damage, sets the cut bytes aside and warns;
// inside it, the same damage is refused naming the segment.
//
// Then a crashed database (the runtime dropped without a close, as a kill
// leaves it), under either durability, damaged in its only segment: damage
// followed by more whole commits than one sync covers is refused at its
// offset unless it reads as a lost write; every other tail is cut, and the
// open's report names what it set aside, as does every later open's until
// the kept bytes are removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/power_loss_backend.h"
#include "fixtures/torture_workload.h"
#include "storage/api/commit_request.h"
#include "storage/api/maintain_until_done.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_test_options.h"
#include "storage/format/byte_codec.h"
#include "storage/format/wal_segment.h"
#include "storage/layout.h"
#include "storage/lifecycle/event_log.h"
#include "storage/service/wal_error.h"

namespace morvex::storage::api {
namespace storage_runtime_wal_tail_test {

using morvex::testing::PowerLossBackend;
using namespace torture_workload;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kPerSession = 4;

ApiResult<StorageOpened> open_on(const std::shared_ptr<PowerLossBackend>& backend,
                                 StorageOpenMode mode = StorageOpenMode::DurableLocalAlways) {
  return open_durable_over_backend(backend::BackendHandle::shared(backend), testing::inline_background_options(mode));
}

void commit_batches(StorageRuntime& runtime, uint64_t first, uint64_t count) {
  for (uint64_t batch = first; batch < first + count; ++batch) {
    std::vector<commit::CommitMutation> mutations;
    for (int part = 0; part < kKeysPerBatch; ++part) {
      mutations.push_back(commit::CommitPut{StorageSpaceId(kSpace), bytes(batch_key(batch, part)),
                                            bytes(batch_value(batch, part, 40)), std::nullopt});
    }
    auto created = commit::CommitRequest::create(seed_branch(), std::move(mutations), {});
    ASSERT_TRUE(created.has_value());
    auto committed = runtime.commit(*created);
    ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
  }
}

bool batch_present(const StorageRuntime& runtime, uint64_t batch) {
  auto read = runtime.read_point(PointReadRequest{std::nullopt, {kSpace}, bytes(batch_key(batch, 0)), seed_branch()});
  EXPECT_TRUE(read.has_value());
  return read && *read && (*read)->value;
}

ObjectName newest_segment(const PowerLossBackend& backend) {
  auto prefix = object_prefix({"wal"});
  auto listed = backend.list_prefix(*prefix);
  EXPECT_TRUE(listed.has_value() && !listed->empty());
  ObjectName newest = listed->front();
  for (const ObjectName& name : *listed) {
    if (name.text() > newest.text()) newest = name;
  }
  return newest;
}

// Start offsets of the segment's frames, in log order.
std::vector<size_t> frame_starts(const Bytes& segment) {
  std::vector<size_t> starts;
  size_t offset = format::wal::kSegmentHeaderBytes;
  while (offset + 8 <= segment.size()) {
    starts.push_back(offset);
    offset += 8 + format::load_u32_le(segment.data() + offset);
  }
  return starts;
}

enum class Damage { Zeros, PartialPage, ZerosThenLaterFrames };

// Damages the second-to-last frame the way `damage` says; answers its offset.
size_t damage_segment(PowerLossBackend& backend, const ObjectName& segment, Damage damage) {
  Bytes bytes = *backend.read_object(segment);
  const std::vector<size_t> starts = frame_starts(bytes);
  const size_t cut = starts.at(starts.size() - 2);
  const size_t next = starts.back();
  switch (damage) {
    case Damage::Zeros:
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(cut), bytes.end(), 0);
      break;
    case Damage::PartialPage:
      // The frame's first bytes reached the disk, the rest of its page did not.
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(cut + 20), bytes.end(), 0);
      bytes.resize(cut + 4096, 0);
      break;
    case Damage::ZerosThenLaterFrames:
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(cut), bytes.begin() + static_cast<std::ptrdiff_t>(next), 0);
      break;
  }
  EXPECT_TRUE(backend.publish_object(segment, bytes, backend::PublishMode::Replace).has_value());
  return cut;
}

class EventCapture {
 public:
  EventCapture() {
    previous_ = lifecycle::set_event_sink([this](const lifecycle::LoggedEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    });
  }
  ~EventCapture() { lifecycle::set_event_sink(previous_); }
  std::vector<lifecycle::LoggedEvent> warnings() {
    std::lock_guard lock(mutex_);
    std::vector<lifecycle::LoggedEvent> out;
    for (const auto& event : events_) {
      if (event.level == lifecycle::EventLevel::Warn) out.push_back(event);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<lifecycle::LoggedEvent> events_;
  lifecycle::EventSink previous_;
};

uint64_t field(const lifecycle::LoggedEvent& event, const std::string& name) {
  for (const auto& f : event.fields) {
    if (f.name == name) return f.value;
  }
  ADD_FAILURE() << "no field " << name << " in " << event.message;
  return 0;
}

// Four batches closed cleanly, four more acknowledged; the power goes with the
// second runtime still open. Answers what a reopen would find.
std::shared_ptr<PowerLossBackend> cut_after_two_sessions() {
  auto backend = std::make_shared<PowerLossBackend>();
  {
    auto opened = open_on(backend);
    EXPECT_TRUE(opened.has_value());
    commit_batches(opened->runtime, 0, kPerSession);
    EXPECT_TRUE(opened->runtime.close().has_value());
  }
  auto second = open_on(backend);
  EXPECT_TRUE(second.has_value());
  commit_batches(second->runtime, kPerSession, kPerSession);
  return backend->surviving();
}

class WalTailDamageTest : public ::testing::TestWithParam<Damage> {};

TEST_P(WalTailDamageTest, DebrisPastTheWatermarkIsCutSetAsideAndReported) {
  auto survived = cut_after_two_sessions();
  const ObjectName segment = newest_segment(*survived);
  const Bytes before = *survived->read_object(segment);
  const size_t cut = damage_segment(*survived, segment, GetParam());
  const Bytes damaged = *survived->read_object(segment);

  {
    EventCapture events;
    auto reopened = open_on(survived);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
    // Every batch before the damaged frame, none from it on.
    for (uint64_t batch = 0; batch < 2 * kPerSession; ++batch) {
      EXPECT_EQ(batch_present(reopened->runtime, batch), batch < 2 * kPerSession - 2) << "batch " << batch;
    }
    const auto warnings = events.warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(field(warnings[0], "offset"), cut);
    EXPECT_EQ(field(warnings[0], "bytes"), damaged.size() - cut);
    EXPECT_EQ(field(warnings[0], "damaged"), 1u);
    auto aside = ObjectLayout::wal_tail_aside(field(warnings[0], "segment_id"), cut);
    ASSERT_TRUE(aside.has_value());
    EXPECT_EQ(*survived->read_object(*aside),
              Bytes(damaged.begin() + static_cast<std::ptrdiff_t>(cut), damaged.end()));
    EXPECT_EQ(Bytes(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(cut)),
              Bytes(damaged.begin(), damaged.begin() + static_cast<std::ptrdiff_t>(cut)));
    // The database goes on from the cut.
    commit_batches(reopened->runtime, 100, 1);
  }
  auto again = open_on(survived);  // the runtime above was dropped, as by a kill
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  EXPECT_TRUE(batch_present(again->runtime, 100));
  EXPECT_TRUE(batch_present(again->runtime, 2 * kPerSession - 3));
  EXPECT_FALSE(batch_present(again->runtime, 2 * kPerSession - 2));
}

TEST_P(WalTailDamageTest, DamageInsideTheWatermarkIsRefusedNamingTheSegment) {
  auto backend = std::make_shared<PowerLossBackend>();
  {
    auto opened = open_on(backend);
    ASSERT_TRUE(opened.has_value());
    commit_batches(opened->runtime, 0, kPerSession);
    ASSERT_TRUE(opened->runtime.close().has_value());
  }
  auto survived = backend->surviving();
  const ObjectName segment = newest_segment(*survived);
  damage_segment(*survived, segment, GetParam());
  auto reopened = open_on(survived);
  ASSERT_FALSE(reopened.has_value());
  const std::string text = reopened.error().to_string();
  EXPECT_NE(text.find("WAL segment failed to decode during recovery"), std::string::npos) << text;
  // The error's source names the segment and the damage.
  const auto* wal_error = reopened.error().find_source<service::WalServiceError>();
  ASSERT_NE(wal_error, nullptr) << text;
  EXPECT_EQ(wal_error->kind(), service::WalServiceError::Kind::Format);
  EXPECT_NE(wal_error->to_string().find(segment.text()), std::string::npos) << wal_error->to_string();
  // Nothing was cut or set aside.
  auto tails = survived->list_prefix(*object_prefix({"meta", "wal-tail"}));
  ASSERT_TRUE(tails.has_value());
  EXPECT_TRUE(tails->empty());
}

INSTANTIATE_TEST_SUITE_P(Damages, WalTailDamageTest,
                         ::testing::Values(Damage::Zeros, Damage::PartialPage, Damage::ZerosThenLaterFrames));

constexpr uint64_t kCrashedBatches = 40;
constexpr uint8_t kHealthy = 0;
constexpr uint8_t kDegraded = 1;

// What the reopen of a damaged crashed database must do: refuse, naming the
// damage's offset, or cut at `cut`, setting aside the whole commits after it.
struct TailVerdict {
  bool refused = false;
  size_t offset = 0;          // refused: the damage named; cut: where the segment now ends
  uint64_t commits_aside = 0;
};

struct CrashedTailCase {
  std::string what;
  // Damages the segment's bytes (frame starts given) and answers the verdict.
  std::function<TailVerdict(Bytes&, const std::vector<size_t>&)> damage;
};

std::vector<CrashedTailCase> crashed_tail_cases() {
  std::vector<CrashedTailCase> cases;
  const auto flip_in = [](size_t frame, uint64_t whole_after, bool refused) {
    return [=](Bytes& b, const std::vector<size_t>& starts) {
      const size_t end = frame + 1 < starts.size() ? starts[frame + 1] : b.size();
      b[(starts[frame] + end) / 2] ^= 0xff;
      return TailVerdict{refused, starts[frame], whole_after};
    };
  };
  const size_t mid = kCrashedBatches / 2;
  cases.push_back({"a byte flipped mid-segment, later frames whole", flip_in(mid, mid - 1, true)});
  // One sync covers 16 commits: 15 whole after the damage may all be unsynced, 16 may not.
  cases.push_back({"a byte flipped with 16 whole frames after it", flip_in(kCrashedBatches - 17, 16, true)});
  cases.push_back({"a byte flipped with 15 whole frames after it", flip_in(kCrashedBatches - 16, 15, false)});
  cases.push_back({"a byte flipped in the last frame", flip_in(kCrashedBatches - 1, 0, false)});
  cases.push_back({"the second-to-last frame zeroed, the last kept", [](Bytes& b, const std::vector<size_t>& starts) {
                     const size_t at = starts[starts.size() - 2];
                     std::fill(b.begin() + static_cast<std::ptrdiff_t>(at),
                               b.begin() + static_cast<std::ptrdiff_t>(starts.back()), 0);
                     return TailVerdict{false, at, 1};
                   }});
  // A standard writer's power cut may lose any page since its last sync; the
  // log cannot say which durability wrote it, so this is cut under both.
  cases.push_back({"a page lost mid-segment, later pages kept", [mid](Bytes& b, const std::vector<size_t>& starts) {
                     const size_t page = (starts[mid / 2] / 4096 + 1) * 4096;
                     std::fill(b.begin() + static_cast<std::ptrdiff_t>(page),
                               b.begin() + static_cast<std::ptrdiff_t>(page + 4096), 0);
                     size_t first = 0;
                     while (starts[first + 1] <= page) ++first;
                     size_t after = first;
                     while (after < starts.size() && starts[after] < page + 4096) ++after;
                     return TailVerdict{false, starts[first], starts.size() - after};
                   }});
  for (const size_t kept : {1u, 4u, 7u, 8u, 9u, 40u, 100u}) {
    cases.push_back({"the last frame cut after " + std::to_string(kept) + " bytes",
                     [kept](Bytes& b, const std::vector<size_t>& starts) {
                       b.resize(starts.back() + kept);
                       return TailVerdict{false, starts.back(), 0};
                     }});
  }
  return cases;
}

class CrashedTailTest : public ::testing::TestWithParam<StorageOpenMode> {};

TEST_P(CrashedTailTest, DamageIsRefusedWhereSyncedAndOtherwiseCutAndReported) {
  for (const CrashedTailCase& c : crashed_tail_cases()) {
    SCOPED_TRACE(c.what);
    auto backend = std::make_shared<PowerLossBackend>();
    {
      auto opened = open_on(backend, GetParam());
      ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
      commit_batches(opened->runtime, 0, kCrashedBatches);
    }  // dropped without a close, as by a kill: every byte written stays
    const ObjectName segment = newest_segment(*backend);
    Bytes bytes = *backend->read_object(segment);
    const std::vector<size_t> starts = frame_starts(bytes);
    ASSERT_EQ(starts.size(), kCrashedBatches);
    const TailVerdict verdict = c.damage(bytes, starts);
    ASSERT_TRUE(backend->publish_object(segment, bytes, backend::PublishMode::Replace).has_value());
    auto tails = object_prefix({"meta", "wal-tail"});

    auto reopened = open_on(backend, GetParam());
    if (verdict.refused) {
      ASSERT_FALSE(reopened.has_value());
      const auto* wal_error = reopened.error().find_source<service::WalServiceError>();
      ASSERT_NE(wal_error, nullptr) << reopened.error().to_string();
      EXPECT_EQ(wal_error->kind(), service::WalServiceError::Kind::Format);
      EXPECT_EQ(wal_error->object(), segment);
      EXPECT_EQ(wal_error->offset(), verdict.offset);
      const std::string text = wal_error->to_string();
      EXPECT_NE(text.find(segment.text() + " offset " + std::to_string(verdict.offset)), std::string::npos) << text;
      EXPECT_EQ(*backend->read_object(segment), bytes);  // nothing cut
      EXPECT_TRUE(backend->list_prefix(*tails)->empty());
      continue;
    }
    ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
    const auto& aside = reopened->report.wal_set_aside;
    ASSERT_TRUE(aside.has_value());
    EXPECT_EQ(aside->offset, verdict.offset);
    EXPECT_EQ(aside->bytes, bytes.size() - verdict.offset);
    EXPECT_EQ(aside->commits, verdict.commits_aside);
    EXPECT_EQ(aside->kept_at, ObjectLayout::wal_tail_aside(aside->segment_id, verdict.offset)->text());
    EXPECT_EQ(*backend->read_object(*ObjectName::create(aside->kept_at)),
              Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(verdict.offset), bytes.end()));
    EXPECT_EQ(reopened->runtime.open_report(), reopened->report);
    EXPECT_EQ(reopened->report.recovery_health_state, kDegraded);
    // A prefix: every batch whose frame lies before the cut, none after it.
    for (uint64_t batch = 0; batch < kCrashedBatches; ++batch) {
      EXPECT_EQ(batch_present(reopened->runtime, batch), starts[batch] < verdict.offset) << "batch " << batch;
    }
    ASSERT_TRUE(reopened->runtime.close().has_value());

    // The next open finds a whole log, but the commits are still missing:
    // it reports the same tail, read back from the kept object.
    const StorageWalSetAside cut = *aside;
    auto next = open_on(backend, GetParam());
    ASSERT_TRUE(next.has_value()) << next.error().to_string();
    EXPECT_EQ(next->report.wal_set_aside, cut);
    EXPECT_EQ(next->report.recovery_health_state, kDegraded);
    EXPECT_EQ(next->runtime.open_report(), next->report);
    ASSERT_TRUE(next->runtime.close().has_value());

    // Removing the kept object clears it.
    ASSERT_TRUE(backend->delete_object(*ObjectName::create(cut.kept_at)).has_value());
    auto cleared = open_on(backend, GetParam());
    ASSERT_TRUE(cleared.has_value()) << cleared.error().to_string();
    EXPECT_EQ(cleared->report.wal_set_aside, std::nullopt);
    EXPECT_EQ(cleared->report.recovery_health_state, kHealthy);
  }
}

// A flushed table or a checkpoint is published only after the log was synced,
// so it vouches for every frame up to the commits it holds: damage there is
// refused even where no sync bound or watermark would catch it.
TEST_P(CrashedTailTest, DamageAPublishedTableOrCheckpointVouchesForIsRefused) {
  const StorageOpenMode mode = GetParam();
  const auto refused_after = [mode](StorageMaintenanceKind publication) {
    auto backend = std::make_shared<PowerLossBackend>();
    {
      // Queued: the follow-ups that would rotate the covered log away never run.
      StorageOpenOptions queued = testing::inline_background_options(mode);
      queued.background_mode = StorageBackgroundMode::Queued;
      auto opened = open_durable_over_backend(backend::BackendHandle::shared(backend), queued);
      ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
      commit_batches(opened->runtime, 0, 10);
      auto published = opened->runtime.maintenance({seed_branch(), publication});
      ASSERT_TRUE(published.has_value()) << published.error().to_string();
      commit_batches(opened->runtime, 10, 4);
    }
    const ObjectName segment = newest_segment(*backend);
    Bytes bytes = *backend->read_object(segment);
    const std::vector<size_t> starts = frame_starts(bytes);
    ASSERT_EQ(starts.size(), 14u) << "the log rotated: the damaged frame would not be in the newest segment";
    // The frame of the last published commit zeroed, as a lost page would leave it: four whole commits follow.
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(starts[9]),
              bytes.begin() + static_cast<std::ptrdiff_t>(starts[10]), 0);
    ASSERT_TRUE(backend->publish_object(segment, bytes, backend::PublishMode::Replace).has_value());
    auto reopened = open_on(backend, mode);
    ASSERT_FALSE(reopened.has_value());
    const auto* wal_error = reopened.error().find_source<service::WalServiceError>();
    ASSERT_NE(wal_error, nullptr) << reopened.error().to_string();
    EXPECT_EQ(wal_error->offset(), starts[9]);
    EXPECT_EQ(*backend->read_object(segment), bytes);
  };
  for (const StorageMaintenanceKind publication : {StorageMaintenanceKind::Flush, StorageMaintenanceKind::Checkpoint}) {
    SCOPED_TRACE(publication == StorageMaintenanceKind::Flush ? "flush" : "checkpoint");
    refused_after(publication);
  }
}

// Kept tails of several cuts: each open reports the one furthest along the
// log, each object's fields read from it alone, and only removing them all
// makes the open healthy. A name there no cut would write is none of them.
TEST(KeptWalTailsTest, TheOneFurthestAlongTheLogIsReportedUntilAllAreRemoved) {
  auto backend = std::make_shared<PowerLossBackend>();
  {
    auto opened = open_on(backend);
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    commit_batches(opened->runtime, 0, 10);
  }  // dropped without a close, as by a kill
  const ObjectName segment = newest_segment(*backend);
  const uint64_t segment_id = ObjectLayout::classify_wal_object(segment).value().value();
  Bytes bytes = *backend->read_object(segment);
  const std::vector<size_t> starts = frame_starts(bytes);
  ASSERT_EQ(starts.size(), 10u);
  bytes.resize(starts.back() + 20);
  ASSERT_TRUE(backend->publish_object(segment, bytes, backend::PublishMode::Replace).has_value());
  StorageWalSetAside latest;
  {
    auto cut = open_on(backend);
    ASSERT_TRUE(cut.has_value()) << cut.error().to_string();
    ASSERT_TRUE(cut->report.wal_set_aside.has_value());
    latest = *cut->report.wal_set_aside;
    EXPECT_EQ(latest.offset, starts.back());
    ASSERT_TRUE(cut->runtime.close().has_value());
  }

  // What earlier cuts would have left: one in this segment before the latest
  // cut (a damaged frame, then two whole ones), one in the segment before it.
  const auto keep = [&](uint64_t id, uint64_t offset, const Bytes& kept) {
    const ObjectName name = ObjectLayout::wal_tail_aside(id, offset).value();
    EXPECT_TRUE(backend->publish_object(name, kept, backend::PublishMode::Replace).has_value());
    return name;
  };
  Bytes earlier(bytes.begin() + static_cast<std::ptrdiff_t>(starts[5]),
                bytes.begin() + static_cast<std::ptrdiff_t>(starts[8]));
  earlier[(starts[6] - starts[5]) / 2] ^= 0xff;
  const ObjectName in_segment = keep(segment_id, starts[5], earlier);
  const ObjectName before_segment = keep(segment_id - 1, 0xffff'ffff, Bytes(100, 0));
  ASSERT_TRUE(
      backend->publish_object(*ObjectName::create("meta/wal-tail/notes"), Bytes(3, 'x'), backend::PublishMode::Replace)
          .has_value());

  const std::vector<std::optional<StorageWalSetAside>> reported_in_turn = {
      latest,
      StorageWalSetAside{segment_id, starts[5], earlier.size(), 2, in_segment.text()},
      StorageWalSetAside{segment_id - 1, 0xffff'ffff, 100, 0, before_segment.text()},
      std::nullopt,
  };
  for (const auto& expected : reported_in_turn) {
    auto opened = open_on(backend);
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    EXPECT_EQ(opened->report.wal_set_aside, expected);
    EXPECT_EQ(opened->report.recovery_health_state, expected ? kDegraded : kHealthy);
    ASSERT_TRUE(opened->runtime.close().has_value());
    if (expected) {
      ASSERT_TRUE(backend->delete_object(*ObjectName::create(expected->kept_at)).has_value());
    }
  }
}

// The segments of the log, oldest first, by id.
std::vector<uint64_t> wal_segment_ids(const PowerLossBackend& backend) {
  std::vector<uint64_t> ids;
  const auto listed = backend.list_prefix(*object_prefix({"wal"}));
  EXPECT_TRUE(listed.has_value());
  if (!listed) return ids;
  for (const ObjectName& name : *listed) {
    auto id = ObjectLayout::classify_wal_object(name);
    if (id.has_value() && id->has_value()) ids.push_back(**id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// How the log came to a newest segment that was synced only to its header
// (a rotation, or the log's creation, syncs that far) before more commits
// went into it unsynced.
enum class NewSegment { FirstOfTheLog, OlderSegmentsRemain, AfterRotationAndTruncation };
// What the power cut kept of that segment past its lost first page.
enum class LaterPages { Nothing, Garbage, Frames };

// Frames of about 300 bytes: a segment of this size holds some 50 commits,
// and the 30 after a rotation reach well past the segment's first page.
constexpr uint64_t kSmallSegment = 16384;
constexpr uint64_t kCommitsInNewSegment = 30;

// Runs the database up to a fresh newest segment, commits into it and drops
// the runtime without a close. Answers the number of batches committed
// before that segment began (all of them durable).
uint64_t run_into_new_segment(const std::shared_ptr<PowerLossBackend>& backend, NewSegment how) {
  // Background threads: the WAL truncation a flush queues runs there.
  StorageOpenOptions options = testing::inline_background_options(StorageOpenMode::DurableLocalStandard);
  if (how == NewSegment::AfterRotationAndTruncation) options.background_mode = StorageBackgroundMode::Threaded;
  options.wal_segment_size = kSmallSegment;
  auto opened = open_durable_over_backend(backend::BackendHandle::shared(backend), options);
  EXPECT_TRUE(opened.has_value()) << opened.error().to_string();
  if (!opened) return 0;
  uint64_t before = 0;
  switch (how) {
    case NewSegment::FirstOfTheLog:
      break;
    case NewSegment::OlderSegmentsRemain:
      // Until the log rotates on its own: the segments before stay.
      while (wal_segment_ids(*backend).size() < 2) commit_batches(opened->runtime, before++, 1);
      break;
    case NewSegment::AfterRotationAndTruncation: {
      commit_batches(opened->runtime, 0, 80);
      before = 80;
      // The flush covers every commit: the truncation that follows it
      // rotates the active segment away and deletes every segment it covers.
      testing::maintain_until_done(opened->runtime, seed_branch(), StorageMaintenanceKind::Flush);
      const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (wal_segment_ids(*backend).size() != 1 && std::chrono::steady_clock::now() < patience) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      break;
    }
  }
  const std::vector<uint64_t> ids = wal_segment_ids(*backend);
  EXPECT_FALSE(ids.empty());
  if (how == NewSegment::FirstOfTheLog) {
    EXPECT_EQ(ids, std::vector<uint64_t>{1});
  }
  if (how == NewSegment::OlderSegmentsRemain) {
    EXPECT_GE(ids.size(), 2u);
  }
  if (how == NewSegment::AfterRotationAndTruncation) {
    EXPECT_EQ(ids.size(), 1u) << "the truncation left older segments";
    EXPECT_GT(ids.back(), 1u);
  }
  commit_batches(opened->runtime, before, kCommitsInNewSegment);
  return before;
}  // dropped without a close, as by a kill: every byte written stays, none synced since the rotation

TEST(NewWalSegmentTest, ASegmentSyncedOnlyToItsHeaderIsCutAtItsFirstFrame) {
  const std::pair<NewSegment, std::string> segments[] = {
      {NewSegment::FirstOfTheLog, "the first segment of the log"},
      {NewSegment::OlderSegmentsRemain, "older segments remain"},
      {NewSegment::AfterRotationAndTruncation, "the only segment after a rotation and a truncation"},
  };
  const std::pair<LaterPages, std::string> pages[] = {
      {LaterPages::Nothing, "zeros to 4096, then nothing"},
      {LaterPages::Garbage, "zeros to 4096, then garbage pages"},
      {LaterPages::Frames, "zeros to 4096, then the later frames"},
  };
  constexpr size_t kPage = 4096;
  constexpr size_t kHeader = format::wal::kSegmentHeaderBytes;
  for (const auto& [how, segment_case] : segments) {
    for (const auto& [kept, pages_case] : pages) {
      SCOPED_TRACE(segment_case + ", " + pages_case);
      auto backend = std::make_shared<PowerLossBackend>();
      const uint64_t before = run_into_new_segment(backend, how);
      const ObjectName segment = newest_segment(*backend);
      Bytes bytes = *backend->read_object(segment);
      ASSERT_GT(bytes.size(), 2 * kPage) << "the new segment's frames end inside its first pages";
      // One frame per batch: the segment holds the last ones committed.
      const uint64_t total = before + kCommitsInNewSegment;
      const uint64_t durable = total - frame_starts(bytes).size();
      EXPECT_LE(durable, before);
      std::fill(bytes.begin() + kHeader, bytes.begin() + kPage, 0);
      switch (kept) {
        case LaterPages::Nothing:
          bytes.resize(kPage);
          break;
        case LaterPages::Garbage:
          for (size_t at = kPage; at < bytes.size(); ++at) bytes[at] = static_cast<uint8_t>(at * 131 + 7);
          break;
        case LaterPages::Frames:
          break;
      }
      ASSERT_TRUE(backend->publish_object(segment, bytes, backend::PublishMode::Replace).has_value());

      auto reopened = open_on(backend, StorageOpenMode::DurableLocalStandard);
      ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
      const auto& aside = reopened->report.wal_set_aside;
      ASSERT_TRUE(aside.has_value());
      EXPECT_EQ(aside->segment_id, ObjectLayout::classify_wal_object(segment).value().value());
      EXPECT_EQ(aside->offset, kHeader);
      EXPECT_EQ(aside->bytes, bytes.size() - kHeader);
      EXPECT_EQ(*backend->read_object(*ObjectName::create(aside->kept_at)),
                Bytes(bytes.begin() + kHeader, bytes.end()));
      EXPECT_EQ(reopened->report.recovery_health_state, kDegraded);
      // Every commit before the segment, none of the ones in it.
      for (uint64_t batch = 0; batch < total; ++batch) {
        EXPECT_EQ(batch_present(reopened->runtime, batch), batch < durable) << "batch " << batch;
      }
      // The database goes on from the cut.
      commit_batches(reopened->runtime, 1000, 1);
      ASSERT_TRUE(reopened->runtime.close().has_value());
      auto again = open_on(backend, StorageOpenMode::DurableLocalStandard);
      ASSERT_TRUE(again.has_value()) << again.error().to_string();
      EXPECT_TRUE(batch_present(again->runtime, 1000));
    }
  }
}

// A durable WAL commit watermark published after commits went into the new
// segment attests them: the same damage is then refused, not cut.
TEST(NewWalSegmentTest, DamageUnderTheCommitWatermarkIsRefusedAfterATruncation) {
  auto backend = std::make_shared<PowerLossBackend>();
  const uint64_t before = run_into_new_segment(backend, NewSegment::AfterRotationAndTruncation);
  {
    // A close syncs the segment and publishes the watermark of its commits.
    auto opened = open_on(backend, StorageOpenMode::DurableLocalStandard);
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    ASSERT_TRUE(batch_present(opened->runtime, before + kCommitsInNewSegment - 1));
    ASSERT_TRUE(opened->runtime.close().has_value());
  }
  ASSERT_EQ(wal_segment_ids(*backend).size(), 1u);
  const ObjectName segment = newest_segment(*backend);
  Bytes bytes = *backend->read_object(segment);
  std::fill(bytes.begin() + format::wal::kSegmentHeaderBytes, bytes.begin() + 4096, 0);
  ASSERT_TRUE(backend->publish_object(segment, bytes, backend::PublishMode::Replace).has_value());
  auto reopened = open_on(backend, StorageOpenMode::DurableLocalStandard);
  ASSERT_FALSE(reopened.has_value());
  const auto* wal_error = reopened.error().find_source<service::WalServiceError>();
  ASSERT_NE(wal_error, nullptr) << reopened.error().to_string();
  EXPECT_EQ(wal_error->object(), segment);
  EXPECT_EQ(wal_error->offset(), format::wal::kSegmentHeaderBytes);
  EXPECT_EQ(*backend->read_object(segment), bytes);
}

INSTANTIATE_TEST_SUITE_P(Durabilities, CrashedTailTest,
                         ::testing::Values(StorageOpenMode::DurableLocalStandard, StorageOpenMode::DurableLocalAlways));

}  // namespace storage_runtime_wal_tail_test
}  // namespace morvex::storage::api
