// A dataset's schema as a card carries it, per data model: KV namespaces,
// JSON document fields, vector collections and event streams. Nothing in the
// system interprets it; it is read and handed on as the JSON value its
// writers make (sections present only, keys in byte order).
#pragma once

#include <array>
#include <map>

#include "core/json/record_members.h"

namespace morvex::hub::protocol {

enum class VectorMetric : uint8_t { cosine, l2, dot };

inline constexpr std::array<std::string_view, 3> kVectorMetricNames = {"cosine", "l2", "dot"};

struct KvNamespace {
  std::string prefix;
  std::string value_type;
  uint64_t entry_count = 0;

  MORVEX_RECORD_MEMBERS(KvNamespace);
};

struct KvSchema {
  std::vector<KvNamespace> namespaces;

  MORVEX_RECORD_MEMBERS(KvSchema);
};

struct JsonSchema {
  std::map<std::string, std::string> fields;  // a repeated key keeps its last text

  MORVEX_RECORD_MEMBERS(JsonSchema);
};

struct VectorCollection {
  std::string name;
  uint32_t dimension = 0;
  uint64_t count = 0;
  VectorMetric metric = VectorMetric::cosine;

  MORVEX_RECORD_MEMBERS(VectorCollection);
};

struct VectorsSchema {
  std::vector<VectorCollection> collections;

  MORVEX_RECORD_MEMBERS(VectorsSchema);
};

struct EventStream {
  std::string name;
  core::json::JsonContent event_shape;  // any JSON value, null included; keys in byte order

  MORVEX_RECORD_MEMBERS(EventStream);
};

struct EventsSchema {
  std::vector<EventStream> streams;

  MORVEX_RECORD_MEMBERS(EventsSchema);
};

struct DatasetSchema {
  std::optional<KvSchema> kv;
  std::optional<JsonSchema> json;
  std::optional<VectorsSchema> vectors;
  std::optional<EventsSchema> events;

  MORVEX_RECORD_MEMBERS(DatasetSchema);
};

}  // namespace morvex::hub::protocol
