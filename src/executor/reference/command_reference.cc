#include "executor/reference/command_reference.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/date_time.h"
#include "core/json/json_writer.h"
#include "core/json/record_registry.h"
#include "engine/diagnostics/error_codes.h"
#include "executor/command/command.h"
#include "executor/command/command_kind.h"
#include "executor/command/command_purpose.h"
#include "executor/dispatch_outcomes.h"
#include "executor/error/error_registry.h"
#include "executor/error/error_render_config.h"
#include "executor/error/error_status.h"
#include "executor/ipc/session_access.h"
#include "executor/output/output.h"
#include "executor/output/output_kind.h"
#include "executor/reference/answer_comparison.h"
#include "executor/reference/command_notes.h"
#include "executor/reference/environment_settings.h"
#include "executor/reference/example_environment.h"
#include "executor/reference/status_meanings.h"
#include "executor/types/admin/admin_enumerations.h"
#include "executor/types/graph_input/graph_batch_operation.h"
#include "executor/types/graph_input/graph_enumerations.h"
#include "executor/types/vector_input/vector_distance_metric.h"
#include "executor/types/vector_input/vector_metadata_filter.h"
#include "executor/types/vector_input/vector_scalar.h"
#include "inference/error/error_codes.h"
#include "inference/registry/model_task.h"
#include "inference/runtime/rank_response.h"
#include "inference/wire/embeddings_request.h"
#include "inference/wire/response_format.h"
#include "inference/wire/tool.h"
#include "inference/wire/tool_call.h"
#include "inference/wire/tool_choice.h"

