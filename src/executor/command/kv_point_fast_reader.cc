#include "executor/command/kv_point_fast_reader.h"

#include "core/base64.h"
#include "executor/types/kv_branch/kv_key_commands.h"

namespace morvex::executor::command {

namespace {

// A cursor over the command text that skips JSON white space before each token.
class KvPointCursor {
 public:
  explicit KvPointCursor(std::string_view text) : text_(text) {}

  bool take(std::string_view token) {
    skip_space();
    if (!text_.starts_with(token)) return false;
    text_.remove_prefix(token.size());
    return true;
  }

  // The text up to the next quotation mark of a string just opened. Only
  // base64 is taken from it, and the decoder refuses every byte outside its
  // alphabet and padding (an escape's backslash, a control or UTF-8 byte):
  // what it accepts is a string whose bytes are its text, which no escape or
  // UTF-8 rule can touch, so the bytes need no separate scan first.
  std::optional<std::string_view> quoted_text() {
    skip_space();
    if (text_.empty() || text_.front() != '"') return std::nullopt;
    const size_t close = text_.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view value = text_.substr(1, close - 1);
    text_.remove_prefix(close + 1);
    return value;
  }

  bool at_end() {
    skip_space();
    return text_.empty();
  }

 private:
  void skip_space() {
    while (!text_.empty() && (text_.front() == ' ' || text_.front() == '\t' || text_.front() == '\n' ||
                              text_.front() == '\r')) {
      text_.remove_prefix(1);
    }
  }

  std::string_view text_;
};

// The decoded bytes of a member `"name":"<base64>"`; none where the general
// reader is to decide (another shape, or base64 it refuses).
std::optional<types::common::Bytes> bytes_member(KvPointCursor& cursor, std::string_view name) {
  if (!cursor.take(name) || !cursor.take(":")) return std::nullopt;
  const auto text = cursor.quoted_text();
  if (!text) return std::nullopt;
  auto decoded = core::base64_decode(*text);
  if (!decoded) return std::nullopt;
  return types::common::Bytes{std::move(decoded).value()};
}

}  // namespace

std::optional<Command> read_canonical_kv_point(std::string_view text) {
  KvPointCursor cursor(text);
  if (!cursor.take("{") || !cursor.take("\"type\"") || !cursor.take(":")) return std::nullopt;
  const bool put = cursor.take("\"kv_put\"");
  if (!put && !cursor.take("\"kv_get\"")) return std::nullopt;
  if (!cursor.take(",")) return std::nullopt;
  auto key = bytes_member(cursor, "\"key\"");
  if (!key) return std::nullopt;
  if (!put) {
    if (!cursor.take("}") || !cursor.at_end()) return std::nullopt;
    types::kv_branch::KvGet get;
    get.key = std::move(*key);
    return Command(CommandKind::kv_get, CommandBody(std::move(get)));
  }
  if (!cursor.take(",")) return std::nullopt;
  auto value = bytes_member(cursor, "\"value\"");
  if (!value || !cursor.take("}") || !cursor.at_end()) return std::nullopt;
  types::kv_branch::KvPut record;
  record.key = std::move(*key);
  record.value = std::move(*value);
  return Command(CommandKind::kv_put, CommandBody(std::move(record)));
}

}  // namespace morvex::executor::command
