#include "executor/output/kv_payload_readers.h"

#include <array>

#include "executor/output/payload_reading.h"

namespace morvex::executor::output {

namespace json = core::json;

namespace {

// A put's write result carries its receipt; a delete that found nothing has none.
constexpr std::array<json::FieldSpec, 3> kKvWriteResultKeys{{{"key", true}, {"effect", true}, {"commit", true}}};
constexpr std::array<json::FieldSpec, 3> kKvDeleteResultKeys{{{"key", true}, {"effect", true}, {"commit", false}}};
// The page keys are not declared: they are passed over here and read by PageInfo.
constexpr std::array<json::FieldSpec, 1> kKvItemListKeys{{{"items", true}}};
constexpr std::array<json::FieldSpec, 2> kKvSampleKeys{{{"total_count", true}, {"items", true}}};

template <class Result_>
Result<Result_, json::JsonReadError> read_kv_keyed_write(const json::JsonContent& payload, json::ContentSource source,
                                                       std::string_view variant,
                                                       std::span<const json::FieldSpec> keys) {
  Result_ result;
  MORVEX_TRY(read_payload_keys(
      payload, variant, keys, [&](size_t key, const json::JsonContent* value) -> Result<void, json::JsonReadError> {
        switch (key) {
          case 0: {
            MORVEX_ASSIGN_OR_RETURN(result.key, types::common::Bytes::deserialize(*value));
            return {};
          }
          case 1: {
            MORVEX_ASSIGN_OR_RETURN(result.effect, types::common::MutationEffect::deserialize(*value, source));
            return {};
          }
          default: {
            if constexpr (std::same_as<decltype(result.commit), CommitReceipt>) {
              MORVEX_ASSIGN_OR_RETURN(result.commit, CommitReceipt::deserialize(*value, source));
            } else {
              MORVEX_ASSIGN_OR_RETURN(result.commit, types::common::read_optional_receipt(value, source));
            }
            return {};
          }
        }
      }));
  return result;
}

}  // namespace

Result<KeysPage, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                          json::ContentSource source, std::type_identity<KeysPage>) {
  KeysPage page;
  MORVEX_TRY(read_payload_keys(payload, "KeysPage", kKvItemListKeys,
                               [&](size_t, const json::JsonContent* value) -> Result<void, json::JsonReadError> {
                                 MORVEX_ASSIGN_OR_RETURN(page.items, types::common::read_bytes_list(*value));
                                 return {};
                               }));
  MORVEX_ASSIGN_OR_RETURN(page.page, PageInfo<Bytes>::deserialize(payload, source));
  return page;
}

Result<WriteResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                             json::ContentSource source,
                                                             std::type_identity<WriteResult>) {
  return read_kv_keyed_write<WriteResult>(payload, source, "WriteResult", kKvWriteResultKeys);
}

Result<DeleteResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                              json::ContentSource source,
                                                              std::type_identity<DeleteResult>) {
  return read_kv_keyed_write<DeleteResult>(payload, source, "DeleteResult", kKvDeleteResultKeys);
}

Result<KvScanResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                              json::ContentSource source,
                                                              std::type_identity<KvScanResult>) {
  KvScanResult page;
  MORVEX_TRY(read_payload_keys(
      payload, "KvScanResult", kKvItemListKeys,
      [&](size_t, const json::JsonContent* value) -> Result<void, json::JsonReadError> {
        MORVEX_ASSIGN_OR_RETURN(page.items, read_record_list<types::kv_branch::ScanItem>(*value, source));
        return {};
      }));
  MORVEX_ASSIGN_OR_RETURN(page.page, PageInfo<Bytes>::deserialize(payload, source));
  return page;
}

Result<SampleResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                              json::ContentSource source,
                                                              std::type_identity<SampleResult>) {
  SampleResult sample;
  MORVEX_TRY(read_payload_keys(
      payload, "SampleResult", kKvSampleKeys,
      [&](size_t key, const json::JsonContent* value) -> Result<void, json::JsonReadError> {
        if (key == 0) {
          MORVEX_ASSIGN_OR_RETURN(sample.total_count, json::read_u64(*value));
        } else {
          MORVEX_ASSIGN_OR_RETURN(sample.items, read_record_list<types::kv_branch::SampleItem>(*value, source));
        }
        return {};
      }));
  MORVEX_ASSIGN_OR_RETURN(sample.page, PageInfo<Bytes>::deserialize(payload, source));
  return sample;
}

}  // namespace morvex::executor::output
