// The database manifest's WAL segment pointer at open. The pointer moves
// only with a checkpoint, so the segments rotated since then leave it behind
// after a clean close and after a crash alike: an open of either state warns
// nobody (the fact goes out at debug level). A pointer past every stored
// segment means segments the manifest counted on are gone, which is worth an
// operator's look and is warned about.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fixtures/power_loss_backend.h"
#include "fixtures/torture_workload.h"
#include "storage/api/commit_request.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_test_options.h"
#include "storage/layout.h"
#include "storage/lifecycle/event_log.h"
#include "storage/service/wal_segment.h"

namespace morvex::storage::api {
namespace storage_runtime_wal_pointer_test {

using morvex::testing::PowerLossBackend;
using namespace torture_workload;

constexpr std::string_view kResumedPast = "WAL writer resumed past the manifest's stale segment pointer";
constexpr std::string_view kPointerPastSegments = "WAL segments up to the manifest's segment pointer are missing";

ApiResult<StorageOpened> open_on(const std::shared_ptr<PowerLossBackend>& backend) {
  StorageOpenOptions options = testing::inline_background_options(StorageOpenMode::DurableLocalAlways);
  options.wal_segment_size = 4096;  // about a dozen batches per segment
  return open_durable_over_backend(backend::BackendHandle::shared(backend), options);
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

// The events logged while it lives.
class EventCapture {
 public:
  EventCapture() {
    previous_ = lifecycle::set_event_sink([this](const lifecycle::LoggedEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    });
  }
  ~EventCapture() { lifecycle::set_event_sink(previous_); }
  EventCapture(const EventCapture&) = delete;
  EventCapture& operator=(const EventCapture&) = delete;

  std::vector<lifecycle::LoggedEvent> at(lifecycle::EventLevel level) {
    return matching([level](const lifecycle::LoggedEvent& event) { return event.level == level; });
  }
  std::vector<lifecycle::LoggedEvent> named(std::string_view message) {
    return matching([message](const lifecycle::LoggedEvent& event) { return event.message == message; });
  }

 private:
  template <class Keep>
  std::vector<lifecycle::LoggedEvent> matching(Keep keep) {
    std::lock_guard lock(mutex_);
    std::vector<lifecycle::LoggedEvent> out;
    for (const auto& event : events_) {
      if (keep(event)) out.push_back(event);
    }
    return out;
  }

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

std::vector<ObjectName> wal_segments(const PowerLossBackend& backend) {
  auto listed = backend.list_prefix(*object_prefix({"wal"}));
  EXPECT_TRUE(listed.has_value());
  return listed ? *listed : std::vector<ObjectName>{};
}

TEST(WalSegmentPointerTest, SegmentsRotatedSinceTheCheckpointWarnNobody) {
  auto backend = std::make_shared<PowerLossBackend>();
  {
    auto opened = open_on(backend);
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    commit_batches(opened->runtime, 0, 60);
    ASSERT_TRUE(opened->runtime.close().has_value());
  }
  ASSERT_GT(wal_segments(*backend).size(), 2u);

  // Each open meets the state the session before it left.
  struct Case {
    const char* name;
    bool crash;  // the session ends with the power, else it is closed
  };
  uint64_t next = 60;
  for (const Case& c : {Case{"open after a clean close", false},
                        Case{"open after a clean close, then a crash", true}, Case{"open after the crash", false}}) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<PowerLossBackend> survived;
    {
      EventCapture events;
      auto reopened = open_on(backend);
      ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
      EXPECT_TRUE(events.at(lifecycle::EventLevel::Warn).empty());
      const auto resumed = events.named(kResumedPast);
      ASSERT_EQ(resumed.size(), 1u);
      EXPECT_EQ(resumed[0].level, lifecycle::EventLevel::Debug);
      EXPECT_GT(field(resumed[0], "resumed_segment"), field(resumed[0], "manifest_segment"));
      commit_batches(reopened->runtime, next, 30);
      next += 30;
      // A crash: what the power left is taken while the runtime still runs.
      if (c.crash) {
        survived = backend->surviving();
      } else {
        ASSERT_TRUE(reopened->runtime.close().has_value());
      }
    }
    if (survived) backend = survived;
  }
}

TEST(WalSegmentPointerTest, APointerPastEveryStoredSegmentIsWarned) {
  auto backend = std::make_shared<PowerLossBackend>();
  {
    auto opened = open_on(backend);
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    commit_batches(opened->runtime, 0, 40);
    // The checkpoint moves the pointer to the segment then active.
    auto checkpoint = opened->runtime.maintenance(
        StorageMaintenanceRequest{.scope = std::nullopt, .kind = StorageMaintenanceKind::Checkpoint});
    ASSERT_TRUE(checkpoint.has_value()) << checkpoint.error().to_string();
    commit_batches(opened->runtime, 40, 40);
    ASSERT_TRUE(opened->runtime.close().has_value());
  }
  uint64_t pointer = 0;
  {
    EventCapture events;
    auto reopened = open_on(backend);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
    EXPECT_TRUE(events.at(lifecycle::EventLevel::Warn).empty());
    const auto resumed = events.named(kResumedPast);
    ASSERT_EQ(resumed.size(), 1u);
    pointer = field(resumed[0], "manifest_segment");
    ASSERT_TRUE(reopened->runtime.close().has_value());
  }
  // Every segment from the pointer on is lost; the ones before it stay.
  uint64_t last_kept = 0;
  for (const ObjectName& name : wal_segments(*backend)) {
    auto entry = service::parse_segment_object(name);
    ASSERT_TRUE(entry.has_value());
    if (entry->segment_id >= pointer) {
      ASSERT_TRUE(backend->delete_object(name).has_value());
    } else {
      last_kept = std::max(last_kept, entry->segment_id);
    }
  }
  ASSERT_GT(last_kept, 0u) << "the checkpoint was taken in the first segment";

  EventCapture events;
  [[maybe_unused]] auto reopened = open_on(backend);  // whether recovery then accepts the loss is not asked here
  const auto warnings = events.named(kPointerPastSegments);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, lifecycle::EventLevel::Warn);
  EXPECT_EQ(field(warnings[0], "manifest_segment"), pointer);
  EXPECT_EQ(field(warnings[0], "last_stored_segment"), last_kept);
}

}  // namespace storage_runtime_wal_pointer_test
}  // namespace morvex::storage::api
