/*
 * Checks the first frame of a connection from both ends: the client's hello is built, written and
 * read back, and the owner's side sniffs a frame, accepts or refuses it and builds its answer.
 * `frame_is_hello` is the tolerant look and `accept_hello` the strict read, so a frame may pass
 * the first and fail the second. Wire text and refusal details are compared letter for letter,
 * since another process reads them. No socket is opened; the tests work on strings.
 */
#include "executor/ipc/hello.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/json/json_writer.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::ipc {
namespace {

TEST(HelloRecords, TheClientHelloIsWrittenInDeclarationOrder) {
  HelloFrame frame;
  frame.hello.idl = build_idl_stamps();
  frame.hello.client = ClientIdentity{"worker", "1.2.5", 4242};
  EXPECT_EQ(frame.to_text(),
            R"({"hello":{"protocol":2,"idl":{"schema_version":"morvex.idl.v1","generator_version":"morvex-executor-idl.1"},"client":{"name":"worker","version":"1.2.5","pid":4242},"access":"read_write"}})");
  ASSERT_OK_AND_ASSIGN(HelloFrame back, read_hello_frame(frame.to_text()));
  EXPECT_EQ(back.hello.client, frame.hello.client);
  EXPECT_EQ(back.hello.idl, frame.hello.idl);
}

TEST(HelloRecords, SniffRecognisesOnlyANonNullHello) {
  EXPECT_TRUE(frame_is_hello(R"({"hello":{"protocol":2},"id":1})"));
  // The same record in sequence form: the one element stands where `hello` would. `[1,2]` below is
  // no hello, and neither is `[2]` followed by a second element.
  EXPECT_TRUE(frame_is_hello(R"([[2]])"));
  EXPECT_FALSE(frame_is_hello(R"({"hello":null})"));
  EXPECT_FALSE(frame_is_hello(R"({"command":{"type":"ping"}})"));
  EXPECT_FALSE(frame_is_hello(R"([1,2])"));
  EXPECT_FALSE(frame_is_hello("not json"));
  // Every first frame is sniffed: the members beside `hello` and the elements
  // past the first are never looked into.
  std::string held = "[";
  for (int i = 0; i < 100'000; ++i) held += i == 0 ? "[1,{}]" : ",[1,{}]";
  held += "]";
  EXPECT_FALSE(frame_is_hello(R"({"command":{"type":"ping","x":)" + held + "}}"));
  EXPECT_TRUE(frame_is_hello(R"({"x":)" + held + R"(,"hello":{"protocol":2}})"));
  EXPECT_FALSE(frame_is_hello("[[2]," + held + "]"));
  EXPECT_FALSE(frame_is_hello(R"({"hello":1,"hello":)" + held + "}"));
}

TEST(HelloRecords, OwnerGrantsWhatWasAskedAndRefusesWithExactDetails) {
  ASSERT_OK_AND_ASSIGN(HelloRequest minimal, accept_hello(R"({"hello":{"protocol":2}})"));
  const ServerHello granted = build_server_hello(minimal, 4100);
  // nlohmann's default object keeps its keys sorted, so the owner's answer comes out
  // alphabetically, `capabilities` first, while the client's hello follows declaration order.
  nlohmann::json envelope = nlohmann::json::object();
  envelope["data"] = granted.to_value_tree();
  envelope["type"] = "ipc_hello";
  EXPECT_EQ(core::json::to_compact_text(envelope),
            R"({"data":{"capabilities":[],"granted_access":"read_write","idl":{"generator_version":"morvex-executor-idl.1","schema_version":"morvex.idl.v1"},"owner_pid":4100,"protocol":2,"release":"1.2.5"},"type":"ipc_hello"})");

  ASSERT_OK_AND_ASSIGN(HelloRequest read,
                       accept_hello(R"({"hello":{"protocol":2,"access":"read","capabilities":["notify.version","x","notify.version"]}})"));
  const ServerHello reply = build_server_hello(read, 1);
  EXPECT_EQ(reply.granted_access, SessionAccess::Read);
  // An unknown capability is dropped without refusing the hello, and a repeated one stays
  // repeated: three asked for, two granted.
  EXPECT_EQ(reply.capabilities, (std::vector<std::string>{"notify.version", "notify.version"}));

  struct Case {
    const char* frame;
    const char* detail;
  };
  // The frame with `id` beside `hello` is one that `frame_is_hello` accepts; it is the strict read
  // that refuses it. A wrong revision gets its own text, without the `malformed hello frame`
  // prefix.
  const Case cases[] = {
      {R"({"hello":{"protocol":3}})", "unsupported protocol revision 3; this owner speaks revision 2"},
      {R"({"hello":{"protocol":2},"id":1})", "malformed hello frame: unknown field `id`, expected `hello`"},
      {R"({"hello":{}})", "malformed hello frame: missing field `protocol`"},
      {R"({"hello":{"protocol":2,"access":"READ"}})",
       "malformed hello frame: unknown variant `READ`, expected `read` or `read_write`"},
      {R"({"hello":{"protocol":2,"client":{"pid":1}}})", "malformed hello frame: missing field `name`"},
  };
  for (const auto& c : cases) {
    auto refused = accept_hello(c.frame);
    ASSERT_FALSE(refused.has_value()) << c.frame;
    EXPECT_EQ(refused.error(), c.detail);
  }
}

TEST(HelloRecords, AHelloIsReadUpToItsBoundAndRefusedUnreadPastIt) {
  // Padded with white space to the bound, the hello is read as any other;
  // a byte more and it is refused by its length, whatever it holds.
  const std::string hello = R"({"hello":{"protocol":2}})";
  // The hello is 24 bytes long, so 65512 spaces bring it to exactly 65536.
  const std::string at_bound = hello + std::string(kMostHelloFrameBytes - hello.size(), ' ');
  EXPECT_TRUE(accept_hello(at_bound).has_value());
  // The second frame also has an unknown member, which in a short frame would be named in the
  // refusal; at 70033 bytes its length is reported instead.
  for (const std::string& frame : {at_bound + " ", R"({"hello":{"protocol":2},"zzz":[)" + std::string(70000, '1') + "]}"}) {
    auto refused = accept_hello(frame);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "malformed hello frame: a hello frame of " + std::to_string(frame.size()) +
                                   " bytes exceeds the 65536 bytes one may hold");
  }
}

}  // namespace
}  // namespace morvex::executor::ipc
