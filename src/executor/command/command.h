// One command as the executor receives it: its kind and its record. A command
// is read from JSON text by `Command::deserialize` (the envelope reader in
// command_reader.cc, the body reader in command_body_reader.cc); the record of
// each kind is named once, in command_bodies.h.
//
// API:
//   Command::deserialize(text)       Command or CommandReadError (exact messages)
//   command.serialize(out)           appends the command's compact text (command_writer.cc)
//   command.kind() / name() / is_write()   name and is_write are table lookups
//   command.body()                   the kind's record (CommandBody)
//   Command::without_fields(kind)    a command of one of the ten kinds without fields
#pragma once

#include <string>
#include <string_view>
#include <algorithm>
#include <type_traits>

#include "core/flat_variant.h"
#include "core/result.h"
#include "executor/command/command_bodies.h"
#include "executor/command/command_kind.h"
#include "executor/command/command_read_error.h"
#include "executor/command/command_write_error.h"
#include "executor/types/json/json_commands.h"
#include "executor/types/kv_branch/kv_batch_commands.h"
#include "executor/command/branch_commands.h"
#include "executor/command/admin_commands.h"
#include "executor/command/space_commands.h"
#include "executor/command/hub_commands.h"
#include "executor/command/inference_commands.h"
#include "executor/types/kv_branch/kv_key_commands.h"
#include "executor/types/kv_branch/kv_listing_commands.h"
#include "executor/types/arrow/arrow_records.h"
#include "executor/types/event/event_append_commands.h"
#include "executor/types/event/event_range_commands.h"
#include "executor/types/event/event_read_commands.h"
#include "executor/types/graph_commands/graph_batch_write_command.h"
#include "executor/types/graph_commands/graph_bulk_commands.h"
#include "executor/types/graph_commands/graph_component_commands.h"
#include "executor/types/graph_commands/graph_edge_commands.h"
#include "executor/types/graph_commands/graph_lifecycle_commands.h"
#include "executor/types/graph_commands/graph_node_commands.h"
#include "executor/types/graph_commands/graph_ontology_commands.h"
#include "executor/types/graph_commands/graph_ontology_state_commands.h"
#include "executor/types/graph_commands/graph_path_commands.h"
#include "executor/types/graph_commands/graph_query_commands.h"
#include "executor/types/vector_commands/vector_batch_commands.h"
#include "executor/types/vector_commands/vector_collection_commands.h"
#include "executor/types/vector_commands/vector_query_commands.h"
#include "executor/types/vector_commands/vector_read_commands.h"
#include "executor/types/vector_commands/vector_write_commands.h"

namespace morvex::executor::command {

// The record of a kind that has no fields ("ping", "config_get", "ipc_status",
// "ipc_stop", "remote_get", "branch_list", "inference_models_list",
// "inference_models_local", "inference_cache_status", "inference_status").
struct NoFields {
  friend bool operator==(const NoFields&, const NoFields&) = default;
};

// The records a body may hold: `NoFields` and one per row of the
// kind-to-record table.
template <class Record>
inline constexpr bool kIsCommandRecord = false;
template <>
inline constexpr bool kIsCommandRecord<NoFields> = true;
#define MORVEX_COMMAND_BODY_RECORD(kind, Record) \
  template <>                                    \
  inline constexpr bool kIsCommandRecord<Record> = true;
MORVEX_COMMAND_BODIES(MORVEX_COMMAND_BODY_RECORD)
#undef MORVEX_COMMAND_BODY_RECORD

#define MORVEX_COMMAND_BODY_SIZE(kind, Record) , sizeof(Record)
#define MORVEX_COMMAND_BODY_ALIGN(kind, Record) , alignof(Record)
inline constexpr size_t kCommandBodySize = std::max({sizeof(NoFields) MORVEX_COMMAND_BODIES(MORVEX_COMMAND_BODY_SIZE)});
inline constexpr size_t kCommandBodyAlign =
    std::max({alignof(NoFields) MORVEX_COMMAND_BODIES(MORVEX_COMMAND_BODY_ALIGN)});
#undef MORVEX_COMMAND_BODY_SIZE
#undef MORVEX_COMMAND_BODY_ALIGN

// A command's record: one of the records above, held in place. Built
// implicitly from any of them; asked for by type.
class CommandBody {
 public:
  CommandBody() : record_(NoFields{}) {}
  template <class Record>
    requires kIsCommandRecord<std::remove_cvref_t<Record>>
  CommandBody(Record&& record) : record_(std::forward<Record>(record)) {}

  template <class Record>
    requires kIsCommandRecord<Record>
  bool holds() const noexcept {
    return record_.template holds<Record>();
  }
  template <class Record>
    requires kIsCommandRecord<Record>
  const Record* get_if() const noexcept {
    return record_.template get_if<Record>();
  }
  template <class Record>
    requires kIsCommandRecord<Record>
  Record* get_if() noexcept {
    return record_.template get_if<Record>();
  }
  // For a body known to hold `Record`; anything else is a bug.
  template <class Record>
    requires kIsCommandRecord<Record>
  const Record& get() const {
    return record_.template get<Record>();
  }
  template <class Record>
    requires kIsCommandRecord<Record>
  Record& get() {
    return record_.template get<Record>();
  }

  friend bool operator==(const CommandBody&, const CommandBody&) = default;

 private:
  core::FlatVariant<kCommandBodySize, kCommandBodyAlign> record_;
};

bool has_no_fields(CommandKind kind);

class Command {
 public:
  static Result<Command, CommandReadError> deserialize(std::string_view text);
  // Appends the command's text to `out`; on failure `out` is left as it was.
  Result<void, CommandWriteError> serialize(std::string& out) const;
  // Only for kinds where has_no_fields(kind) holds.
  static Command without_fields(CommandKind kind);

  Command(CommandKind kind, CommandBody body);
  // The record goes straight into the command's body: a reader's record is
  // moved once on its way in, not once into a body and again into the command.
  template <class Record>
    requires kIsCommandRecord<std::remove_cvref_t<Record>>
  Command(CommandKind kind, Record&& record) : kind_(kind), body_(std::forward<Record>(record)) {}
  Command(const Command& other);
  Command(Command&& other) noexcept;
  Command& operator=(const Command& other);
  Command& operator=(Command&& other) noexcept;
  ~Command();

  CommandKind kind() const { return kind_; }
  std::string_view name() const { return command_name(kind_); }
  bool is_write() const { return command_is_write(kind_); }
  const CommandBody& body() const { return body_; }
  // The record for the handler to move from where it lies (the dispatcher
  // consumes the command); taking it by value moves it out.
  CommandBody&& take_body() &&;

  friend bool operator==(const Command& left, const Command& right);

 private:
  CommandKind kind_;
  CommandBody body_;
};

}  // namespace morvex::executor::command
