#include "executor/command/command_reader.h"

#include <optional>
#include <string>

#include "core/json/json_messages.h"
#include "core/json/json_parser.h"
#include "core/json/json_quick_reader.h"
#include "executor/command/command_body_reader.h"
#include "executor/command/event_append_fast_reader.h"
#include "executor/command/graph_bulk_insert_fast_reader.h"
#include "executor/command/json_batch_set_fast_reader.h"
#include "executor/command/json_point_fast_reader.h"
#include "executor/command/kv_batch_put_fast_reader.h"
#include "executor/command/kv_point_fast_reader.h"
#include "executor/command/vector_batch_upsert_fast_reader.h"

namespace morvex::executor::command {

namespace json = core::json;

namespace {

constexpr std::string_view kTypeKey = "type";

// Watches the events of the command's own object or array for the tag and
// forwards everything else to the content builder, which buffers it.
class EnvelopeEvents : public json::JsonEvents {
 public:
  bool null() override { return scalar(json::JsonContent::null()); }
  bool boolean(bool value) override { return scalar(json::JsonContent::boolean(value)); }
  bool unsigned_integer(uint64_t value) override { return scalar(json::JsonContent::unsigned_integer(value)); }
  bool signed_integer(int64_t value) override { return scalar(json::JsonContent::signed_integer(value)); }
  bool floating(double value) override { return scalar(json::JsonContent::floating(value)); }

  bool string(std::string&& value) override {
    if (tag_expected()) return tag(value);
    if (body_.depth() == 0) return scalar(json::JsonContent::string(std::move(value)));
    return forward(body_.string(std::move(value)));
  }

  bool begin_object() override {
    if (tag_expected()) return fail(json::invalid_type_message("map", "variant identifier"));
    return forward(body_.begin_object());
  }

  bool begin_array() override {
    if (tag_expected()) return fail(json::invalid_type_message("sequence", "variant identifier"));
    if (body_.depth() == 0) awaiting_tag_ = true;  // the array form: its first element is the tag
    return forward(body_.begin_array());
  }

  bool key(std::string&& name) override {
    if (body_.depth() == 1 && name == kTypeKey) {
      if (kind_.has_value()) return fail(json::duplicate_field_message(kTypeKey));
      awaiting_tag_ = true;
      return true;
    }
    return forward(body_.key(std::move(name)));
  }

  bool end_object() override {
    if (body_.depth() == 1 && !kind_.has_value()) return fail(json::missing_field_message(kTypeKey));
    return forward(body_.end_object());
  }

  bool end_array() override {
    if (body_.depth() == 1 && !kind_.has_value()) return fail(json::missing_field_message(kTypeKey));
    return forward(body_.end_array());
  }

  const std::string& failure() const { return failure_; }
  CommandKind kind() const { return *kind_; }
  json::JsonContent take_body() { return body_.take(); }

 private:
  bool tag_expected() const { return awaiting_tag_ && body_.depth() == 1; }

  bool scalar(json::JsonContent value) {
    if (tag_expected()) return fail(json::invalid_type_message(json::describe(value), "variant identifier"));
    if (body_.depth() == 0)
      return fail(json::invalid_type_message(json::describe(value), "internally tagged enum Command"));
    switch (value.kind) {
      case json::JsonContent::Kind::null: return forward(body_.null());
      case json::JsonContent::Kind::boolean: return forward(body_.boolean(value.boolean_value));
      case json::JsonContent::Kind::unsigned_integer: return forward(body_.unsigned_integer(value.unsigned_value));
      case json::JsonContent::Kind::signed_integer: return forward(body_.signed_integer(value.signed_value));
      case json::JsonContent::Kind::floating: return forward(body_.floating(value.float_value));
      case json::JsonContent::Kind::string: return forward(body_.string(std::move(value.text)));
      default: return fail("expected value");
    }
  }

  bool tag(const std::string& text) {
    awaiting_tag_ = false;
    kind_ = find_command_kind(text);
    if (!kind_.has_value()) return fail(json::unknown_variant_message(text, command_tags()));
    return true;
  }

  bool forward(bool accepted) {
    if (!accepted) failure_ = body_.failure();
    return accepted;
  }

  bool fail(std::string message) {
    failure_ = std::move(message);
    return false;
  }

