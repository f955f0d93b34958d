#include "executor/ipc/command_text.h"

#include "executor/command/event_append_fast_reader.h"
#include "executor/command/graph_bulk_insert_fast_reader.h"
#include "executor/command/kv_batch_put_fast_reader.h"
#include "executor/command/kv_point_fast_reader.h"
#include "executor/ipc/json_integer_guard.h"

namespace morvex::executor::ipc {

static_assert(command::kMaxQuickStringBytes == kMaxCommandStringBytes,
              "a load the quick reader takes holds no string the guard refuses");

Result<command::Command, CommandTextRefusal> read_command_text(std::string_view text) {
  if (text.size() <= kMaxCommandStringBytes) {
    // The event reader first: it declines any other text with one compare
    // of its opening bytes, while the point reader, which skips white space
    // token by token, costs a few hundred instructions to decline an event.
    // No text is one of both, so the order decides nothing else.
    // The command is built where the answer holds it, its record moved in
    // once: a command handed back by value would be moved again.
    if (auto append = command::read_canonical_event_append(text, command::FloatPayloads::declined)) {
      return Result<command::Command, CommandTextRefusal>(std::in_place, command::CommandKind::event_append,
                                                          std::move(*append));
    }
    if (auto point = command::read_canonical_kv_point(text)) return std::move(*point);
  }
  // A load is the longest text a host sends, and the guard's scan of it cost
  // as much as reading it; a load the quick reader takes passes the guard.
  if (auto load = command::read_canonical_graph_bulk_insert(text)) {
    return command::Command(command::CommandKind::graph_bulk_insert, command::CommandBody(std::move(*load)));
  }
  // A key-value load is as long, and all of it strings the quick reader
  // decodes anyway.
  if (auto batch = command::read_canonical_kv_batch_put(text)) {
    return Result<command::Command, CommandTextRefusal>(std::in_place, command::CommandKind::kv_batch_put,
                                                        std::move(*batch));
  }
  if (auto guarded = guard_command_text(text); !guarded) {
    return std::unexpected(CommandTextRefusal(std::move(guarded.error())));
  }
  auto command = command::Command::deserialize(text);
  if (!command) return std::unexpected(CommandTextRefusal(std::move(command.error())));
  return std::move(*command);
}

}  // namespace morvex::executor::ipc
