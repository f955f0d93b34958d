/*
 * Pins the text of the IPC status, client and stop records, and how forgiving their readers are.
 * Optional members without a value, and an empty client list, are left out on writing, so the
 * reader has to fill them in again when they are absent. The round trips tie the two sides
 * together, and the refusals show which members stay required. Reads run on the buffered and the
 * value tree path with the same expectations, apart from one overlong array checked on the
 * buffered path alone.
 */
#include "executor/types/admin/admin_ipc_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "executor/types/admin/admin_record_test_support.h"

namespace morvex::executor::types::admin {
namespace {

using morvex::test::text_of;
using test::expect_round_trips;
using test::Path;
using test::read_on;
using test::refusal_on;

TEST(AdminIpcRecords, AbsentValuesAndEmptyClientsAreLeftOut) {
  // A default status is an owner that is not hosting; its false flag and zero count are still
  // written, and only the two optional members and the empty list vanish.
  EXPECT_EQ(text_of(AdminIpcStatus{}), R"({"is_owner":true,"hosting":false,"client_count":0})");
  AdminIpcClient anonymous;
  EXPECT_EQ(text_of(anonymous), R"({"access":"read_write","protocol":2})");
  AdminIpcClient named;
  named.name = "x";
  named.access = ipc::SessionAccess::Read;
  EXPECT_EQ(text_of(named), R"({"name":"x","access":"read","protocol":2})");
  EXPECT_EQ(text_of(AdminIpcStop{true}), R"({"stopped":true})");

  // The client count is a member of its own, set to 2 by hand to agree with the two clients
  // listed.
  AdminIpcStatus hosting{true, true, "/tmp/db/morvex.sock", 4242, 2, {named, anonymous}};
  hosting.clients[1].version = "0.1";
  hosting.clients[1].pid = 77;
  EXPECT_EQ(text_of(hosting),
            R"({"is_owner":true,"hosting":true,"socket_path":"/tmp/db/morvex.sock","owner_pid":4242,"client_count":2,)"
            R"("clients":[{"name":"x","access":"read","protocol":2},{"version":"0.1","pid":77,"access":"read_write",)"
            R"("protocol":2}]})");
  expect_round_trips(hosting);
  expect_round_trips(AdminIpcStatus{});
  expect_round_trips(AdminIpcStop{false});
}

TEST(AdminIpcRecords, ReadsLenientlyWithDefaults) {
  for (Path path : {Path::buffered, Path::value_tree}) {
    // A count of 1 with no clients is accepted: the reader does not compare the count with the
    // list.
    auto status = read_on<AdminIpcStatus>(path, R"({"hosting":true,"is_owner":false,"client_count":1,"extra":[1,2]})");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, (AdminIpcStatus{false, true, std::nullopt, std::nullopt, 1, {}}));
    // An explicit null for an optional member reads the same as leaving it out.
    auto nulls = read_on<AdminIpcStatus>(
        path, R"({"is_owner":true,"hosting":true,"client_count":0,"socket_path":null,"owner_pid":null})");
    ASSERT_TRUE(nulls.has_value());
    EXPECT_FALSE(nulls->socket_path || nulls->owner_pid);
    // Five of six elements are enough, because the missing last one is the client list, which
    // defaults to empty.
    auto short_array = read_on<AdminIpcStatus>(path, R"([true,false,null,null,0])");
    ASSERT_TRUE(short_array.has_value());
    EXPECT_EQ(*short_array, AdminIpcStatus{});
    auto stop = read_on<AdminIpcStop>(path, R"({"stopped":true,"later":1})");
    ASSERT_TRUE(stop.has_value());
    EXPECT_TRUE(stop->stopped);
  }
}

TEST(AdminIpcRecords, Refusals) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // The clients member may be absent but not null. The array of two is refused at length 4, not 2:
  // the optional socket path and owner pid at positions 2 and 3 are filled in as absent, and
  // client_count at position 4 is the first one that cannot be.
  const Case status_cases[] = {
      {R"({"is_owner":true,"hosting":true})", "missing field `client_count`"},
      {R"({"is_owner":true,"hosting":true,"client_count":0,"clients":null})",
       "invalid type: null, expected a sequence"},
      {R"([true,false])", "invalid length 4, expected struct AdminIpcStatus with 6 elements"},
      {R"({"is_owner":1})", "invalid type: integer `1`, expected a boolean"},
      {R"("x")", R"(invalid type: string "x", expected struct AdminIpcStatus)"},
      {R"({"is_owner":true,"hosting":true,"client_count":1,"clients":[{"access":"admin","protocol":2}]})",
       "unknown variant `admin`, expected `read` or `read_write`"},
  };
  // The number 4294967296 is 2^32, one more than a u32 holds. In the array case the protocol, the
  // fifth element, is missing: it is required on reading although a default client has one.
  const Case client_cases[] = {
      {R"(["n",null,null,"read"])", "invalid length 4, expected struct AdminIpcClient with 5 elements"},
      {R"({"access":"read","protocol":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"access":"read","protocol":-2})", "invalid value: integer `-2`, expected u32"},
  };
  for (Path path : {Path::buffered, Path::value_tree}) {
    for (const auto& c : status_cases) EXPECT_EQ(refusal_on<AdminIpcStatus>(path, c.text), c.message);
    for (const auto& c : client_cases) EXPECT_EQ(refusal_on<AdminIpcClient>(path, c.text), c.message);
    EXPECT_EQ(refusal_on<AdminIpcStop>(path, "[]"), "invalid length 0, expected struct AdminIpcStop with 1 element");
  }
  EXPECT_EQ(refusal_on<AdminIpcStop>(Path::buffered, "[true,true]"),
            "invalid length 2, expected 1 element in sequence");
}

}  // namespace
}  // namespace morvex::executor::types::admin
