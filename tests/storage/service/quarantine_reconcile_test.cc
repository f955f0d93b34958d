/*
 * Compares a branch's quarantine inventory with the copies stored beside it and checks how
 * differences are reported. The service lists the branch's prefix, reads the inventory and sorts
 * what it finds into present, missing, orphan and malformed objects; one kind sums up the report,
 * with the gravest finding winning. Backend failures are put in the report, while a missing
 * capability is returned as an error. The last tests cover the name parser and the choice of the
 * gravest kind across several reports.
 */
#include "storage/service/quarantine_reconcile.h"

#include <gtest/gtest.h>

#include "fixtures/object_names.h"
#include "fixtures/service_backends.h"
#include "storage/service/quarantine_service.h"

namespace morvex::storage::service {
namespace quarantine_reconcile_test {
namespace {

using namespace morvex::storage::backend;
using format::quarantine::encode_quarantine_inventory;
using morvex::testing::object_name;
using morvex::testing::service_backend;
using morvex::testing::ServiceBackend;
using RK = QuarantineReconciliationKind;

const core::BranchId kBranch = core::BranchId::parse_str("00000000-0000-0000-0000-0000000000b1").value();
const core::BranchId kOther = core::BranchId::parse_str("00000000-0000-0000-0000-0000000000b2").value();
// Depends on kBranch above; constants in one file are initialised in the order they are written.
const std::string kB = core::to_string(kBranch);
const QuarantineDatabaseId kDb = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
const std::string kCodec = "identity";

class QuarantineReconcileTest : public ::testing::TestWithParam<bool> {
 protected:
  ServiceBackend env = service_backend(GetParam());
  QuarantineService service{env.handle};

