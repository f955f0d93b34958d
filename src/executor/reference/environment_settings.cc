/*
 * Builds the rows of the page's two settings tables as ready markdown text. Provider rows are
 * generated in a loop, the others are pushed one by one, and the order of the pushes is the order
 * of the returned list. Where a lower layer publishes a name, default or limit, its constant is
 * spliced into the sentence as the list is built, so the text follows the code; the remaining
 * figures are literals that have to be edited along with the behaviour they describe. Nothing here
 * reads the environment: each call returns the same descriptions whatever is set.
 */
#include "executor/reference/environment_settings.h"

#include "executor/ipc/socket_location.h"
#include "hub/client/client_config.h"
#include "hub/client_transport.h"
#include "hub/hub_url_resolution.h"
#include "inference/settings/provider_kind.h"

namespace morvex::executor::reference {

namespace {

// Adds the backticks of a markdown code span and escapes nothing, so the text must hold no
// backtick of its own. It returns a string, which lets callers join it to literals with `+`.
std::string code(std::string_view text) { return "`" + std::string(text) + "`"; }

// Appends two rows per provider, the key before the base URL, six in all. The variable names and
// the default URL are dereferenced without a test, so a provider added to this list must have all
// three.
void provider_settings(std::vector<EnvironmentSetting>& settings) {
  using inference::settings::ProviderKind;
  for (const ProviderKind provider : {ProviderKind::openai, ProviderKind::anthropic, ProviderKind::google}) {
    // Copied into a string because a string_view cannot be joined with `+`. The one name serves as
    // both the configuration section and the model prefix: `openai` gives `[providers.openai]` and
    // `openai:<model>`.
    const std::string name(inference::settings::name(provider));
    settings.push_back(
        {std::string(*inference::settings::key_variable(provider)),
         "`api_key` of `[providers." + name + "]` in the global configuration file, else no key",
         "The API key sent to " + name + " with `inference_*` commands naming `" + name +
             ":<model>`; read at each command. Without a key such a command fails with `inference.missing_api_key`."});
    settings.push_back({std::string(*inference::settings::base_url_variable(provider)),
                        "`base_url` of `[providers." + name + "]` in the global configuration file, else " +
                            code(*inference::settings::default_base_url(provider)),
                        "Where " + name +
                            "'s API is reached (trailing slashes dropped), such as a proxy or a compatible "
                            "server on 127.0.0.1; read at each command."});
  }
}

}  // namespace

// Variable names are stored bare, while defaults and meanings carry their own backticks; a new row
// has to keep to that split or its markup will differ from its neighbours'.
std::vector<EnvironmentSetting> environment_settings() {
  std::vector<EnvironmentSetting> settings;
  provider_settings(settings);
  settings.push_back(
      {"MORVEX_MODELS_DIR",
       "`$HOME/.morvex/models` (`$USERPROFILE` when `HOME` is unset, else `.morvex/models` of the working directory)",
       "The directory `inference_models_local` and `inference_status` look in for model files. "
       "This build runs no model on this machine, so nothing there is ever loaded."});
  // The default cell gives the order of the fallbacks after the variable itself: project file,
  // global file, built-in URL. configuration_files() tells the same order from the files' side, so
  // a change of precedence touches both.
  settings.push_back({"MORVEX_HUB_URL", "the project file, else the global file, else " + code(hub::kDefaultHubUrl),
                      "The hub that `hub_*` commands and `hub_clone` talk to when the command gives no `hub_url`. "
                      "The built-in default names no running hub: set this (or `hub_url`, or `[hub] url` in a "
                      "configuration file) to a hub of your own."});
  // Taken from a default-constructed client configuration, so a changed default shows up here
  // unaided: a count of 30 would read `30 seconds`.
  const auto timeout = hub::client::ClientConfig{}.timeout.seconds();
  settings.push_back({hub::kHubTimeoutVariable, std::to_string(timeout) + " seconds",
                      "The time one hub request may take, from its start until its body is read: a whole number "
                      "of seconds (an optional `+` and digits); any other text keeps the default, and 0 fails "
                      "every request at once."});
  // `HOME` feeds two lookups with different fallbacks, which is why the row names both: the
  // configuration file gives way to `XDG_CONFIG_HOME`, the models directory to `USERPROFILE`.
  settings.push_back({"HOME", "none",
                      "Where the global configuration file (`$HOME/.config/morvex/config.toml`, when "
                      "`XDG_CONFIG_HOME` is unset or not absolute) and the models directory are looked for."});
  // The limit to the models directory matters: with `HOME` unset and `USERPROFILE=/u`, models are
  // looked for in `/u/.morvex/models`, but no global configuration file is looked for under `/u`.
  settings.push_back(
      {"USERPROFILE", "none", "Stands in for `HOME` when `HOME` is unset, for the models directory only."});
  // For example, `/srv/conf` leads to `/srv/conf/morvex/config.toml`, while `conf` is relative and
  // leaves the `$HOME/.config` default in force.
  settings.push_back({"XDG_CONFIG_HOME", "`$HOME/.config`",
                      "An absolute path here puts the global configuration file at "
                      "`$XDG_CONFIG_HOME/morvex/config.toml`; a relative one is ignored."});
  // The sentence says "or longer", so the constant has to be the first length that is relocated:
  // were it 100, a path of 99 bytes would stay in the database directory and one of 100 would
  // move.
  const std::string bound = std::to_string(ipc::kRelocatedSocketPathBytes);
  settings.push_back({"XDG_RUNTIME_DIR", "`${TMPDIR:-/tmp}/morvex-$USER`",
                      "Where an owner puts its IPC socket when `<dir>/" + std::string(ipc::kSocketFileName) +
                          "` would be " + bound +
                          " bytes or longer: `$XDG_RUNTIME_DIR/morvex/<hash>.sock`, "
                          "with `<dir>/" +
                          std::string(ipc::kPointerFileName) + "` naming it for clients."});
  settings.push_back({"TMPDIR", "`/tmp`", "The base of a relocated IPC socket when `XDG_RUNTIME_DIR` is unset."});
  // This row and the `TMPDIR` row describe two parts of one path. With `XDG_RUNTIME_DIR` unset,
  // `TMPDIR=/var/tmp` and `USER=dev` give `/var/tmp/morvex-dev`; with all three unset it is
  // `/tmp/morvex-default`.
  settings.push_back({"USER", "`default`",
                      "Names the relocated IPC socket's directory under `TMPDIR` (`morvex-$USER`) when "
                      "`XDG_RUNTIME_DIR` is unset."});
  // By the rule in this text, 8 GiB of host memory gives a 2 GiB budget, 64 GiB would give 16 GiB
  // and is cut to 8 GiB, and 2 MiB would give 512 KiB and is raised to 1 MiB. The 512 MiB figure
  // is no quarter of anything: it applies when no host figure is known.
  settings.push_back({"MORVEX_HOST_MEMORY_BYTES",
                      "the smaller of `/proc/meminfo`'s `MemAvailable` (the memory available at that moment, so the "
                      "derived budget changes from one open to the next) and the control group's limit "
                      "(`memory.max`, else `memory.limit_in_bytes`); when neither is known, no derivation: a budget "
                      "of 512 MiB",
                      "The host memory, in bytes, from which a database opened without `memory_budget` derives its "
                      "budget: a quarter of it, kept within 1 MiB and 8 GiB; read at each open. Digits only, "
                      "optionally after one `+`, white space around them ignored; such a value stands for both "
                      "figures (the control group's limit is not read), and `0` gives the 1 MiB floor. Any other "
                      "text (empty, `1GiB`, `-5`, a value above 2^64 - 1, text that is not UTF-8) is ignored, as if "
                      "the variable were unset."});
  // The moment of reading is part of the meaning: a value changed inside a running process counts
  // from the next task here, whereas the rows marked "once per process" need a restart.
  settings.push_back({"MORVEX_COMPACTION_LANES", "4",
                      "How many compaction and materialization tasks a durable database runs at once (0 means 1); "
                      "read at each task."});
  settings.push_back(
      {"MORVEX_SUBCOMPACTIONS", "1", "How many parts one compaction is split into and run in parallel (0 means 1)."});
  // "Exactly" rules out near matches: `Legacy` or an empty value selects the graded rate.
  settings.push_back({"MORVEX_ADMISSION", "graded",
                      "How a durable database slows writers while its tables wait for compaction: `legacy` (exactly) "
                      "delays each write by the square of the storage pressure; anything else admits writes at a "
                      "rate that falls as level-0 tables pile up. Read once per process."});
  // Presence decides, not the value: `MORVEX_TRACE=0` turns the lines on too, and only unsetting
  // the variable keeps them off.
  settings.push_back({"MORVEX_TRACE", "off",
                      "Set to any value, even empty, the storage engine writes a line to standard error for each "
                      "finished maintenance task. Read once per process."});
  settings.push_back({"_MORVEX_IPC_TIMEOUT_MS", "the owner's own time-outs",
                      "For tests only: a positive number of milliseconds shortens how long an IPC owner waits on "
                      "an idle client and on a frame."});
  return settings;
}

// The project file stands first because its hub URL outranks the global one. Only the nearest
// project file counts: if `/repo/a/.morvex/config.toml` has no hub URL, a command run in `/repo/a`
// does not go on to `/repo/.morvex/config.toml` but falls back to the global file.
std::vector<ConfigFileSetting> configuration_files() {
  return {
      {"`.morvex/config.toml`, in the working directory or the nearest directory above it, up to the first one "
       "holding `.git`",
       "`[hub]` `url`",
       "The project file: the hub URL when neither the command nor `MORVEX_HUB_URL` gives one. The nearest file "
       "decides; one without `[hub] url` ends the search."},
      {"`$XDG_CONFIG_HOME/morvex/config.toml`, else `$HOME/.config/morvex/config.toml`",
       "`[hub]` `url`; `[providers.openai]`, `[providers.anthropic]`, `[providers.google]` with `api_key` and "
       "`base_url`",
       "The global file: the hub URL after the project file, and each provider's key and endpoint when its "
       "environment variables are unset. A file that cannot be read makes a hub command fail "
       "(`invalid_argument.executor.hub_url`); for the providers it is logged and skipped."},
  };
}

}  // namespace morvex::executor::reference
