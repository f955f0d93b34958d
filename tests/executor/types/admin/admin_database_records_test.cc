/*
 * Checks how the admin database records are written as JSON, read back and refused, and how
 * overall health follows from its components. The builders below return sample records by value,
 * so a test can alter its copy without touching another's. Records go out through text_of and come
 * back through two readers, buffered content and a parsed value tree, which should agree except
 * where a test says otherwise. Refusal messages are compared whole, so any change of wording,
 * member order or member count in a record shows up here.
 */
#include "executor/types/admin/admin_database_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "executor/types/admin/admin_record_test_support.h"

namespace morvex::executor::types::admin {
namespace {

using morvex::test::text_of;
using test::expect_round_trips;
using test::Path;
using test::read_on;
using test::refusal_on;

// The values are positional and must follow the order in which AdminDatabaseInfo declares its
// members. The budget is 1 << 20 = 1048576 bytes of a host with 8ull << 30 = 8589934592; the `ull`
// matters, since 8 << 30 does not fit a 32-bit int.
AdminDatabaseInfo durable_info() {
  return AdminDatabaseInfo{
      "1.2.5",   AdminOpenTarget::durable_local,
      true,      true,
      "default", 2,
      3,         AdminMemoryBudget{1 << 20, AdminMemoryBudgetSource::derived_from_host, 8ull << 30},
      true,      std::nullopt};
}

// The registry is the one component that is not healthy. The overall health test depends on that:
// it sets only the registry right and then expects a healthy result.
AdminHealth degraded_health() {
  return AdminHealth{AdminHealthStatus::degraded,
                     AdminControlStatus::healthy,
                     AdminControlStatus::unavailable,
                     AdminControlStatus::healthy,
                     AdminControlStatus::healthy,
                     "default",
                     1,
                     std::nullopt};
}

// In order: segment id, offset, bytes, commits, and where the cut part is kept. The expected JSON
// in the tests below repeats these values, so both must change together.
AdminWalSetAside set_aside() { return AdminWalSetAside{1, 179084, 179571, 496, "meta/wal-tail/0000000000000001-000000000002bb8c"}; }

// Members are written in the order they are declared, and an empty optional leaves out its key
// instead of writing null.
TEST(AdminDatabaseRecords, TextKeepsDeclarationOrderAndLeavesAbsentOptionalsOut) {
  EXPECT_EQ(text_of(AdminPing{"1.2.5"}), R"({"version":"1.2.5"})");
  // The enumerator explicit_budget is written as `explicit`, so names in the JSON cannot be
  // assumed to equal those in the code.
  EXPECT_EQ(text_of(AdminMemoryBudget{1048576, AdminMemoryBudgetSource::explicit_budget, std::nullopt}),
            R"({"total_bytes":1048576,"source":"explicit"})");
  EXPECT_EQ(text_of(durable_info()),
            R"({"version":"1.2.5","target":"durable_local","created":true,"durable":true,"default_branch":"default",)"
            R"("branch_count":2,"space_count":3,"memory_budget":{"total_bytes":1048576,"source":"derived_from_host",)"
            R"("usable_host_bytes":8589934592},"open":true})");
  // Without the space catalog the text goes straight from `branch_catalog` to `default_branch`.
  AdminHealth no_space = degraded_health();
  no_space.space_catalog.reset();
  EXPECT_EQ(text_of(no_space),
            R"({"status":"degraded","identity":"healthy","registry":"unavailable","branch_catalog":"healthy",)"
            R"("default_branch":"default","branch_count":1})");
  EXPECT_EQ(text_of(AdminMetrics{AdminOpenTarget::cache, false, true, 1, 0, AdminHealthStatus::unhealthy}),
            R"({"target":"cache","durable":false,"open":true,"branch_count":1,"space_count":0,)"
            R"("control_status":"unhealthy"})");
  const AdminConfig config{AdminOpenTarget::cache, true, false, "main"};
  EXPECT_EQ(text_of(config), R"({"target":"cache","created":true,"durable":false,"default_branch":"main"})");
  // The value tree sorts its keys, so the same record starts with `created` here and with `target`
  // in its direct text. Code that needs the declared order must use the text form.
  EXPECT_EQ(config.to_value_tree().dump(),
            R"({"created":true,"default_branch":"main","durable":false,"target":"cache"})");

  expect_round_trips(AdminPing{"1.2.5"});
  expect_round_trips(durable_info());
  expect_round_trips(degraded_health());
  expect_round_trips(no_space);
  // The branch count is the largest unsigned 64-bit value, which a detour through a signed integer
  // or a double would not preserve.
  expect_round_trips(AdminMetrics{AdminOpenTarget::durable_local, true, true, 18446744073709551615ull, 4,
                                  AdminHealthStatus::degraded});
  expect_round_trips(config);

  // What an open set aside ends both records, and only when there is something.
  AdminDatabaseInfo cut_info = durable_info();
  cut_info.wal_set_aside = set_aside();
  AdminHealth cut_health = no_space;
  cut_health.wal_set_aside = set_aside();
  const std::string aside = R"({"segment_id":1,"offset":179084,"bytes":179571,"commits":496,)"
                            R"("kept_at":"meta/wal-tail/0000000000000001-000000000002bb8c"})";
  // The substr drops the closing brace of the plain record's text so that the new member can be
  // added as the last one.
  EXPECT_EQ(text_of(cut_info), text_of(durable_info()).substr(0, text_of(durable_info()).size() - 1) +
                                   R"(,"wal_set_aside":)" + aside + "}");
  // Here the space catalog is absent while the set-aside part is present, which shows that one
  // optional member does not depend on the other.
  EXPECT_EQ(text_of(cut_health),
            R"({"status":"degraded","identity":"healthy","registry":"unavailable","branch_catalog":"healthy",)"
            R"("default_branch":"default","branch_count":1,"wal_set_aside":)" +
                aside + "}");
  expect_round_trips(cut_info);
  expect_round_trips(cut_health);
}

// Records are read from objects, with keys in any order, and from arrays, by position. The health
// object lists its members in reverse, carries an unknown `limit` that is skipped, gives null for
// an absent optional, and writes an enum value as a map with one key and a null.
TEST(AdminDatabaseRecords, ObjectFormSkipsExtrasExceptInTheBudget) {
  for (Path path : {Path::buffered, Path::value_tree}) {
    auto health = read_on<AdminHealth>(
        path, R"({"branch_count":1,"default_branch":"default","space_catalog":null,"branch_catalog":"healthy",)"
              R"("registry":{"unavailable":null},"identity":"healthy","status":"degraded","limit":[1,{"a":2}]})");
    ASSERT_TRUE(health.has_value()) << health.error().message();
    EXPECT_FALSE(health->space_catalog.has_value());
    EXPECT_EQ(health->registry, AdminControlStatus::unavailable);
    EXPECT_FALSE(health->wal_set_aside.has_value());
    // The array form may end before it, or give it as null or as an array.
    auto short_health = read_on<AdminHealth>(path, R"(["degraded","healthy","healthy","healthy",null,"d",1])");
    ASSERT_TRUE(short_health.has_value()) << short_health.error().message();
    EXPECT_FALSE(short_health->wal_set_aside.has_value());
    // The set-aside record sits in eighth place and is itself read by position, so arrays may
    // nest.
    auto cut = read_on<AdminHealth>(
        path, R"(["degraded","healthy","healthy","healthy",null,"d",1,)"
              R"([1,179084,179571,496,"meta/wal-tail/0000000000000001-000000000002bb8c"]])");
    ASSERT_TRUE(cut.has_value()) << cut.error().message();
    EXPECT_EQ(cut->wal_set_aside, set_aside());
    // Two of three elements are enough because the last, the host's usable bytes, is optional.
    // Unlike the other records, the budget refuses an unknown member, as the refusals below show.
    auto budget = read_on<AdminMemoryBudget>(path, R"([7,"fixed_default"])");
    ASSERT_TRUE(budget.has_value());
    EXPECT_EQ(*budget, (AdminMemoryBudget{7, AdminMemoryBudgetSource::fixed_default, std::nullopt}));
    auto ping = read_on<AdminPing>(path, R"(["1.2.5"])");
    ASSERT_TRUE(ping.has_value());
    EXPECT_EQ(ping->version, "1.2.5");
    // The largest unsigned 64-bit count must arrive unchanged on both paths.
    auto count = read_on<AdminMetrics>(
        path, R"({"target":"cache","durable":false,"open":true,"branch_count":18446744073709551615,)"
              R"("space_count":0,"control_status":"degraded"})");
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(count->branch_count, 18446744073709551615ull);
  }
  // From buffered content an empty object stands for a unit value.
  auto target = read_on<AdminConfig>(Path::buffered,
                                     R"({"target":{"cache":{}},"created":true,"durable":false,"default_branch":"m"})");
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->target, AdminOpenTarget::cache);
}

// The text is only a view and has to outlive the case, which the string literals used here do. The
// message owns its characters because some are joined from two parts.
struct Refusal {
  std::string_view text;
  std::string message;  // the same on both paths
};

// Runs each text through both readers and expects one and the same message. A case whose message
// differs by path does not belong here; the test on repeats and surplus elements calls refusal_on
// directly for those.
template <class Record>
void expect_refusals(const std::vector<Refusal>& cases) {
  for (const auto& c : cases) {
    for (Path path : {Path::buffered, Path::value_tree}) {
      EXPECT_EQ(refusal_on<Record>(path, c.text), c.message) << c.text;
    }
  }
}

// The end of the unknown-field message, shared by the budget read alone and the budget read inside
// AdminDatabaseInfo. It lists the budget's members in declared order.
const std::string kBudgetFieldList = ", expected one of `total_bytes`, `source`, `usable_host_bytes`";

// Reading stops at the first fault, so each text has one message even where more is wrong with it.
TEST(AdminDatabaseRecords, RefusalsNameTheFirstFault) {
  expect_refusals<AdminPing>({
      {R"({})", "missing field `version`"},
      {R"([])", "invalid length 0, expected struct AdminPing with 1 element"},
      {R"("1.2.5")", R"(invalid type: string "1.2.5", expected struct AdminPing)"},
  });
  // The first text lacks both `created` and `default_branch`, and the one declared first is named.
  // An enum value may be a string or a map with exactly one key whose value is null, so a number,
  // a map holding 1 and an empty map each fail in their own way.
  expect_refusals<AdminConfig>({
      {R"({"target":"cache","durable":true})", "missing field `created`"},
      {R"({"target":"memory","created":true,"durable":true,"default_branch":"m"})",
       "unknown variant `memory`, expected `cache` or `durable_local`"},
      {R"({"target":0,"created":true,"durable":true,"default_branch":"m"})",
       "invalid type: integer `0`, expected string or map"},
      {R"({"target":{"cache":1},"created":true,"durable":true,"default_branch":"m"})",
       "invalid type: integer `1`, expected unit"},
      {R"({"target":{},"created":true,"durable":true,"default_branch":"m"})",
       "invalid value: map, expected map with a single key"},
  });
  // An absent optional element is passed over and still counted. With four elements the space
  // catalog in fifth place may be missing, so the fault is the default branch after five; with
  // three, the branch catalog is required and the fault comes at three. A wrong value is reported
  // before members that are missing, as the two `identity` cases show.
  expect_refusals<AdminHealth>({
      // Eight members: the seven of the control plane's health and what the open set aside.
      {R"(["healthy","healthy","healthy","healthy"])", "invalid length 5, expected struct AdminHealth with 8 elements"},
      {R"(["healthy","healthy","healthy"])", "invalid length 3, expected struct AdminHealth with 8 elements"},
      {R"({"identity":{"corrupt":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"identity":3})", "invalid type: integer `3`, expected string or map"},
      {R"(null)", "invalid type: null, expected struct AdminHealth"},
  });
  // A negative count is an integer out of range and so an invalid value, while 1.5 is not an
  // integer at all and so an invalid type.
  expect_refusals<AdminMetrics>({
      {R"({"control_status":"missing"})",
       "unknown variant `missing`, expected one of `healthy`, `degraded`, `unhealthy`"},
      {R"({"branch_count":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"branch_count":1.5})", "invalid type: floating point `1.5`, expected u64"},
  });
  expect_refusals<AdminMemoryBudget>({
      {R"({"total_bytes":1,"source":"explicit","limit":2})", std::string("unknown field `limit`") + kBudgetFieldList},
      {R"([1])", "invalid length 1, expected struct AdminMemoryBudget with 3 elements"},
      {R"([1,"guessed"])",
       "unknown variant `guessed`, expected one of `explicit`, `derived_from_host`, `fixed_default`"},
  });
  // A fault in a nested record comes out in that record's own words, without the name of the outer
  // member. The budget stays strict about unknown members here too.
  expect_refusals<AdminDatabaseInfo>({
      {R"({"memory_budget":{"total_bytes":1,"source":"explicit","limit":2}})",
       std::string("unknown field `limit`") + kBudgetFieldList},
      {R"({"wal_set_aside":{"segment_id":1,"offset":2,"bytes":3,"commits":4}})", "missing field `kept_at`"},
      {R"({"wal_set_aside":{"segment_id":1,"offset":-2,"bytes":3,"commits":4,"kept_at":"x"}})",
       "invalid value: integer `-2`, expected u64"},
  });
}

TEST(AdminDatabaseRecords, RepeatsAndSurplusElementsDependOnThePath) {
  // Text parsed into a value tree keeps one value per key; buffered content
  // sees the repeat.
  EXPECT_EQ(refusal_on<AdminPing>(Path::buffered, R"({"version":"a","version":"b"})"), "duplicate field `version`");
  // Both paths refuse a surplus element and give the full length found, but they word what was
  // expected differently.
  EXPECT_EQ(refusal_on<AdminPing>(Path::buffered, R"(["a","b"])"), "invalid length 2, expected 1 element in sequence");
  EXPECT_EQ(refusal_on<AdminPing>(Path::value_tree, R"(["a","b"])"),
            "invalid length 2, expected fewer elements in array");
  // All three members are read before the surplus is noticed, so the optional third element is
  // valid here and only the fourth is at fault.
  EXPECT_EQ(refusal_on<AdminMemoryBudget>(Path::buffered, R"([1,"explicit",2,3])"),
            "invalid length 4, expected 3 elements in sequence");
}

// An unavailable component makes the whole degraded, while a corrupt or missing one makes it
// unhealthy. The stored `status` stays degraded throughout, so the changing results show that it
// is not what decides.
TEST(AdminDatabaseRecords, OverallHealthIsTheMostSevereComponent) {
  AdminHealth health = degraded_health();
  EXPECT_EQ(overall_health(health), AdminHealthStatus::degraded);
  health.space_catalog = AdminControlStatus::corrupt;
  EXPECT_EQ(overall_health(health), AdminHealthStatus::unhealthy);
  // An absent space catalog does not count against health, so clearing the corrupt value and
  // setting the registry right leaves nothing but healthy components.
  health.space_catalog.reset();
  health.registry = AdminControlStatus::healthy;
  EXPECT_EQ(overall_health(health), AdminHealthStatus::healthy);
  // Commits set aside at the open leave it degraded, not worse.
  health.wal_set_aside = set_aside();
  EXPECT_EQ(overall_health(health), AdminHealthStatus::degraded);
  // With a missing identity and commits set aside at once, the worse of the two decides.
  health.identity = AdminControlStatus::missing;
  EXPECT_EQ(overall_health(health), AdminHealthStatus::unhealthy);
}

}  // namespace
}  // namespace morvex::executor::types::admin
