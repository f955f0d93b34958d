#include "executor/command/command_reader.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include "core/json/json_messages.h"
#include "core/json/json_parser.h"
#include "core/json/quick_text_reader.h"
#include "executor/command/command_body_reader.h"
#include "executor/command/command_tag_scan.h"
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

// How far the reader may judge a command's members before the body reader
// sees them. Each step down is a read again from the start, taken only where
// the step above could not be trusted.
enum class Judging : uint8_t {
  by_guess,  // by the tag the scan finds ahead, before the tag is read, then by the tag
  by_tag,    // from the tag on
  none,      // every member built, as the body reader alone decides
};

// Watches the events of the command's own object or array for the tag and
// judges each member by the tagged kind's names as it is met: a member the
// body reader takes goes to the content builder, which buffers it. The first
// member the body reader is sure to refuse (a name it does not take, a field
// given again, an element past the last field) ends the buffering: it is
// kept with a null value, for the body reader to refuse as it would the
// whole member (its message names the member, never its value), and the rest
// of the command is only read through for what the text itself may refuse
// (syntax, nesting, the tag), surplus elements counted. An object or an
// array given for a field whose reader refuses any (a string, a number) is
// kept empty and only read through, the buffering going on after it: the
// body reader meets the same members and refuses it alike for its kind. So
// a member that is refused costs no memory however long it is.
class EnvelopeEvents final : public json::JsonEvents {
 public:
  EnvelopeEvents(std::string_view text, Judging judging) : text_(text), judging_(judging) {}

  bool null() override {
    return value([&] { return body_.null(); }, [] { return std::string("null"); });
  }
  bool boolean(bool v) override {
    return value([&] { return body_.boolean(v); }, [&] { return json::describe(json::JsonContent::boolean(v)); });
  }
  bool unsigned_integer(uint64_t v) override {
    return value([&] { return body_.unsigned_integer(v); },
                 [&] { return json::describe(json::JsonContent::unsigned_integer(v)); });
  }
  bool signed_integer(int64_t v) override {
    return value([&] { return body_.signed_integer(v); },
                 [&] { return json::describe(json::JsonContent::signed_integer(v)); });
  }
  bool floating(double v) override {
    return value([&] { return body_.floating(v); }, [&] { return json::describe(json::JsonContent::floating(v)); });
  }

  bool string(std::string&& v) override {
    if (tag_expected()) return tag(v);
    return value([&] { return body_.string(std::move(v)); },
                 [&] { return json::describe(json::JsonContent::string(v)); });
  }

  // For the quick reader: a value after the buffering ended is read through
  // without its events (its nesting still kept to the limit); in array form
  // the element that ends the buffering is one such value too.
  std::optional<size_t> passes_over_next_value() {
    if (depth_ == 0 || tag_expected()) return std::nullopt;
    counts_passed_ = false;
    if (depth_ == 1 && array_form_ && !cut_) {
      if (!judged_by_.has_value() || elements_ < fields_.size()) return std::nullopt;
      (void)keeps_value();
      return depth_;
    }
    if (!cut_ && emptied_depth_ == 0) return std::nullopt;
    counts_passed_ = depth_ == 1 && array_form_;
    return depth_;
  }
  bool passed_over_value() {
    if (counts_passed_) ++left_out_;
    return true;
  }
  std::optional<size_t> passes_over_elements() const {
    if (emptied_depth_ != 0 || (depth_ == 1 && array_form_ && cut_)) return depth_;
    return std::nullopt;
  }
  bool passed_over_elements(uint64_t count) {
    if (emptied_depth_ == 0) left_out_ += count;  // surplus elements of the command's own array
    return true;
  }

  bool begin_object() override {
    if (tag_expected()) return fail(json::invalid_type_message("map", "variant identifier"));
    return open(false);
  }

  bool begin_array() override {
    if (tag_expected()) return fail(json::invalid_type_message("sequence", "variant identifier"));
    return open(true);
  }

  bool key(std::string&& name) override {
    if (depth_ != 1) return cut_ || emptied_depth_ != 0 || forward(body_.key(std::move(name)));
    member_refuses_containers_ = false;
    if (name == kTypeKey) {
      if (kind_.has_value()) return fail(json::duplicate_field_message(kTypeKey));
      awaiting_tag_ = true;
      return true;
    }
    if (cut_) return true;
    if (!judged_by_.has_value() && judging_ == Judging::by_guess && !guessed_) guess_kind();
    if (judged_by_.has_value() && !takes_member(name)) {
      cut_ = true;
      return forward(body_.key(std::move(name))) && forward(body_.null());
    }
    return forward(body_.key(std::move(name)));
  }