  json::ContentBuilder body_;
  bool awaiting_tag_ = false;
  std::optional<CommandKind> kind_;
  std::string failure_;
};

bool is_json_whitespace(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

std::unexpected<CommandReadError> malformed(std::string message) {
  return std::unexpected(CommandReadError(CommandReadErrorKind::malformed, std::move(message)));
}

// A json_set's value is taken whole whatever it holds (no reading rule looks
// inside it, nor at more than its kind), so a document is moved into the
// command instead of copied: the body is read with an empty container of the
// value's kind in its place. None where there is nothing worth moving or
// the body is not one object with one such member.
std::optional<json::JsonContent> set_aside_json_set_value(json::JsonContent& body) {
  if (body.kind != json::JsonContent::Kind::map) return std::nullopt;
  json::JsonContent* value = nullptr;
  for (auto& entry : body.entries) {
    if (entry.key != "value") continue;
    if (value != nullptr) return std::nullopt;
    value = &entry.value;
  }
  if (value == nullptr ||
      (value->kind != json::JsonContent::Kind::map && value->kind != json::JsonContent::Kind::sequence))
    return std::nullopt;
  json::JsonContent taken = std::move(*value);
  *value = taken.kind == json::JsonContent::Kind::map ? json::JsonContent::map({}) : json::JsonContent::sequence({});
  return taken;
}

Command with_json_set_value(Command command, json::JsonContent value) {
  CommandBody body = std::move(command).take_body();
  body.get<types::json::JsonSet>().value = std::move(value);
  return Command(CommandKind::json_set, std::move(body));
}

// The command in `events` (read up to `read`), then nothing but white space.
Result<Command, CommandReadError> finish_command(std::string_view text, EnvelopeEvents& events, size_t read) {
  json::JsonContent body = events.take_body();
  std::optional<json::JsonContent> set_aside;
  if (events.kind() == CommandKind::json_set) set_aside = set_aside_json_set_value(body);
  MORVEX_ASSIGN_OR_RETURN(Command command, read_command_body(events.kind(), body));
  if (set_aside) command = with_json_set_value(std::move(command), std::move(*set_aside));
  size_t at = read;
  while (at < text.size() && is_json_whitespace(text[at])) ++at;
  if (at != text.size()) return malformed(json::with_position("trailing characters", text, at + 1));
  return command;
}

}  // namespace

Result<Command, CommandReadError> read_command(std::string_view text) {
  // Bulk vector loads are dominated by their numbers: the canonical text of
  // that one command skips the buffered content (same command either way).
  if (auto upsert = read_canonical_vector_batch_upsert(text)) {
    return Command(CommandKind::vector_batch_upsert, CommandBody(std::move(*upsert)));
  }
  // A graph load's text is its elements: buffering them first costs more
  // than reading them (same command either way).
  if (auto load = read_canonical_graph_bulk_insert(text)) {
    return Command(CommandKind::graph_bulk_insert, CommandBody(std::move(*load)));
  }
  // A key-value load is its base64 strings: each is decoded straight into
  // its entry (same command either way).
  if (auto batch = read_canonical_kv_batch_put(text)) {
    return Command(CommandKind::kv_batch_put, CommandBody(std::move(*batch)));
  }
  // Single puts and gets are most of a key-value host's commands, and their
  // reading cost is mostly the buffered content.
  if (auto point = read_canonical_kv_point(text)) return std::move(*point);
  // An event producer sends one append per event; its payload is built
  // straight into the tree the command holds (same command either way).
  if (auto append = read_canonical_event_append(text)) {
    return Command(CommandKind::event_append, CommandBody(std::move(*append)));
  }
  // A document writer sends one json_set per write; its value is most of
  // the text and needs no reader around the content builder (same command
  // either way).
  if (auto set = read_canonical_json_set(text)) return Command(CommandKind::json_set, CommandBody(std::move(*set)));
  // A document load's text is its documents, read straight into its
  // entries (same command either way).
  if (auto batch = read_canonical_json_batch_set(text)) {
    return Command(CommandKind::json_batch_set, CommandBody(std::move(*batch)));
  }
  // A point read's text is a few short strings: buffering them costs more
  // than the read itself (same command either way).
  if (auto get = read_canonical_json_get(text)) return Command(CommandKind::json_get, CommandBody(std::move(*get)));
  // Well-formed text is read by the quick reader; whatever it declines is
  // read again from the start by the checking reader, which words the error.
  {
    EnvelopeEvents quick;
    if (auto read = json::quick_run_events(text, quick)) return finish_command(text, quick, *read);
  }
  EnvelopeEvents events;
  auto read = json::run_events(text, events);
  if (!read) {
    const json::JsonStop& stop = read.error();
    return malformed(json::with_position(stop.by_events ? events.failure() : stop.message, text, stop.offset));
  }
  return finish_command(text, events, *read);
}

}  // namespace morvex::executor::command
