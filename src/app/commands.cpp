#include "app/commands.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "app/command_args.h"
#include "app/thread_facility.h"
#include "json/json_writer.h"
#include "json/utf8.h"
#include "ledger/log_files.h"
#include "pricing/price_override_templates.h"
#include "store/settings.h"
#include "summary/budget_level.h"

namespace mb {
namespace {

constexpr std::string_view kNullJson = "null";

CommandAnswer settings_answer(const Settings& settings) {
  return CommandResult{serialize_settings(settings)};
}

CommandAnswer get_summary(const CommandContext& context) {
  const Settings settings = load_settings(context.folders);
  Summary summary = context.build_summary();
  // The budget as stored, also when it is 0 or negative; its level is then none.
  summary.budget = settings.monthly_budget;
  summary.budget_status = budget_level(summary.month, settings.monthly_budget);
  return CommandResult{serialize_summary(summary)};
}

// Following links; a plain file counts as well as a folder.
bool exists(const std::optional<std::filesystem::path>& path) {
  std::error_code error;
  return path && std::filesystem::exists(*path, error);
}

CommandAnswer detected_sources(const CommandContext& context) {
  const Folders& folders = context.folders;
  json::Writer out;
  out.begin_array();
  if (exists(claude_projects_dir(folders))) out.string(kClaudeCodeSourceId);
  if (exists(openclaw_agents_dir(folders))) out.string(kOpenClawSourceId);
  // Only whether a key is stored: reading it could ask the user to unlock the keyring, and this runs on
  // the event loop at every refresh of the page.
  if (openai_key_stored(context.openai.store, folders)) out.string(kOpenAISourceId);
  out.end_array();
  return CommandResult{std::move(out).take()};
}

CommandAnswer set_budget(const CommandContext& context, const CommandArgs& args) {
  auto amount = args.optional_number(kBudgetArg);
  if (auto* bad = std::get_if<ArgError>(&amount)) return CommandError{std::move(bad->message)};
  return settings_answer(set_monthly_budget(context.folders, std::get<std::optional<double>>(amount)));
}

CommandAnswer set_sync(const CommandContext& context, const CommandArgs& args) {
  const auto on = args.required_bool(kOnArg);
  if (const auto* bad = std::get_if<ArgError>(&on)) return CommandError{bad->message};
  const Settings saved = store_sync_remote_pricing(context.folders, std::get<bool>(on));
  // Every call with true starts another synchronisation. One that cannot start has been reported by
  // the starter; the settings are saved all the same, so they are the answer.
  if (std::get<bool>(on)) (void)context.spawn_price_sync();
  return settings_answer(saved);
}

CommandAnswer open_overrides(const CommandContext& context, AppHandle& app) {
  const auto path = ensure_overrides_file(context.folders);
  if (!path) return CommandError{std::string(kNoConfigDirText)};
  if (auto failed = app.opener().open_path(json::lossy_utf8(path->native()))) {
    return CommandError{std::move(*failed)};
  }
  return CommandResult{std::string(kNullJson)};
}

// Runs `work` on the pool; the worker answers with what it returns. A failure that escapes the work, or
// a pool that cannot take it, is answered as `failed_prefix` and what ended it.
void answer_from_pool(WorkerPool& jobs, std::function<CommandAnswer()> work, std::string_view failed_prefix,
                      Responder respond) {
  auto answer = std::make_shared<Responder>(std::move(respond));
  const auto failed = [prefix = std::string(failed_prefix)] {
    return CommandError{prefix + exception_text(std::current_exception())};
  };
  try {
    jobs.submit([work = std::move(work), answer, failed] {
      CommandAnswer reply;
      try {
        reply = work();
      } catch (...) {
        reply = failed();
      }
      (*answer)(std::move(reply));
    });
  } catch (...) {
    (*answer)(failed());
  }
}

CommandAnswer key_job_answer(std::future<SetKeyResult>& done) {
  SetKeyResult result = done.get();  // rethrows a failure of the job
  if (auto* rows = std::get_if<std::uint64_t>(&result)) {
    std::string json;
    json::append_uint(json, *rows);
    return CommandResult{std::move(json)};
  }
  return CommandError{std::move(std::get<OpenAIError>(result).message)};
}

// Reads the key here, then hands the job to the pool; the worker answers when the job ends.
void start_set_key(const CommandContext& context, std::string_view args_json, Responder respond) {
  auto key = CommandArgs(kSetOpenAIKeyCommand, args_json).required_string(kKeyArg);
  if (auto* bad = std::get_if<ArgError>(&key)) {
    respond(CommandError{std::move(bad->message)});
    return;
  }
  auto job = std::make_shared<std::packaged_task<SetKeyResult()>>(
      openai_set_key_job(context.openai, std::move(std::get<std::string>(key))));
  auto done = std::make_shared<std::future<SetKeyResult>>(job->get_future());
  answer_from_pool(
      context.jobs,
      [job, done] {
        (*job)();  // a failure of the job lands in the future
        return key_job_answer(*done);
      },
      kKeyTaskFailedPrefix, std::move(respond));
}

// Removing the key may wait on an unlock dialog, so it runs on the pool too.
void start_clear_key(const CommandContext& context, Responder respond) {
  answer_from_pool(
      context.jobs,
      [openai = context.openai]() -> CommandAnswer {
        if (auto kept = openai_clear_key(openai)) return CommandError{std::move(kept->message)};
        return CommandResult{std::string(kNullJson)};
      },
      kClearTaskFailedPrefix, std::move(respond));
}

std::optional<CommandAnswer> run_in_place(const CommandContext& context, AppHandle& app,
                                          std::string_view name, std::string_view args_json) {
  if (name == kGetSummaryCommand) return get_summary(context);
  if (name == kGetSettingsCommand) return settings_answer(load_settings(context.folders));
  if (name == kDetectedSourcesCommand) return detected_sources(context);
  if (name == kSetMonthlyBudgetCommand) return set_budget(context, CommandArgs(name, args_json));
  if (name == kSetSyncRemotePricingCommand) return set_sync(context, CommandArgs(name, args_json));
  if (name == kOpenOverridesFileCommand) return open_overrides(context, app);
  return std::nullopt;
}

}  // namespace

bool dispatch_command(const CommandContext& context, AppHandle& app, std::string_view name,
                      std::string_view args_json, Responder respond) {
  if (name == kSetOpenAIKeyCommand) {
    start_set_key(context, args_json, std::move(respond));
    return true;
  }
  if (name == kClearOpenAIKeyCommand) {
    start_clear_key(context, std::move(respond));
    return true;
  }
  std::optional<CommandAnswer> answer;
  try {
    answer = run_in_place(context, app, name, args_json);
    if (!answer) return false;
  } catch (...) {
    answer = CommandError{std::string(kCommandFailedPrefix) + std::string(name) + ": " +
                          exception_text(std::current_exception())};
  }
  respond(std::move(*answer));
  return true;
}

CommandAnswer invoke_command(const CommandContext& context, AppHandle& app, std::string_view name,
                             std::string_view args_json) {
  auto answered = std::make_shared<std::promise<CommandAnswer>>();
  std::future<CommandAnswer> answer = answered->get_future();
  const bool handled = dispatch_command(context, app, name, args_json, [answered](CommandAnswer reply) {
    try {
      answered->set_value(std::move(reply));
    } catch (const std::future_error&) {
      // A second answer to one call is dropped; the first one stands.
    }
  });
  if (!handled) return CommandError{command_not_found_text(name)};
  return answer.get();
}

}  // namespace mb
