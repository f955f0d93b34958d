// Rendering of the open report.
#include "storage/api/storage_open_report.h"

namespace morvex::storage::api {

// Renders a StorageOpenReport as one line of text, fields in declaration order, in a single
// concatenation. An optional prints as Some(...) or None, so a recovered version of 7 reads
// "Some(7)" and an in-memory open reads "None". The enum fields go through their name() functions
// and the rest through std::to_string or the two literals for booleans.
std::string debug_string(const StorageOpenReport& r) {
  const char* t = "true";
  const char* f = "false";
  // The "None" arms are built as std::string so that both arms of the conditional share one type.
  // recovery_health_state is a uint8_t, which std::to_string widens to an integer, so state 1
  // prints as the digit 1.
  return "StorageOpenReport { recovered_visible_version: " +
         (r.recovered_visible_version ? "Some(" + std::to_string(r.recovered_visible_version->get()) + ")"
                                      : std::string("None")) +
         ", budget_source: " + std::string(name(r.budget_source)) +
         ", budget_total_bytes: " + std::to_string(r.budget_total_bytes) +
         ", usable_host_bytes: " + std::to_string(r.usable_host_bytes) +
         ", existing_database: " + (r.existing_database ? t : f) +
         ", has_durable_recovery_facts: " + (r.has_durable_recovery_facts ? t : f) +
         ", recovery_health_state: " + std::to_string(r.recovery_health_state) +
         ", background_mode: " + std::string(name(r.background_mode)) + ", mode: " + std::string(name(r.mode)) +
         ", wal_set_aside: " +
         (r.wal_set_aside ? "Some(segment_id: " + std::to_string(r.wal_set_aside->segment_id) +
                                ", offset: " + std::to_string(r.wal_set_aside->offset) +
                                ", bytes: " + std::to_string(r.wal_set_aside->bytes) +
                                ", commits: " + std::to_string(r.wal_set_aside->commits) + ", kept_at: \"" +
                                r.wal_set_aside->kept_at + "\")"
                          : std::string("None")) +
         ", lossy_prefix: " +
         (r.lossy_prefix ? "Some(through: " + std::to_string(r.lossy_prefix->through) +
                               ", commits_dropped: " + std::to_string(r.lossy_prefix->commits_dropped) + ")"
                         : std::string("None")) +
         " }";
}

}  // namespace morvex::storage::api