  bool end_object() override { return close(false); }
  bool end_array() override { return close(true); }

  const std::string& failure() const { return failure_; }
  CommandKind kind() const { return *kind_; }
  // The buffering ended before the command did.
  bool cut() const { return cut_; }
  // A value was kept empty for the body reader to refuse.
  bool emptied_any() const { return emptied_any_; }
  // Members were judged by a guessed tag that the tag itself then belied.
  bool misjudged() const { return misjudged_; }

  json::JsonContent take_body() {
    json::JsonContent body = body_.take();
    if (array_form_ && cut_) {
      constexpr uint64_t kMostCounted = std::numeric_limits<uint32_t>::max();
      body.items_left_out = static_cast<uint32_t>(std::min(left_out_, kMostCounted));
    }
    return body;
  }

 private:
  bool tag_expected() const { return awaiting_tag_ && depth_ == 1; }

  // A scalar value: the tag's refusal where the tag belongs, the command's
  // where the command belongs, else built or passed over.
  template <class Build, class Describe>
  bool value(Build build, Describe what) {
    if (tag_expected()) return fail(json::invalid_type_message(what(), "variant identifier"));
    if (depth_ == 0) return fail(json::invalid_type_message(what(), "internally tagged enum Command"));
    if (!keeps_value()) return true;
    return forward(build());
  }

  // Whether the value that starts here is built. An element of the
  // command's array past the last field ends the buffering: a null holds its
  // place, as the body reader refuses the array for its length.
  bool keeps_value() {
    // Inside an emptied value depth_ is past 1.
    if (depth_ != 1 || !array_form_) return !cut_ && emptied_depth_ == 0;
    if (cut_) {
      ++left_out_;
      return false;
    }
    if (!judged_by_.has_value() || elements_ < fields_.size()) {
      ++elements_;
      return true;
    }
    cut_ = true;
    (void)body_.null();
    return false;
  }

  bool open(bool array) {
    if (depth_ == 0) {
      array_form_ = array;
      awaiting_tag_ = array;  // the array form: its first element is the tag
      ++depth_;
      return forward(array ? body_.begin_array() : body_.begin_object());
    }
    const bool kept = keeps_value();
    if (depth_ >= json::kMaxDepth) return fail(std::string(json::kRecursionLimitMessage));
    const bool refused = kept && depth_ == 1 && member_refuses_containers_;
    ++depth_;
    if (!kept) return true;
    if (refused) {
      emptied_depth_ = depth_;
      emptied_any_ = true;
      return forward(array ? body_.begin_array() : body_.begin_object()) &&
             forward(array ? body_.end_array() : body_.end_object());
    }
    return forward(array ? body_.begin_array() : body_.begin_object());
  }

  bool close(bool array) {
    if (emptied_depth_ != 0) {
      // The emptied container was closed in the builder where it opened.
      if (depth_-- == emptied_depth_) emptied_depth_ = 0;
      return true;
    }
    if (depth_ == 1 && !kind_.has_value()) return fail(json::missing_field_message(kTypeKey));
    --depth_;
    // Once the buffering ended, only the command's own container is open
    // in the builder.
    if (cut_ && depth_ != 0) return true;
    return forward(array ? body_.end_array() : body_.end_object());
  }

