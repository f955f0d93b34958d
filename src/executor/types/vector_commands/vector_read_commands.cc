#include "executor/types/vector_commands/vector_read_commands.h"

#include "executor/types/vector_commands/vector_command_kinds.h"

namespace morvex::executor::types::vector_commands {

namespace cj = core::json;
namespace vb = vector_body;

namespace vector_read_commands {

using core::json::command;
using vector_body::inherited;
using vector_body::optional_member;

constexpr auto kCount = command<VectorCount>(
    "variant Command::VectorCount", MORVEX_VECTOR_SCOPE(VectorCount), cj::field("collection", &VectorCount::collection),
    optional_member<VectorCount>("as_of", &VectorCount::as_of), optional_member<VectorCount>("as_of_time", &VectorCount::as_of_time));
constexpr auto kSample = command<VectorSample>(
    "variant Command::VectorSample", MORVEX_VECTOR_SCOPE(VectorSample),
    cj::field("collection", &VectorSample::collection), optional_member<VectorSample>("count", &VectorSample::count));
constexpr auto kGet = command<VectorGet>(
    "variant Command::VectorGet", MORVEX_VECTOR_SCOPE(VectorGet), cj::field("collection", &VectorGet::collection),
    cj::field("key", &VectorGet::key), optional_member<VectorGet>("as_of", &VectorGet::as_of),
    optional_member<VectorGet>("as_of_time", &VectorGet::as_of_time));

// "vector_history" and "vector_exists" share one field list.
template <class R>
constexpr auto keyed(std::string_view variant) {
  return command<R>(variant, MORVEX_VECTOR_SCOPE(R), cj::field("collection", &R::collection),
                    cj::field("key", &R::key));
}
constexpr auto kHistory = keyed<VectorHistory>("variant Command::VectorHistory");
constexpr auto kExists = keyed<VectorExists>("variant Command::VectorExists");
constexpr auto kListKeys = command<VectorListKeys>(
    "variant Command::VectorListKeys", MORVEX_VECTOR_SCOPE(VectorListKeys),
    cj::field("collection", &VectorListKeys::collection), optional_member<VectorListKeys>("prefix", &VectorListKeys::prefix),
    optional_member<VectorListKeys>("cursor", &VectorListKeys::cursor), optional_member<VectorListKeys>("limit", &VectorListKeys::limit),
    optional_member<VectorListKeys>("as_of", &VectorListKeys::as_of),
    optional_member<VectorListKeys>("as_of_time", &VectorListKeys::as_of_time));
constexpr auto kScan = command<VectorScan>(
    "variant Command::VectorScan", MORVEX_VECTOR_SCOPE(VectorScan), cj::field("collection", &VectorScan::collection),
    optional_member<VectorScan>("start", &VectorScan::start), optional_member<VectorScan>("limit", &VectorScan::limit));

}  // namespace vector_read_commands

MORVEX_COMMAND_CODECS(VectorCount, vector_read_commands::kCount, "vector_count")
MORVEX_COMMAND_CODECS(VectorSample, vector_read_commands::kSample, "vector_sample")
MORVEX_COMMAND_CODECS(VectorGet, vector_read_commands::kGet, "vector_get")
MORVEX_COMMAND_CODECS(VectorHistory, vector_read_commands::kHistory, "vector_history")
MORVEX_COMMAND_CODECS(VectorExists, vector_read_commands::kExists, "vector_exists")
MORVEX_COMMAND_CODECS(VectorListKeys, vector_read_commands::kListKeys, "vector_list_keys")
MORVEX_COMMAND_CODECS(VectorScan, vector_read_commands::kScan, "vector_scan")

}  // namespace morvex::executor::types::vector_commands