  // A failed ASSERT leaves put() alone, and the calling test goes on.
  void put(const std::string& name, const Bytes& bytes = Bytes{1, 2, 3}) {
    ASSERT_TRUE(env.handle.write_object(object_name(name), bytes).has_value()) << name;
  }
  // The object always goes under kBranch, even when branch or db says otherwise, which is how a
  // foreign inventory gets planted. Each id gets an entry naming a source under tables/ but no
  // copy; the test adds copies itself.
  void put_inventory(std::vector<std::string> ids, const core::BranchId& branch = kBranch,
                     const QuarantineDatabaseId& db = kDb) {
    std::vector<QuarantineEntry> entries;
    for (const std::string& id : ids) {
      entries.push_back(QuarantineEntry::create(id, object_name("tables/" + kB + "/l0000/" + id), 3, 1).value());
    }
    const auto inventory = QuarantineInventory::create(db, branch, kCodec, std::move(entries)).value();
    put("quarantine/" + kB + "/manifest", encode_quarantine_inventory(inventory).value());
  }
  // For cases where a report is expected. Calls that must fail for a missing capability go to the
  // service directly.
  QuarantineReconciliationReport reconcile() {
    auto report = service.reconcile_branch_quarantine(kBranch, kDb, kCodec);
    EXPECT_TRUE(report.has_value()) << report.error().to_string();
    return report.value();
  }
  static std::vector<std::string> ids(const std::vector<QuarantineInventoryObject>& objects) {
    std::vector<std::string> out;
    for (const auto& o : objects) out.push_back(o.object_id);
    return out;
  }
};

TEST_P(QuarantineReconcileTest, EmptyBranchHasNoInventory) {
  const auto report = reconcile();
  EXPECT_EQ(report.kind, RK::NoInventory);
  EXPECT_FALSE(report.inventory_present);
  // The report names the place of the inventory even when there is none.
  EXPECT_EQ(report.inventory_object.text(), "quarantine/" + kB + "/manifest");
}

TEST_P(QuarantineReconcileTest, ConsistentWhenEveryEntryHasItsCopy) {
  put_inventory({"a", "b"});
  put("quarantine/" + kB + "/a");
  put("quarantine/" + kB + "/b");
  put("quarantine/" + core::to_string(kOther) + "/z");  // another branch: not ours
  // On local files a half-written copy of c must count neither as an orphan nor as malformed, or
  // the kind would not be Consistent.
  if (env.is_local()) env.leftover_temporary(object_name("quarantine/" + kB + "/c"), "partial copy");
  const auto report = reconcile();
  EXPECT_EQ(report.kind, RK::Consistent);
  EXPECT_EQ(ids(report.present_objects), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(report.present_objects[0].byte_count, 3u);
  EXPECT_EQ(report.present_objects[0].source_object, object_name("tables/" + kB + "/l0000/a"));
  EXPECT_TRUE(report.orphan_objects.empty());  // the inventory itself is never an orphan
}

TEST_P(QuarantineReconcileTest, MissingOutranksOrphansAndMalformedOutranksBoth) {
  // a gets an entry and a copy, m an entry without a copy, and o a copy without an entry. The
  // missing and orphan lists are both filled, but the kind shows the missing one.
  put_inventory({"a", "m"});
  put("quarantine/" + kB + "/a");
  put("quarantine/" + kB + "/o");
  auto report = reconcile();
  EXPECT_EQ(report.kind, RK::MissingObjects);
  EXPECT_EQ(ids(report.missing_objects), std::vector<std::string>{"m"});
  // There is no copy to measure, so the count is 0.
  EXPECT_EQ(report.missing_objects[0].byte_count, 0u);
  EXPECT_EQ(ids(report.orphan_objects), std::vector<std::string>{"o"});
  EXPECT_EQ(report.orphan_objects[0].source_object, std::nullopt);

  // The extra slash makes the object id invalid. It is reported with its first part x, and the
  // other three lists stay as they were.
  put("quarantine/" + kB + "/x/y");
  report = reconcile();
  EXPECT_EQ(report.kind, RK::MalformedObjects);
  ASSERT_EQ(report.malformed_objects.size(), 1u);
  EXPECT_EQ(report.malformed_objects[0].reason, "object_id");
  EXPECT_EQ(report.malformed_objects[0].object_id, "x");
  EXPECT_EQ(report.malformed_objects[0].branch_id, kBranch);
  EXPECT_EQ(ids(report.present_objects), std::vector<std::string>{"a"});
  EXPECT_EQ(ids(report.missing_objects), std::vector<std::string>{"m"});
  EXPECT_EQ(ids(report.orphan_objects), std::vector<std::string>{"o"});

  // An unreadable inventory outranks everything else found.
  put("quarantine/" + kB + "/manifest", Bytes{'M', 'V', 'Q', 'I', 0});
  // Five bytes have replaced the inventory. With no readable entries nothing claims a, so it
  // becomes an orphan beside o, and nothing can be missing.
  report = reconcile();
  EXPECT_EQ(report.kind, RK::CorruptInventory);
  EXPECT_TRUE(report.inventory_present);
  ASSERT_TRUE(report.corrupt_inventory.has_value());
  EXPECT_EQ(report.corrupt_inventory->kind, QuarantineCorruptInventory::Kind::Decode);
  EXPECT_EQ(ids(report.orphan_objects), (std::vector<std::string>{"a", "o"}));
  EXPECT_TRUE(report.missing_objects.empty());
}

TEST_P(QuarantineReconcileTest, ForeignInventoryMakesEveryCopyAnOrphan) {
  // This inventory decodes but carries another database id, with 1 instead of 9 in its first byte.
  // Its entries are not used, so a counts as an orphan.
  QuarantineDatabaseId other = kDb;
  other[0] = 1;
  put_inventory({"a"}, kBranch, other);
  put("quarantine/" + kB + "/a");
  const auto report = reconcile();
  EXPECT_EQ(report.kind, RK::CorruptInventory);
  ASSERT_TRUE(report.corrupt_inventory.has_value());
  EXPECT_EQ(report.corrupt_inventory->kind, QuarantineCorruptInventory::Kind::DatabaseMismatch);
  EXPECT_EQ(report.corrupt_inventory->found, database_id_text(other));
  EXPECT_EQ(ids(report.orphan_objects), std::vector<std::string>{"a"});
}

TEST_P(QuarantineReconcileTest, BackendFailuresAreReportedNotReturned) {
  put_inventory({"a"});
  put("quarantine/" + kB + "/a");
  // Reads fail while listing still works. Without the inventory the listed copies cannot be
  // classed, so the lists stay empty and a is not called an orphan.
  env.fault->on_read = [](const ObjectName&) -> std::optional<Result<Bytes, BackendError>> {
    return std::unexpected(BackendError(BackendErrorKind::Unavailable, "offline"));
  };
  auto report = reconcile();
  EXPECT_EQ(report.kind, RK::BackendUnavailable);
  ASSERT_TRUE(report.backend_unavailable.has_value());
  EXPECT_EQ(report.backend_unavailable->operation, "read_inventory");
  EXPECT_EQ(report.backend_unavailable->object, report.inventory_object);
  EXPECT_TRUE(report.present_objects.empty() && report.orphan_objects.empty() && report.missing_objects.empty());

  // The read hook is still set, so getting list_branch shows that listing comes before the
  // inventory read. A listing concerns no single object, hence the empty object field.
  env.fault->on_list = [](const ObjectPrefix&) -> std::optional<Result<std::vector<ObjectName>, BackendError>> {
    return std::unexpected(BackendError(BackendErrorKind::Unavailable, "offline"));
  };
  report = reconcile();
  EXPECT_EQ(report.backend_unavailable->operation, "list_branch");
  EXPECT_EQ(report.backend_unavailable->object, std::nullopt);

  // Both hooks would still fail, yet the errors name capabilities, so these are tested before
  // listing or reading starts.
  env.fault->set_capabilities({BackendCapability::ReadObject});
  EXPECT_EQ(service.reconcile_branch_quarantine(kBranch, kDb, kCodec).error().to_string(),
            "backend does not support list_prefix");
  env.fault->set_capabilities({BackendCapability::ListPrefix});
  EXPECT_EQ(service.reconcile_branch_quarantine(kBranch, kDb, kCodec).error().to_string(),
            "backend does not support read_object");
}

INSTANTIATE_TEST_SUITE_P(Backends, QuarantineReconcileTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LocalFs" : "Memory"; });

TEST(QuarantineNameTest, ParsesAndClassifiesNames) {
  // nullopt means that the name lies outside quarantine; a bad name inside it gives a
  // QuarantineMalformedObject instead.
  EXPECT_EQ(parse_quarantine_object(object_name("tables/" + kB + "/manifest")), std::nullopt);
  auto inventory = parse_quarantine_object(object_name("quarantine/" + kB + "/manifest"));
  ASSERT_TRUE(inventory.has_value());
  // The last part manifest stands for the inventory and is reported as an empty object id, unlike
  // t1 below.
  EXPECT_EQ(std::get<QuarantineParsedName>(*inventory), (QuarantineParsedName{kBranch, std::nullopt}));
  auto object = parse_quarantine_object(object_name("quarantine/" + kB + "/t1"));
  EXPECT_EQ(std::get<QuarantineParsedName>(*object), (QuarantineParsedName{kBranch, "t1"}));

  std::string upper = kB;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The upper-case name spells the same branch id, but just the lower-case form is accepted, so
  // one branch cannot have two prefixes. A name that ends at the branch has the wrong shape; one
  // with another slash has a bad object id.
  struct Case {
    std::string name;
    std::string_view reason;
  } cases[] = {{"quarantine/" + upper + "/t1", "branch"},
               {"quarantine/not-a-branch/t1", "branch"},
               {"quarantine/" + kB, "shape"},
               {"quarantine/" + kB + "/a/b", "object_id"}};
  for (const Case& c : cases) {
    auto parsed = parse_quarantine_object(object_name(c.name));
    ASSERT_TRUE(parsed.has_value()) << c.name;
    const auto* malformed = std::get_if<QuarantineMalformedObject>(&*parsed);
    ASSERT_NE(malformed, nullptr) << c.name;
    EXPECT_EQ(malformed->reason, c.reason) << c.name;
  }
  EXPECT_EQ(parse_quarantine_branch(object_name("q"), upper), std::nullopt);
  EXPECT_EQ(parse_quarantine_branch(object_name("q"), kB), kBranch);
}

TEST(QuarantineNameTest, HighestPolicyKind) {
  auto reports = [](std::initializer_list<RK> kinds) {
    std::vector<QuarantineReconciliationReport> out;
    for (RK kind : kinds) {
      QuarantineReconciliationReport r{kBranch, object_name("quarantine/x/manifest")};
      r.kind = kind;
      out.push_back(std::move(r));
    }
    return out;
  };
  // Position in the list does not matter: MissingObjects comes last and still beats OrphanObjects.
  EXPECT_EQ(highest_policy_kind(reports({RK::Consistent, RK::OrphanObjects, RK::BackendUnavailable,
                                         RK::MissingObjects})),
            RK::MissingObjects);
  // None of these three kinds counts, so the result is empty, just as for no reports at all.
  EXPECT_EQ(highest_policy_kind(reports({RK::NoInventory, RK::Consistent, RK::BackendUnavailable})), std::nullopt);
  EXPECT_EQ(highest_policy_kind(reports({RK::MalformedObjects, RK::CorruptInventory, RK::MissingObjects})),
            RK::CorruptInventory);
  EXPECT_EQ(highest_policy_kind(reports({})), std::nullopt);
}

}  // namespace
}  // namespace quarantine_reconcile_test
}  // namespace morvex::storage::service
