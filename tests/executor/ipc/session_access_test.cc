/*
 * Checks how a session's access level is written, read back from JSON and enforced on commands.
 * Text goes through the JSON parser first and the parsed content then goes to the access reader,
 * so a case exercises both stages as well as the source the content is said to come from. The last
 * test uses no JSON at all: it builds commands directly and asks whether a session of a given
 * access may run them, then inspects the full error status of a refusal.
 */
#include "executor/ipc/session_access.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::ipc {
namespace {

using command::Command;
using command::CommandKind;
using core::json::ContentSource;

// Parser failures and reader failures share one error type, so a caller can compare messages
// without knowing which stage refused the text.
Result<SessionAccess, core::json::JsonReadError> read_text(std::string_view text, ContentSource source) {
  auto content = core::json::parse_content(text);
  if (!content) return std::unexpected(content.error());
  return read_session_access(*content, source);
}

TEST(SessionAccess, WritesItsJsonTextAndDisplayForm) {
  // The numeric values are pinned as well as the names, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(SessionAccess::Read), 0);
  EXPECT_EQ(static_cast<int>(SessionAccess::ReadWrite), 1);
  EXPECT_EQ(kDefaultSessionAccess, SessionAccess::ReadWrite);
  // The expected JSON text includes its quotes, because both the streaming writer and the dumped
  // value tree must give a complete JSON string. The display form has no quotes and differs in
  // case.
  for (auto [access, text, display] : {std::tuple{SessionAccess::Read, "\"read\"", "Read"},
                                       std::tuple{SessionAccess::ReadWrite, "\"read_write\"", "ReadWrite"}}) {
    std::string out;
    core::json::JsonWriter writer(out);
    write_session_access(writer, access);
    EXPECT_EQ(out, text);
    EXPECT_EQ(session_access_value_tree(access).dump(), text);
    EXPECT_EQ(to_string(access), display);
  }
}

TEST(SessionAccess, ReadsBothFormsAndRefusesTheRest) {
  // An empty `expected` marks a refusal, and `message` is compared just for those rows.
  struct Case {
    std::string_view text;
    ContentSource source;
    std::optional<SessionAccess> expected;
    std::string_view message;
  };
  // The source matters for one input: {"read_write": {}} is accepted as buffered content but
  // refused from a value tree, where an empty map does not pass for unit. Variant names match by
  // exact case, and the map form needs exactly one key, so both zero and two keys are refused.
  const Case cases[] = {
      {"\"read\"", ContentSource::buffered, SessionAccess::Read, ""},
      {"\"read_write\"", ContentSource::value_tree, SessionAccess::ReadWrite, ""},
      {"{\"read\": null}", ContentSource::value_tree, SessionAccess::Read, ""},
      {"{\"read_write\": null}", ContentSource::buffered, SessionAccess::ReadWrite, ""},
      {"{\"read_write\": {}}", ContentSource::buffered, SessionAccess::ReadWrite, ""},
      {"\"Read\"", ContentSource::buffered, std::nullopt, "unknown variant `Read`, expected `read` or `read_write`"},
      {"\"readwrite\"", ContentSource::buffered, std::nullopt,
       "unknown variant `readwrite`, expected `read` or `read_write`"},
      {"{\"READ\": null}", ContentSource::buffered, std::nullopt,
       "unknown variant `READ`, expected `read` or `read_write`"},
      {"{\"read\": 1}", ContentSource::buffered, std::nullopt, "invalid type: integer `1`, expected unit"},
      {"{\"read_write\": {}}", ContentSource::value_tree, std::nullopt, "invalid type: map, expected unit"},
      {"{}", ContentSource::buffered, std::nullopt, "invalid value: map, expected map with a single key"},
      {"{\"read\": null, \"read_write\": null}", ContentSource::buffered, std::nullopt,
       "invalid value: map, expected map with a single key"},
      {"1", ContentSource::buffered, std::nullopt, "invalid type: integer `1`, expected string or map"},
  };
  for (const Case& c : cases) {
    auto result = read_text(c.text, c.source);
    if (c.expected) {
      ASSERT_OK(result);
      EXPECT_EQ(*result, *c.expected) << c.text;
    } else {
      // The assertion must stop the test here, since asking a result that holds a value for its
      // error is undefined.
      ASSERT_FALSE(result.has_value()) << c.text;
      EXPECT_EQ(result.error().message(), c.message) << c.text;
    }
  }
}

TEST(SessionAccess, ReadSessionRefusesWritesWithTheRegisteredStatus) {
  // The put carries no key or value, so the verdict has to come from the kind of command and not
  // from its fields.
  const Command put(CommandKind::kv_put, command::NoFields{});
  const Command ping = Command::without_fields(CommandKind::ping);
  EXPECT_OK(permit(SessionAccess::ReadWrite, put));
  EXPECT_OK(permit(SessionAccess::ReadWrite, ping));
  EXPECT_OK(permit(SessionAccess::Read, ping));

  for (CommandKind kind : {CommandKind::kv_put, CommandKind::kv_delete, CommandKind::hub_clone}) {
    const Command write(kind, command::NoFields{});
    auto refused = permit(SessionAccess::Read, write);
    ASSERT_FALSE(refused.has_value());
    const error::ErrorStatus& status = refused.error().status();
    EXPECT_EQ(status.code, "access_denied.executor.read_only_session");
    EXPECT_EQ(status.message, "`" + std::string(write.name()) + "` is a write command and this session is read-only");
    EXPECT_EQ(status.error_class, error::ErrorClass::AccessDenied);
    EXPECT_EQ(status.retry_policy, error::RetryPolicy::Never);
    EXPECT_FALSE(status.retryable());
    // A refusal comes before any work, so the caller can tell that nothing was committed.
    EXPECT_EQ(status.commit_outcome, error::CommitOutcomeStatus::NotStarted);
    EXPECT_EQ(status.suggested_fix, "Reopen the connection with read-write access, or use a read-class command.");
    EXPECT_TRUE(status.details.empty());
    EXPECT_TRUE(status.hints.empty());
  }
}

}  // namespace
}  // namespace morvex::executor::ipc
