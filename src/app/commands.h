#pragma once
// The command bridge's native side: the eight commands the popup page calls by name with a JSON object
// of arguments, each answered with a JSON result or an error text.
//
// Six commands run in place, inside dispatch_command, on the thread that delivers the call (the shell's
// event loop). set_openai_key and clear_openai_key wait on the credential store (which may wait on an
// unlock dialog), set_openai_key on the network too, so their work runs on a worker pool and they answer
// from a worker thread when the work ends.
#include <functional>
#include <string_view>

#include "app/app_handle.h"
#include "app/command_reply.h"
#include "app/worker_pool.h"
#include "openai/key_flows.h"
#include "store/data_files.h"
#include "summary/summary.h"

namespace mb {

inline constexpr std::string_view kGetSummaryCommand = "get_summary";
inline constexpr std::string_view kGetSettingsCommand = "get_settings";
inline constexpr std::string_view kDetectedSourcesCommand = "detected_sources";
inline constexpr std::string_view kSetMonthlyBudgetCommand = "set_monthly_budget";
inline constexpr std::string_view kSetSyncRemotePricingCommand = "set_sync_remote_pricing";
inline constexpr std::string_view kOpenOverridesFileCommand = "open_overrides_file";
inline constexpr std::string_view kSetOpenAIKeyCommand = "set_openai_key";
inline constexpr std::string_view kClearOpenAIKeyCommand = "clear_openai_key";

// The argument keys.
inline constexpr std::string_view kBudgetArg = "budget";
inline constexpr std::string_view kOnArg = "on";
inline constexpr std::string_view kKeyArg = "key";

// open_overrides_file without a data folder.
inline constexpr std::string_view kNoConfigDirText = "no config dir";
// The answer of a set_openai_key job that ended abnormally; followed by what ended it.
inline constexpr std::string_view kKeyTaskFailedPrefix = "the set_openai_key task failed: ";
// The same for clear_openai_key.
inline constexpr std::string_view kClearTaskFailedPrefix = "the clear_openai_key task failed: ";
// The answer of an in-place command that ended abnormally (it has no failures of its own); followed by
// the command name, ": " and what ended it. The call is still answered, and the event loop goes on.
inline constexpr std::string_view kCommandFailedPrefix = "command failed: ";

// The source ids of detected_sources, in the order it lists them.
inline constexpr std::string_view kClaudeCodeSourceId = "claude_code";
inline constexpr std::string_view kOpenClawSourceId = "openclaw";
inline constexpr std::string_view kOpenAISourceId = "openai";

// What the commands work with. Everything it refers to outlives every call and every job it starts.
struct CommandContext {
  // The data folder and the log roots' profile: settings, the overrides file, the detected sources.
  Folders folders;
  // The OpenAI key flows' parts (with the same folders).
  OpenAIContext openai;
  // A fresh spend summary at the current instant (budget fields left empty). Never fails.
  std::function<Summary()> build_summary;
  // Starts one detached price synchronisation; false when its thread could not be created. Never throws.
  std::function<bool()> spawn_price_sync;
  // Runs the set_openai_key and clear_openai_key jobs.
  WorkerPool& jobs;
};

// Runs the command named `name` (compared byte for byte) with the arguments (a JSON object; a call
// without arguments carries "{}") and answers through `respond`, exactly once: before returning for the
// in-place commands, later and from a worker thread for the two key commands. Returns false, and does
// nothing else, when the name is none of the commands: the shell then answers command_not_found_text.
bool dispatch_command(const CommandContext& context, AppHandle& app, std::string_view name,
                      std::string_view args_json, Responder respond);

// The blocking form, for tests and developer tools: dispatches the call and waits for its answer; a
// name that is none of the commands answers command_not_found_text.
[[nodiscard]] CommandAnswer invoke_command(const CommandContext& context, AppHandle& app,
                                           std::string_view name, std::string_view args_json);

}  // namespace mb
