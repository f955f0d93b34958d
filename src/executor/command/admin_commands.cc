#include "executor/command/admin_commands.h"

#include <array>

#include "core/json/record_codec.h"

namespace morvex::executor::command {

namespace json = core::json;

namespace admin_commands {

constexpr std::array<std::string_view, 3> kBranchScopedTags{"info", "health", "metrics"};
constexpr std::array<std::string_view, 3> kBranchScopedNames{"variant Command::Info", "variant Command::Health",
                                                             "variant Command::Metrics"};

template <int Tag>
constexpr auto kBranchScoped = json::as_met_body(json::describe<BranchScoped<Tag>>(
    kBranchScopedNames[Tag], json::field("branch", &BranchScoped<Tag>::branch, json::optional_member)));

}  // namespace admin_commands

template <int Tag>
void BranchScoped<Tag>::serialize(json::JsonWriter& writer) const {
  json::write_tagged_record<admin_commands::kBranchScoped<Tag>>(writer, admin_commands::kBranchScopedTags[Tag], *this);
}

template <int Tag>
Result<BranchScoped<Tag>, json::JsonReadError> BranchScoped<Tag>::deserialize(const json::JsonContent& body) {
  return json::read_record<admin_commands::kBranchScoped<Tag>>(body, json::ContentSource::buffered);
}

template <int Tag>
std::span<const json::FieldSpec> BranchScoped<Tag>::accepted_fields() {
  return json::accepted_body_fields<admin_commands::kBranchScoped<Tag>>();
}

template struct BranchScoped<0>;
template struct BranchScoped<1>;
template struct BranchScoped<2>;

MORVEX_DESCRIBED_COMMAND_AS(Describe, "describe",
                            json::as_met_body(json::describe<R>(kName, MORVEX_OPTIONAL(branch), MORVEX_OPTIONAL(space))))
MORVEX_DESCRIBED_COMMAND_AS(ConfigureGetKey, "configure_get_key",
                            json::as_met_body(json::describe<R>(kName, MORVEX_FIELD(key))))

}  // namespace morvex::executor::command