  // Whether the body reader takes this member where it stands: a name of
  // one of its fields, not given before. Members mostly come in declaration
  // order, so the search starts past the field met last.
  bool takes_member(std::string_view name) {
    // Names are short: a byte loop costs less than a comparison call.
    const auto same = [](std::string_view a, std::string_view b) {
      if (a.size() != b.size() || a.empty()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
      return true;
    };
    for (size_t step = 0, count = fields_.size(); step < count; ++step) {
      const size_t at = (next_field_ + step) % count;
      const json::FieldSpec& field = fields_[at];
      if (!same(field.name, name) && !same(field.alias, name)) continue;
      next_field_ = at + 1;
      member_refuses_containers_ = field.refuses_containers;
      if (at >= 64) return true;
      const uint64_t bit = uint64_t{1} << at;
      if ((given_ & bit) != 0) return false;
      given_ |= bit;
      return true;
    }
    return false;
  }

  void guess_kind() {
    guessed_ = true;
    const auto text = scan_command_tag(text_);
    if (!text) return;
    if (const auto kind = find_command_kind(*text)) judge_by(*kind);
  }

  void judge_by(CommandKind kind) {
    judged_by_ = kind;
    fields_ = body_fields(kind);
    given_ = 0;
    next_field_ = 0;
  }

  bool tag(const std::string& text) {
    awaiting_tag_ = false;
    kind_ = find_command_kind(text);
    if (!kind_.has_value()) return fail(json::unknown_variant_message(text, command_tags()));
    if (judging_ == Judging::none || judged_by_ == kind_) return true;
    if (cut_ || emptied_any_) {
      // The scan guessed another tag than the one standing here: what was
      // left out may be what this kind's reader takes.
      misjudged_ = true;
      return false;
    }
    judge_by(*kind_);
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

  std::string_view text_;
  Judging judging_;
  // Containers are packed where held child by child they would outgrow
  // their text: a command's text may be as long as anyone makes it, and each
  // number, string or small container in it would take a JsonContent.
  json::ContentBuilder body_{json::RunPacking::packed};
  size_t depth_ = 0;  // open containers, the command's own counting 1
  bool array_form_ = false;
  bool awaiting_tag_ = false;
  std::optional<CommandKind> kind_;
  std::optional<CommandKind> judged_by_;  // whose names judge the members
  std::span<const json::FieldSpec> fields_;
  uint64_t given_ = 0;     // fields met so far in object form (the first 64)
  size_t next_field_ = 0;  // where the search for the next member's field starts
  size_t elements_ = 0;    // elements kept after the tag in array form
  uint64_t left_out_ = 0;  // elements counted after the one that ended the buffering
  bool cut_ = false;
  bool member_refuses_containers_ = false;  // the object member being read is judged so
  size_t emptied_depth_ = 0;                // inside the value kept empty: its depth, else 0
  bool emptied_any_ = false;
  bool counts_passed_ = false;  // the value being passed over is a surplus element
  bool guessed_ = false;
  bool misjudged_ = false;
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
  // A packed body is read as it stands (its members are made up as read).
  if (body.kind != json::JsonContent::Kind::map || body.run != nullptr) return std::nullopt;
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

Result<Command, CommandReadError> read_envelope(std::string_view text, Judging judging);

// The command in `events` (read up to `read`), then nothing but white space.
Result<Command, CommandReadError> finish_command(std::string_view text, EnvelopeEvents& events, size_t read) {
  json::JsonContent body = events.take_body();
  std::optional<json::JsonContent> set_aside;
  if (events.kind() == CommandKind::json_set) set_aside = set_aside_json_set_value(body);
  auto command = read_command_body(events.kind(), body);
  // A body the reader took although a member was left out or emptied would be another
  // command than the text's: never handed on, the text is read whole.
  if (command && (events.cut() || events.emptied_any())) return read_envelope(text, Judging::none);
  if (!command) return std::unexpected(std::move(command.error()));
  if (set_aside) *command = with_json_set_value(std::move(*command), std::move(*set_aside));
  size_t at = read;
  while (at < text.size() && is_json_whitespace(text[at])) ++at;
  if (at != text.size()) return malformed(json::with_position("trailing characters", text, at + 1));
  return std::move(*command);
}

// Well-formed text is read by the quick reader; whatever it declines is
// read again from the start by the checking reader, which words the error.
Result<Command, CommandReadError> read_envelope(std::string_view text, Judging judging) {
  {
    EnvelopeEvents quick(text, judging);
    if (auto read = json::quick::QuickTextReader<EnvelopeEvents>(text, quick).run())
      return finish_command(text, quick, *read);
    if (quick.misjudged()) return read_envelope(text, Judging::by_tag);
  }
  EnvelopeEvents events(text, judging);
  auto read = json::run_events(text, events);
  if (events.misjudged()) return read_envelope(text, Judging::by_tag);
  if (!read) {
    const json::JsonStop& stop = read.error();
    return malformed(json::with_position(stop.by_events ? events.failure() : stop.message, text, stop.offset));
  }
  return finish_command(text, events, *read);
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
  return read_envelope(text, Judging::by_guess);
}

}  // namespace morvex::executor::command
