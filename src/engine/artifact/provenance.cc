#include "engine/artifact/provenance.h"

#include <iterator>
#include <string_view>

#include "core/json/json_messages.h"
#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::artifact {

namespace json = core::json;

namespace provenance {

constexpr std::string_view kControlPlaneLoss = engine_codes::kDataLossControlPlane;
constexpr std::string_view kDecodePrefix = "remote origin record failed to decode: ";
constexpr size_t kInitialTextCapacity = 128;

// Shape errors are found after the text is buffered; the reader stopped at the
// end of the value then, so that is the position they report.
size_t value_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == '\t'))
    --end;
  return end;
}

Result<RemoteOriginFrontierEntry, json::JsonReadError> read_entry(const json::JsonContent& value) {
  static constexpr json::FieldSpec kFields[] = {{"branch"}, {"base"}, {"local_version", false}};
  RemoteOriginFrontierEntry entry;
  MORVEX_TRY(json::read_record_fields(
      value, kFields, "RemoteOriginFrontierEntry", json::ContentSource::buffered, json::RepeatedFields::refused, 2,
      [&](size_t field, const json::JsonContent* item) -> Result<void, json::JsonReadError> {
        switch (field) {
          case 0: {
            MORVEX_ASSIGN_OR_RETURN(entry.branch, json::read_string(*item));
            return {};
          }
          case 1: {
            MORVEX_ASSIGN_OR_RETURN(entry.base, json::read_string(*item));
            return {};
          }
          default: {
            if (item == nullptr) {
              entry.local_version.reset();
              return {};
            }
            MORVEX_ASSIGN_OR_RETURN(uint64_t version, json::read_u64(*item));
            entry.local_version = version;
            return {};
          }
        }
      }));
  return entry;
}

Result<std::vector<RemoteOriginFrontierEntry>, json::JsonReadError> read_frontier(const json::JsonContent& value) {
  if (value.kind != json::JsonContent::Kind::sequence)
    return std::unexpected(json::JsonReadError(json::invalid_type_message(json::describe(value), "a sequence")));
  std::vector<RemoteOriginFrontierEntry> frontier;
  frontier.reserve(value.items.size());
  for (const auto& item : value.items) {
    MORVEX_ASSIGN_OR_RETURN(RemoteOriginFrontierEntry entry, read_entry(item));
    frontier.push_back(std::move(entry));
  }
  return frontier;
}

Result<RemoteOrigin, json::JsonReadError> read_fields(const json::JsonContent& content) {
  static constexpr json::FieldSpec kFields[] = {{"record_version"}, {"remote_url"},        {"dataset"},
                                                {"branch"},         {"manifest_hash"},     {"fetched_at_micros"},
                                                {"base_frontier"}};
  RemoteOrigin origin;
  MORVEX_TRY(json::read_record_fields(
      content, kFields, "RemoteOrigin", json::ContentSource::buffered, json::RepeatedFields::refused,
      std::size(kFields), [&](size_t field, const json::JsonContent* item) -> Result<void, json::JsonReadError> {
        switch (field) {
          case 0: {
            MORVEX_ASSIGN_OR_RETURN(origin.record_version, json::read_u32(*item));
            return {};
          }
          case 1: {
            MORVEX_ASSIGN_OR_RETURN(origin.remote_url, json::read_string(*item));
            return {};
          }
          case 2: {
            MORVEX_ASSIGN_OR_RETURN(origin.dataset, json::read_string(*item));
            return {};
          }
          case 3: {
            MORVEX_ASSIGN_OR_RETURN(origin.branch, json::read_string(*item));
            return {};
          }
          case 4: {
            MORVEX_ASSIGN_OR_RETURN(origin.manifest_hash, json::read_string(*item));
            return {};
          }
          case 5: {
            MORVEX_ASSIGN_OR_RETURN(origin.fetched_at_micros, json::read_u64(*item));
            return {};
          }
          default: {
            MORVEX_ASSIGN_OR_RETURN(origin.base_frontier, read_frontier(*item));
            return {};
          }
        }
      }));
  return origin;
}

Result<RemoteOrigin, json::JsonReadError> read_record(std::string_view text) {
  MORVEX_ASSIGN_OR_RETURN(json::JsonContent content, json::parse_content(text));
  auto origin = read_fields(content);
  if (!origin) return std::unexpected(json::JsonReadError(json::with_position(origin.error().message(), text,
                                                                              value_end(text))));
  return origin;
}

}  // namespace provenance

std::vector<uint8_t> encode_remote_origin(const RemoteOrigin& origin) {
  std::string text;
  text.reserve(provenance::kInitialTextCapacity);
  json::JsonWriter writer(text);
  writer.begin_object();
  writer.key("record_version");
  writer.unsigned_integer(origin.record_version);
  writer.key("remote_url");
  writer.string(origin.remote_url);
  writer.key("dataset");
  writer.string(origin.dataset);
  writer.key("branch");
  writer.string(origin.branch);
  writer.key("manifest_hash");
  writer.string(origin.manifest_hash);
  writer.key("fetched_at_micros");
  writer.unsigned_integer(origin.fetched_at_micros);
  writer.key("base_frontier");
  writer.begin_array();
  for (const auto& entry : origin.base_frontier) {
    writer.begin_object();
    writer.key("branch");
    writer.string(entry.branch);
    writer.key("base");
    writer.string(entry.base);
    if (entry.local_version) {
      writer.key("local_version");
      writer.unsigned_integer(*entry.local_version);
    }
    writer.end_object();
  }
  writer.end_array();
  writer.end_object();
  return std::vector<uint8_t>(text.begin(), text.end());
}

diagnostics::EngineResult<RemoteOrigin> decode_remote_origin(std::span<const uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto origin = provenance::read_record(text);
  if (!origin)
    return std::unexpected(diagnostics::EngineError::build(
        provenance::kControlPlaneLoss, std::string(provenance::kDecodePrefix) + origin.error().message()));
  if (origin->record_version != kRemoteOriginRecordVersion)
    return std::unexpected(diagnostics::EngineError::build(provenance::kControlPlaneLoss,
                                                           "remote origin record version is not supported"));
  return std::move(*origin);
}

}  // namespace morvex::engine::artifact