namespace morvex::executor::reference {

namespace json = core::json;
using command::CommandKind;
using json::JsonContent;

namespace {

constexpr std::string_view kCommandPrefix = "variant Command::";
constexpr std::string_view kOutputPrefix = "variant Output::";

std::string camel(std::string_view tag) {
  std::string name;
  bool upper = true;
  for (const char c : tag) {
    if (c == '_') {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return name;
}

std::string_view short_name(std::string_view name) {
  if (const size_t colon = name.rfind("::"); colon != std::string_view::npos) name.remove_prefix(colon + 2);
  if (const size_t blank = name.rfind(' '); blank != std::string_view::npos) name.remove_prefix(blank + 1);
  return name;
}

// How the page names a registered record: a variant of a tagged record
// other than a command or a result by its record and variant
// (`Tool::Function`), since variants of different records share names;
// any other by its short name.
std::string shown_name(std::string_view name) {
  constexpr std::string_view kVariant = "variant ";
  if (name.starts_with(kVariant) && !name.starts_with(kCommandPrefix) && !name.starts_with(kOutputPrefix)) {
    return std::string(name.substr(kVariant.size()));
  }
  return std::string(short_name(name));
}

std::string record_anchor(std::string_view shown) {
  std::string anchor = "record-";
  for (size_t at = 0; at < shown.size(); ++at) {
    if (shown.substr(at, 2) == "::") {
      anchor += '-';
      ++at;
    } else {
      anchor += shown[at];
    }
  }
  return anchor;
}

std::string record_link(std::string_view shown) {
  return "[" + std::string(shown) + "](#" + record_anchor(shown) + ")";
}

// A value as its own writer writes it, for the forms described by example.
template <class T>
std::string written(const T& value) {
  std::string text;
  json::JsonWriter writer(text);
  value.serialize(writer);
  return text;
}

template <size_t N>
std::string quoted_list(const std::array<std::string_view, N>& names) {
  std::string words;
  for (size_t at = 0; at < N; ++at) words += (at > 0 ? ", `" : "`") + std::string(names[at]) + "`";
  return words;
}

// The registry in name order, one entry per name (generic records register
// once per instance under one name).
std::map<std::string, const json::DescribedRecordEntry*> records_by_name() {
  // A shared-shape payload (a page, a keyed receipt) registers its
  // description where it is read, in the IPC client's output reader. Naming
  // that reader links it into every program that writes the page, so the
  // registry is whole however the build batches its files.
  using OutputReader = Result<output::Output, json::JsonReadError> (*)(const json::JsonContent&);
  static OutputReader volatile output_reader = &output::Output::deserialize;
  static_cast<void>(output_reader);
  std::map<std::string, const json::DescribedRecordEntry*> records;
  for (const json::DescribedRecordEntry& entry : json::registered_records()) records.emplace(entry.name, &entry);
  return records;
}

// The names of an enumeration's `count` values, in declaration order, as its
// `name` function writes them.
template <class E>
std::string enumeration_words(size_t count) {
  std::string words = "A name, one of ";
  for (size_t at = 0; at < count; ++at) {
    words += (at > 0 ? ", `" : "`") + std::string(name(static_cast<E>(at))) + "`";
  }
  return words + ".";
}

// Field types read by readers of their own (tagged by a member, told apart
// by shape, or with forms a record description does not give): their form
// in words, and an example as their own writer writes it.
std::vector<std::pair<std::string, std::string>> inference_and_hand_read_types() {
  namespace wire = inference::wire;
  namespace gi = types::graph_input;
  using Op = gi::GraphBatchOperation;
  wire::Tool tool;
  tool.function = wire::FunctionDef{"lookup", "Finds a word.", nlohmann::json{{"type", "object"}}, std::nullopt};
  const wire::ToolCall call{"call_1", wire::ToolCallFunction{"lookup", "{\"word\":\"morvex\"}"}};
  const wire::ResponseFormat format = wire::ResponseFormat::json_schema(
      wire::JsonSchemaSpec{"answer", std::nullopt, nlohmann::json{{"type", "object"}}, true});
  wire::EmbeddingsRequest embed;
  embed.input = wire::EmbedInput::batch({"Hello", "world"});
  embed.dimensions = 384;
  embed.input_type = wire::InputType::query;
  error::ErrorStatus status;
  status.error_class = engine::diagnostics::ErrorClass::NotFound;
  status.code = engine_codes::kNotFoundBranch;
  status.retry_policy = engine::diagnostics::RetryPolicy::Never;
  status.commit_outcome = engine::diagnostics::CommitOutcomeStatus::NotApplicable;
  status.message = "branch `feature` was not found";
  if (auto entry = error::public_error_code_entry(status.code)) {
    status.suggested_fix = std::string(entry->suggested_fix);
    status.docs_url = error::docs_url(error::kDefaultDocsBaseUrl, entry->docs_slug);
  }
  status.reference_id = "<reference id>";

  std::string tasks;
  for (const auto task : {inference::registry::ModelTask::embed, inference::registry::ModelTask::generate,
                          inference::registry::ModelTask::rank}) {
    tasks += (tasks.empty() ? "`" : ", `") + std::string(inference::registry::name(task)) + "`";
  }
  std::string operations;
  for (size_t at = 0; at < 4; ++at) {
    const std::string variant = camel(name(static_cast<Op::Kind>(at)));
    operations += std::string(at > 0 ? ", " : "") + "`" + std::string(name(static_cast<Op::Kind>(at))) +
                  "` with the fields of " + record_link("GraphBatchOperation::" + variant);
  }
  return {
      {"EmbeddingsRequest",
       "An object: `input` (one text, or a list of texts, possibly empty), then the optional `dimensions` (u32), "
       "`normalize` (bool), `input_type` (`" +
           std::string(wire::name(wire::InputType::query)) + "` or `" +
           std::string(wire::name(wire::InputType::document)) +
           "`) and `instruction` (string), none of which has a default; or an array of one to five of these "
           "values in that order. Unknown members are skipped. Such as `" +
           written(embed) + "`."},
      {"EntryItem", "One live KV entry, the record " + record_link("ScanItem") + " in a scan page and " +
                        record_link("SampleItem") +
                        " in a sample (the same four fields; reader messages name the one read): `key` and `value` as "
                        "`Bytes`, the `version` and `timestamp` of the commit that wrote the value."},
      {"ErrorStatus",
       "The error status every failure leaves the system in (see [Error codes](#error-codes)): `class`, `code`, "
       "`retryable` (derived from `retry_policy`, never read), `retry_policy`, `commit_outcome`, `message`, "
       "`suggested_fix`, `docs_url`, `reference_id`, and `trace_id`, `details` (a list of `{key, value}` texts) "
       "and `hints` (a list of texts) when there are any. Such as `" +
           written(status) + "`."},
      {"GraphBatchOperation",
       "An object tagged by its member `type`, one of " + operations +
           "; or an array of the tag (or its position 0 to 3) followed by that variant's fields in order."},
      {"ModelInfo",
       "One model of the built-in catalogue, ten members in this order: `name`, `task` (one of " + tasks +
           "), `architecture`, `default_quant`, `embedding_dim` (0 for a model that does not "
           "embed), `is_local`, `runnable`, `local_path` (null when the file is not on disk), `size_bytes`, "
           "`hf_repo`. The [inference_models_list](#inference_models_list) example shows the catalogue's models."},
      {"RankRuntimeOutcome", "One ranked item, tagged by its member `status`: `ok` with the fields of " +
                                 record_link("RankRuntimeOutcome::Ok") + ", or `error` with those of " +
                                 record_link("RankRuntimeOutcome::Error") + ". Such as `" +
                                 written(inference::runtime::RankRuntimeOutcome::ok(0, 0.5F)) + "` or `" +
                                 written(inference::runtime::RankRuntimeOutcome::error(
                                     1, inference_codes::kInvalidRequest, "empty document")) +
                                 "`."},
      {"ResponseFormat", "The answer format asked for, an object tagged by its member `type`, one of " +
                             quoted_list(wire::kResponseFormatNames) + "; `json_schema` also takes `json_schema`, a " +
                             record_link("JsonSchemaSpec") + ", and the others ignore any other member. Such as `" +
                             written(wire::ResponseFormat::json_object()) + "` or `" + written(format) + "`."},
      {"Tool",
       "A function offered to the model, an object tagged by its member `type`, whose one variant `function` "
       "carries `function`, a " +
           record_link("FunctionDef") + ". Such as `" + written(tool) + "`."},
      {"ToolCall",
       "A call the model asks for, an object tagged by its member `type`, whose one variant `function` carries "
       "`id` (string) and `function`, a " +
           record_link("ToolCallFunction") + " (`arguments` is JSON kept as text). Such as `" + written(call) + "`."},
      {"ToolChoice", "How the model is to use the tools, told apart by shape: a mode name, one of " +
                         quoted_list(wire::kToolChoiceModeNames) +
                         ", or an object tagged `function` whose `function` is a " + record_link("ToolChoiceFunction") +
                         ", such as `" + written(wire::ToolChoice::function("lookup")) + "`."},
  };
}

// Field types whose kind reads and writes them by its own rule rather than
// as a record: what each stands for, with its names or forms as the code
// writes them. In name order, the order the page lists them in.
std::vector<std::pair<std::string, std::string>> custom_types() {
  namespace admin = types::admin;
  namespace gi = types::graph_input;
  namespace vi = types::vector_input;
  std::string scalars;
  for (uint64_t seed = 0; seed < 4; ++seed) {
    std::string text;
    json::JsonWriter writer(text);
    vi::VectorScalarKind::write(writer, vi::VectorScalarKind::sample(seed));
    scalars += (seed > 0 ? ", `" : "`") + text + "`";
  }
  const auto instant = core::format_rfc3339(core::DateTime{2026, 12, 19, 21, 45, 0, 0, 0});
  std::vector<std::pair<std::string, std::string>> types{
      {"AdminControlStatus", enumeration_words<admin::AdminControlStatus>(4)},
      {"AdminHealthStatus", enumeration_words<admin::AdminHealthStatus>(3)},
      {"AdminMemoryBudgetSource", enumeration_words<admin::AdminMemoryBudgetSource>(3)},
      {"AdminOpenTarget", enumeration_words<admin::AdminOpenTarget>(2)},
      {"BranchName",
       "A hub branch name as text: 1 to 255 bytes of `/`-separated segments, each following the rule of a "
       "[DatasetName](#type-DatasetName)."},
      {"DatasetName",
       "A hub dataset name as text: 1 to 64 bytes of `a`-`z`, `0`-`9` and `-`, no `-` at either end and no `--`."},
      {"DateTime", "An instant as RFC 3339 text with its offset, such as `" + (instant ? *instant : std::string()) +
                       "`."},
      {"GraphBindingPrimitive", enumeration_words<gi::GraphBindingPrimitive>(5)},
      {"GraphDeletePolicy", enumeration_words<gi::GraphDeletePolicy>(3)},
      {"GraphDirection", enumeration_words<gi::GraphDirection>(3)},
      {"ErrorCode",
       "The hub's error code as text, `MORVEX-API-<CATEGORY>-<NAME>`; a code this build does not know is kept as "
       "received."},
      {"Hash", "A content address as text: `blake3:` and 64 lower-case hex digits."},
      {"NodeMap", "An object keyed by node id, in the ids' byte order, each member the value for that node."},
      {"ObjectPath",
       "An object's path inside a dataset, as relative text: no leading `/`, no `..` or empty segment, no backslash "
       "or NUL byte."},
      {"PageInfo",
       "The members of a page, standing in the paged result's own object: `has_more` (bool) and `cursor` (where "
       "the next page starts, or null)."},
      {"SessionAccess", enumeration_words<ipc::SessionAccess>(2)},
      {"VectorDistanceMetric", enumeration_words<vi::VectorDistanceMetric>(3)},
      {"VectorFilterOp", enumeration_words<vi::VectorFilterOp>(1)},
      {"VectorScalar", "A metadata value tagged with its kind: " + scalars + "."},
  };
  for (auto& entry : inference_and_hand_read_types()) types.push_back(std::move(entry));
  std::sort(types.begin(), types.end());
  return types;
}

class PageWriter {
 public:
  explicit PageWriter(const std::vector<ExampleLine>& lines) : records_(records_by_name()), types_(custom_types()) {
    for (const auto& [name, entry] : records_) {
      if (!name.starts_with(kCommandPrefix)) linked_.emplace(shown_name(name), name);
    }
    for (const ExampleLine& line : lines) {
      if (!line.heading) examples_[line.step.tag()].push_back(&line.step);
    }
  }

  std::string page() {
    preface();
    index();
    for (const std::string_view tag : command::command_tags()) command_entry(tag);
    settings_section();
    record_section();
    type_section();
    error_group_section();
    error_section();
    return std::move(out_);
  }

 private:
  void preface() {
    out_ +=
        "# Command reference\n\n"
        "<!-- Generated by `morvex_command_reference` from the command table, the record descriptions, the error "
        "registry and docs/command_examples.jsonl; do not edit. Regenerate with `make commands-doc`. -->\n\n"
        "Every command is one JSON object sent to `Handle.execute`, its tag under `type` and its fields beside it "
        "(`{\"type\": \"kv_get\", \"key\": \"a2V5\"}`), or the same as an array that starts with the tag and gives the "
        "fields in the order listed below (`[\"kv_get\", null, null, \"a2V5\"]`). Unknown, repeated and missing "
        "fields are refused before the command runs: the Python handle raises `ValueError` with \"invalid command: "
        "...\" (over IPC the code `invalid_argument.executor.wire_request`). A command that runs answers "
        "`{\"type\": <result kind>, \"data\": ...}`; one that fails raises `MorvexNativeError`, whose argument is "
        "the error status as JSON (`code`, `retryable`, `message`, ...; see [Error codes](#error-codes)). The Python "
        "module itself is described in [python.md](python.md).\n\n"
        "Field types: `Bytes` is base64 text (standard alphabet, `=` padding) or an array of byte values 0 to 255, "
        "written back as base64; `JSON object` is an object and no other JSON value; `u64`, `u32`, `u8` are unsigned integers, `i64` a signed one, `f32`/`f64` "
        "numbers; \"optional\" fields may be left out or given as `null`; a `branch` or `space` left out means the "
        "session's default (see `Handle.set_scope`). A type named like a record is listed under "
        "[Records](#records), one with a form of its own under [Types](#types).\n\n"
        "Versions and times: every write answers a commit receipt, `commit`. Its `version` counts the database's "
        "commits (each commit, on whatever branch, takes the next one, so a branch's own versions have gaps); its "
        "`timestamp` is the commit timestamp, which only grows and equals the version in a database that has only "
        "run commands (a database cloned from a hub keeps its source's event times as commit timestamps, far "
        "larger); its `committed_at` is the wall clock of the commit in microseconds since the Unix epoch. A "
        "read's `as_of` takes a commit version, `as_of_time` and the event times take wall-clock microseconds, "
        "and `branch_fork_at_timestamp` and `branch_diff`'s `at_timestamp` take a commit timestamp; each entry "
        "below says what its fields take.\n\n"
        "Every example is whole in itself: it runs in a new in-memory database (`Handle.open_cache()`) with a new "
        "working directory, where the requests it is given run first and then its own request, whose answer is "
        "printed. So an example can be run on its own, in any order: open a new database, send the given "
        "requests, then the request. The test `command_reference_fresh` runs every example again that way, in "
        "page order, and fails when an answer is not the one printed. What changes from run to run is compared "
        "by its kind only:";
    const auto masked = masked_member_paths();
    for (size_t at = 0; at < masked.size(); ++at) out_ += (at > 0 ? ", `" : " `") + std::string(masked[at]) + "`";
    out_ +=
        ".\n\n"
        "The hub and inference examples talk to the loopback fakes of the test suite, which the generator starts "
        "for its run: a hub (`tests/python/fake_hub.py` serving the two-branch dataset `trips` that "
        "`build/tests/make_hub_bundle` writes) and a cloud provider (`tests/python/fake_inference_provider.py`, "
        "answering as OpenAI, Anthropic and Google). `MORVEX_HUB_URL`, the providers' base URLs and made-up keys "
        "point at them (see [Environment and configuration files](#environment-and-configuration-files)); their "
        "origins are printed as `http://127.0.0.1:<hub port>` and `http://127.0.0.1:<provider port>`, and the "
        "generator's own directory, which `HOME`, `XDG_CONFIG_HOME` and `MORVEX_MODELS_DIR` point into, as "
        "`<temporary directory>`. To run "
        "these examples yourself, start the same fakes and export what they need (the generator runs the "
        "examples with these exports and no other hub or provider variable, so none is missing):\n\n"
        "```sh\n"
        "build/tests/make_hub_bundle /tmp/bundle\n"
        "/usr/bin/python3 tests/python/fake_hub.py /tmp/bundle      # prints the hub's URL; serves until stdin closes\n"
        "/usr/bin/python3 tests/python/fake_inference_provider.py   # prints the provider's URL\n" +
        recipe_export_lines() +
        "```\n\n"
        "There is no public hub: the built-in hub URL names no running server, so cloning needs a hub of your own. "
        "No model runs on this machine: the inference commands reach cloud providers only.\n\n";
  }

  void index() {
    out_ += "## Commands\n\n| command | class | purpose |\n|---|---|---|\n";
    for (const std::string_view tag : command::command_tags()) {
      const CommandKind kind = *command::find_command_kind(tag);
      out_ += "| [`" + std::string(tag) + "`](#" + std::string(tag) + ") | " +
              (command::command_is_write(kind) ? "write" : "read") + " | " + purpose(tag) + " |\n";
    }
    out_ += "\n";
  }

  static std::string purpose(std::string_view tag) {
    auto text = command::command_purpose(tag);
    return text ? std::string(*text) : std::string();
  }

  std::string linked_type(const std::string& type) const {
    std::string_view inner = type;
    std::string prefix;
    // Lists and maps name their element last: "list of X", "map of K to X".
    while (true) {
      if (inner.starts_with("list of ")) {
        prefix += "list of ";
        inner.remove_prefix(8);
      } else if (const size_t to = inner.find(" to "); inner.starts_with("map of ") && to != std::string_view::npos) {
        prefix += std::string(inner.substr(0, to + 4));
        inner.remove_prefix(to + 4);
      } else {
        break;
      }
    }
    for (const auto& [name, words] : types_) {
      if (name == inner) return prefix + "[" + name + "](#type-" + name + ")";
    }
    auto found = linked_.find(std::string(inner));
    if (found == linked_.end()) return type;
    return prefix + record_link(inner);
  }

 public:
  // Every field type, of a command or of a record, that names neither a
  // plain value, nor a described record, nor an entry of the Types section:
  // a reader of the page could not find what it stands for.
  std::vector<std::string> undescribed_field_types() const {
    std::vector<std::string> gaps;
    for (const auto& [name, entry] : records_) {
      for (const json::FieldDoc& field : entry->fields()) {
        for (const std::string& element : element_types(field.type)) {
          if (is_plain_type(element) || linked_.contains(element) ||
              std::ranges::any_of(types_, [&](const auto& type) { return type.first == element; })) {
            continue;
          }
          gaps.push_back("field `" + field.name + "` of `" + std::string(name) + "` has the type `" + element +
                         "`, which the page does not describe");
        }
      }
    }
    return gaps;
  }

 private:
  // The types a field's type words name: the element of a list, the key and
  // the element of a map, or the type itself.
  static std::vector<std::string> element_types(std::string_view type) {
    if (type.starts_with("list of ")) return element_types(type.substr(8));
    if (const size_t to = type.find(" to "); type.starts_with("map of ") && to != std::string_view::npos) {
      auto types = element_types(type.substr(7, to - 7));
      for (std::string& element : element_types(type.substr(to + 4))) types.push_back(std::move(element));
      return types;
    }
    return {std::string(type)};
  }

  // The words the preface explains: numbers, text, bytes, any JSON value,
  // and an enumeration spelled out as "one of ...".
  static bool is_plain_type(std::string_view type) {
    constexpr std::string_view kPlain[] = {"string", "bool", "Bytes", "any JSON value", "JSON object", "u8", "u16",
                                           "u32",    "u64",  "i32",   "i64",            "f32",         "f64"};
    return type.starts_with("one of ") || std::ranges::find(kPlain, type) != std::end(kPlain);
  }

  static std::string presence_words(const json::FieldDoc& field) {
    switch (field.presence) {
      case json::FieldPresence::required: return "required";
      case json::FieldPresence::optional: return "optional";
      case json::FieldPresence::defaulted: return "default `" + field.default_text + "`";
      case json::FieldPresence::flattened: return "its members stand in this object";
    }
    return {};
  }

  void fields_table(const std::vector<json::FieldDoc>& fields) {
    out_ += "| # | field | type | given |\n|---|---|---|---|\n";
    for (size_t at = 0; at < fields.size(); ++at) {
      const json::FieldDoc& field = fields[at];
      out_ += "| " + std::to_string(at) + " | `" + field.name + "` | " + escape_cell(linked_type(field.type)) +
              " | " + presence_words(field) + " |\n";
    }
    out_ += "\n";
  }

  static std::string escape_cell(std::string text) {
    std::string escaped;
    for (const char c : text) {
      if (c == '|') escaped += '\\';
      escaped += c;
    }
    return escaped;
  }

  // Members holding what the caller stored (metadata, a payload,
  // properties): their members are the example's own, no part of the shape.
  static bool holds_callers_json(std::string_view member) {
    return member == "metadata" || member == "payload" || member == "properties";
  }

  // The shape of a value seen in an answer, for results whose record has no
  // description: object members with the kind of their values.
  static std::string shape(const JsonContent& value, int depth) {
    switch (value.kind) {
      case JsonContent::Kind::null: return "null";
      case JsonContent::Kind::boolean: return "bool";
      case JsonContent::Kind::unsigned_integer: return "u64";
      case JsonContent::Kind::signed_integer: return "i64";
      case JsonContent::Kind::floating: return "number";
      case JsonContent::Kind::string: return "string";
      case JsonContent::Kind::sequence:
        return value.items.empty() ? std::string("list") : "list of " + shape(value.items.front(), depth);
      case JsonContent::Kind::map: {
        if (depth >= 2 || value.entries.empty()) return "object";
        std::string words = "{";
        for (size_t i = 0; i < value.entries.size(); ++i) {
          if (i > 0) words += ", ";
          const JsonContent& member = value.entries[i].value;
          const bool stored = holds_callers_json(value.entries[i].key) && member.kind == JsonContent::Kind::map;
          words += "`" + value.entries[i].key + "`: " + (stored ? std::string("object") : shape(member, depth + 1));
        }
        return words + "}";
      }
    }
    return {};
  }

  void command_entry(std::string_view tag) {
    const CommandKind kind = *command::find_command_kind(tag);
    out_ += "### " + std::string(tag) + "\n\n";
    const std::string purpose_text = purpose(tag);
    if (!purpose_text.empty()) out_ += purpose_text + "\n\n";
    if (const auto note = command_note(tag)) out_ += std::string(*note) + "\n\n";
    out_ += std::string("A ") + (command::command_is_write(kind) ? "write" : "read") + "; record `" +
            command::command_record_name(kind) + "`.\n\n";
    auto body = records_.find(std::string(kCommandPrefix) + command::command_record_name(kind));
    if (command::has_no_fields(kind)) {
      out_ += "Fields: none.\n\n";
    } else if (body == records_.end()) {
      out_ += unread_body_words(tag);
    } else {
      out_ += "Fields:\n\n";
      const auto fields = body->second->fields();
      fields_table(fields);
      field_notes(tag, fields);
    }
    const auto steps = examples_.find(std::string(tag));
    result_part(kind, steps == examples_.end() ? nullptr : &steps->second);
    errors_part(kind);
    if (steps == examples_.end()) return;
    for (size_t at = 0; at < steps->second.size(); ++at) example_part(*steps->second[at], at);
  }

  // What the fields the page has more to say about hold.
  void field_notes(std::string_view tag, const std::vector<json::FieldDoc>& fields) {
    std::string notes;
    for (const json::FieldDoc& field : fields) {
      if (const auto note = field_note(tag, field.name)) {
        notes += "- `" + field.name + "`: " + std::string(*note) + "\n";
      }
    }
    if (!notes.empty()) out_ += notes + "\n";
  }

  // A command whose body no description declares: either this build has no
  // reader for it yet, or its reader is written by hand.
  static std::string unread_body_words(std::string_view tag) {
    auto probe = command::Command::deserialize("{\"type\":\"" + std::string(tag) + "\"}");
    if (!probe && probe.error().kind() == command::CommandReadErrorKind::command_not_built) {
      return "Fields: this build does not read this command yet; it answers "
             "`unsupported.executor.command_not_built`.\n\n";
    }
    return "Fields: read by a hand-written reader that no record description declares yet; see the example.\n\n";
  }

  // The result kind comes from the dispatch's outcome table; the shape of
  // its `data` from the record description, or else from an answer seen.
  void result_part(CommandKind kind, const std::vector<const ExampleStep*>* steps) {
    const std::string result = std::string(output::output_tag(executor::command_result_kind(kind)));
    out_ += "Result: `" + result + "`";
    auto described = records_.find(std::string(kOutputPrefix) + camel(result));
    if (described != records_.end()) {
      out_ += "; `data` is [" + camel(result) + "](#record-" + camel(result) + ").\n\n";
      return;
    }
    const ExampleStep* answered = nullptr;
    if (steps != nullptr) {
      for (const ExampleStep* step : *steps) {
        if (step->answer) {
          answered = step;
          break;
        }
      }
    }
    if (answered == nullptr) {
      out_ += "; no example here answers, so the shape of its `data` is not shown.\n\n";
      return;
    }
    const JsonContent* data = find_member(*answered->answer, "data");
    out_ += "; `data`: " + escape_cell(data == nullptr ? std::string("none") : shape(*data, 0)) + ".\n\n";
  }

  void errors_part(CommandKind kind) {
    out_ += "Errors:";
    const auto own = executor::command_own_error_codes(kind);
    for (size_t i = 0; i < own.size(); ++i) out_ += (i > 0 ? ", `" : " `") + std::string(own[i]) + "`";
    const auto groups = executor::command_error_groups(kind);
    if (!groups.empty()) {
      out_ += own.empty() ? " those of the group" : "; those of the group";
      out_ += groups.size() > 1 ? "s " : " ";
      for (size_t i = 0; i < groups.size(); ++i) {
        const std::string name(executor::error_group_name(groups[i]));
        out_ += (i > 0 ? ", [" : "[") + name + "](#errors-" + name + ")";
      }
    }
    if (own.empty() && groups.empty()) out_ += " none";
    if (command::command_is_write(kind)) out_ += "; in a read-only session `access_denied.executor.read_only_session`";
    out_ += ".\n\n";
  }

  // The references to given answers a request holds, in text order.
  static void collect_references(const JsonContent& value, std::vector<std::string>& found) {
    if (value.kind == JsonContent::Kind::string && is_answer_reference(value.text)) found.push_back(value.text);
    for (const JsonContent& item : value.items) collect_references(item, found);
    for (const json::JsonEntry& entry : value.entries) collect_references(entry.value, found);
  }

  // An example with what runs before it, in a new database of its own.
  void example_part(const ExampleStep& step, size_t number) {
    out_ += number == 0 ? "Example" : "Example " + std::to_string(number + 1);
    out_ += step.note ? ": " + *step.note + "\n\n" : std::string(":\n\n");
    if (!step.given.empty()) {
      out_ += "Given, in a new database:\n\n```json\n";
      for (const JsonContent& request : step.given) out_ += compact_text(request) + "\n";
      out_ += "```\n\nthe request\n\n";
    } else {
      out_ += "In a new database, the request\n\n";
    }
    out_ += "```json\n" + compact_text(step.request) + "\n```\n\n";
    std::vector<std::string> references;
    collect_references(step.request, references);
    for (size_t at = 0; at < references.size(); ++at) {
      const std::string& reference = references[at];
      const size_t dot = reference.find('.');
      out_ += std::string(at == 0 ? "where " : "and ") + "`\"" + reference + "\"` stands for `" +
              reference.substr(dot + 1) + "` of the answer to given request " + reference.substr(1, dot - 1) +
              (at + 1 == references.size() ? " (put in what your run answered);\n\n" : "\n");
    }
    if (step.answer) {
      out_ += "answers\n\n```json\n" + compact_text(*step.answer) + "\n```\n\n";
    } else if (step.error) {
      out_ += "fails with\n\n```json\n" + compact_text(*step.error) + "\n```\n\n";
    }
  }

  void settings_section() {
    out_ +=
        "## Environment and configuration files\n\n"
        "Besides its commands, the system reads these environment variables and files, and nothing else of its "
        "surroundings; an unset variable leaves the default.\n\n"
        "| variable | default | what it sets |\n|---|---|---|\n";
    for (const EnvironmentSetting& setting : environment_settings()) {
      out_ += "| `" + setting.name + "` | " + escape_cell(setting.default_text) + " | " + escape_cell(setting.meaning) +
              " |\n";
    }
    out_ += "\nConfiguration files, TOML:\n\n| file | keys | what it sets |\n|---|---|---|\n";
    for (const ConfigFileSetting& file : configuration_files()) {
      out_ += "| " + escape_cell(file.path) + " | " + escape_cell(file.keys) + " | " + escape_cell(file.meaning) +
              " |\n";
    }
    out_ +=
        "\nThe hub URL comes from the first of: the command's `hub_url`, `MORVEX_HUB_URL`, the project file, the "
        "global file, the built-in default.\n\n"
        "### Texts that name a `morvex` tool\n\n"
        "Some messages and suggested fixes name a `morvex` command-line tool, `pip install morvexdb` or a "
        "documentation site. None of these exists here: this system is the Python module `_morvexdb` (built with "
        "`make example`, see [python.md](python.md)) and this page. What each named step is here:\n\n"
        "| the text says | here |\n|---|---|\n";
    for (const auto& [said, here] : tool_equivalents()) {
      out_ += "| " + escape_cell(std::string(said)) + " | " + escape_cell(std::string(here)) + " |\n";
    }
    out_ += "\n";
  }

  void record_section() {
    out_ +=
        "## Records\n\n"
        "The records command fields and results are made of, as their descriptions in the code declare them "
        "(results whose `data` is one record are listed here too).\n\n";
    for (const auto& [name, entry] : records_) {
      if (name.starts_with(kCommandPrefix)) continue;
      const std::string shown = shown_name(name);
      // Two records may share a short name; the first in name order gets the anchor.
      if (linked_.at(shown) != name) continue;
      out_ += "<a id=\"" + record_anchor(shown) + "\"></a>\n### " + shown + "\n\n";
      if (const auto note = record_note(shown)) out_ += std::string(*note) + "\n\n";
      auto fields = entry->fields();
      if (fields.empty()) {
        out_ += "No fields.\n\n";
      } else {
        fields_table(fields);
      }
    }
  }

  void type_section() {
    out_ += "## Types\n\nField types with a form of their own, neither a record nor a plain value.\n\n";
    for (const auto& [name, words] : types_) {
      out_ += "<a id=\"type-" + name + "\"></a>\n### " + name + "\n\n" + words + "\n\n";
    }
  }

  void error_group_section() {
    out_ +=
        "## Error groups\n\n"
        "The codes many commands share, by the sort of command that meets them; each command's entry names its "
        "groups beside its own codes. A refusal before a command runs belongs to no command: a command text that "
        "does not read (`ValueError` \"invalid command: ...\"), an integer outside the 64-bit range "
        "(`invalid_argument.executor.json_number`), a string standing for more bytes than one row can hold "
        "(`invalid_argument.executor.json_string_too_large`), and over IPC the transport codes of "
        "[Error codes](#error-codes).\n\n";
    for (size_t at = 0; at < executor::kErrorGroupCount; ++at) {
      const auto group = static_cast<executor::ErrorGroup>(at);
      const std::string name(executor::error_group_name(group));
      out_ += "<a id=\"errors-" + name + "\"></a>\n### " + name + "\n\n" +
              std::string(executor::error_group_purpose(group)) + "\n\n";
      const auto codes = executor::error_group_codes(group);
      for (size_t i = 0; i < codes.size(); ++i) out_ += (i > 0 ? ", `" : "`") + std::string(codes[i]) + "`";
      out_ += "\n\n";
    }
  }

  // Every registered code once: the engine's catalogue, then the executor's
  // tables and the inference table.
  static std::vector<error::PublicErrorCodeEntry> registered_codes() {
    std::vector<error::PublicErrorCodeEntry> entries;
    std::set<std::string_view> seen;
    auto add = [&](const error::PublicErrorCodeEntry& entry) {
      if (seen.insert(entry.code).second) entries.push_back(entry);
    };
    for (const auto& registered : engine::diagnostics::registered_error_codes()) {
      add(engine::diagnostics::registry_entry(registered.profile, registered.code));
    }
    for (const auto& entry : error::executor_error_codes()) add(entry);
    for (const auto& entry : error::interim_executor_error_codes()) add(entry);
    for (const auto& entry : error::inference_error_codes()) add(entry);
    return entries;
  }

  // The codes that carry one classification: all of them when a few, else
  // how many and the first.
  static std::string codes_with(const std::vector<error::PublicErrorCodeEntry>& entries, auto&& carries) {
    constexpr size_t kListedAtMost = 4;
    std::vector<std::string_view> codes;
    for (const auto& entry : entries) {
      if (carries(entry)) codes.push_back(entry.code);
    }
    if (codes.empty()) return "none in this build";
    if (codes.size() > kListedAtMost) return std::to_string(codes.size()) + ", such as `" + std::string(codes[0]) + "`";
    std::string text;
    for (size_t at = 0; at < codes.size(); ++at) text += (at > 0 ? ", `" : "`") + std::string(codes[at]) + "`";
    return text;
  }

  void status_meanings(const std::vector<error::PublicErrorCodeEntry>& entries) {
    namespace diagnostics = engine::diagnostics;
    out_ +=
        "What a status's two classifications ask of the caller (each code's are fixed by the registry; "
        "`retryable` is true for `after_state_change`, `same_request` and `idempotent_only`):\n\n"
        "| `retry_policy` | what it asks | codes |\n|---|---|---|\n";
    for (size_t at = 0; at < diagnostics::kRetryPolicyCount; ++at) {
      const auto policy = static_cast<diagnostics::RetryPolicy>(at);
      out_ += "| `" + std::string(diagnostics::name(policy)) + "` | " +
              escape_cell(std::string(retry_policy_meaning(policy))) + " | " +
              codes_with(entries, [&](const auto& entry) { return entry.retry_policy == policy; }) + " |\n";
    }
    out_ += "\n| `commit_outcome` | what it means | codes |\n|---|---|---|\n";
    for (size_t at = 0; at < diagnostics::kCommitOutcomeStatusCount; ++at) {
      const auto outcome = static_cast<diagnostics::CommitOutcomeStatus>(at);
      out_ += "| `" + std::string(diagnostics::name(outcome)) + "` | " +
              escape_cell(std::string(commit_outcome_meaning(outcome))) + " | " +
              codes_with(entries, [&](const auto& entry) { return entry.commit_outcome == outcome; }) + " |\n";
    }
    out_ += "\n";
  }

  void error_section() {
    const std::vector<error::PublicErrorCodeEntry> entries = registered_codes();
    out_ +=
        "## Error codes\n\n"
        "Every code a command can fail with, from the error registry: the engine's catalogue, the executor's "
        "table and the inference table. `retry` is the code's retry policy.\n\n";
    status_meanings(entries);
    out_ += "| code | retry | meaning |\n|---|---|---|\n";
    for (const auto& entry : entries) {
      out_ += "| `" + std::string(entry.code) + "` | " + std::string(engine::diagnostics::name(entry.retry_policy)) +
              " | " + escape_cell(std::string(entry.title)) + " |\n";
    }
    out_ += "\n";
  }

  std::map<std::string, const json::DescribedRecordEntry*> records_;
  std::map<std::string, std::string> linked_;  // short name -> registered name
  std::vector<std::pair<std::string, std::string>> types_;
  std::map<std::string, std::vector<const ExampleStep*>> examples_;
  std::string out_;
};

}  // namespace

std::string build_command_reference(const std::vector<ExampleLine>& lines) { return PageWriter(lines).page(); }

std::vector<std::string> reference_gaps(const std::vector<ExampleLine>& lines) {
  std::vector<std::string> gaps = PageWriter(lines).undescribed_field_types();
  std::set<std::string> shown;
  for (const ExampleLine& line : lines) {
    if (!line.heading) shown.insert(line.step.tag());
  }
  for (const std::string_view tag : command::command_tags()) {
    if (!command::command_purpose(tag)) gaps.push_back("command `" + std::string(tag) + "` has no purpose line");
    if (!shown.contains(std::string(tag))) gaps.push_back("command `" + std::string(tag) + "` has no example");
  }
  for (const std::string_view tag : noted_commands()) {
    if (!command::find_command_kind(tag)) {
      gaps.push_back("a note names the command `" + std::string(tag) + "`, which does not exist");
    }
  }
  // Field names per command, from the commands' record descriptions.
  const auto records = records_by_name();
  for (const std::string_view name : noted_records()) {
    if (std::ranges::none_of(records, [&](const auto& entry) { return shown_name(entry.first) == name; })) {
      gaps.push_back("a note names the record `" + std::string(name) + "`, which does not exist");
    }
  }
  std::map<std::string, std::set<std::string>> fields_of;
  for (const std::string_view tag : command::command_tags()) {
    const auto kind = *command::find_command_kind(tag);
    auto found = records.find(std::string(kCommandPrefix) + command::command_record_name(kind));
    if (found == records.end()) continue;
    for (const json::FieldDoc& field : found->second->fields()) fields_of[std::string(tag)].insert(field.name);
  }
  for (const auto& [tag, field] : noted_fields()) {
    const bool exists = tag == "*" ? std::ranges::any_of(fields_of, [&](const auto& entry) {
      return entry.second.contains(std::string(field));
    })
                                   : fields_of[std::string(tag)].contains(std::string(field));
    if (!exists) {
      gaps.push_back("a note names the field `" + std::string(field) + "` of `" + std::string(tag) +
                     "`, which no such command has");
    }
  }
  return gaps;
}

}  // namespace morvex::executor::reference
