#include "platform/linux/updater_service.h"

#include <cstdlib>
#include <filesystem>
#include <utility>
#include <variant>

#include "app/command_args.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "platform/linux/build_options.h"
#include "update/executable_path.h"
#include "update/update_manifest.h"

namespace mb::platform {
namespace {

// A call that takes the handle: the Updater member it runs.
using HandleCall = UpdateAnswer (Updater::*)(std::string_view handle_json);

// The name the page's argument errors give a command: the part after "|".
std::string_view command_name(std::string_view id) {
  return id.substr(id.find('|') + 1);
}

std::optional<std::string> non_empty(const char* value) {
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

CommandAnswer command_answer(UpdateAnswer answer) {
  if (auto* result = std::get_if<UpdateResult>(&answer)) return CommandResult{std::move(result->json)};
  return CommandError{std::move(std::get<UpdateError>(answer).message)};
}

// Runs `work` on a worker and answers its result from there.
void answer_on_worker(WorkerPool& jobs, Responder respond, std::function<UpdateAnswer()> work) {
  // submit() may throw (no worker could be started); the router then answers the failure, since the
  // responder has not been called.
  jobs.submit([respond = std::move(respond), work = std::move(work)] { respond(command_answer(work())); });
}

ServiceHandler handle_command(std::shared_ptr<Updater> updater, WorkerPool& jobs, std::string_view id,
                              HandleCall call) {
  return [updater = std::move(updater), &jobs, name = std::string(command_name(id)), call](
             AppHandle&, std::string_view args_json, Responder respond) {
    auto handle = CommandArgs(name, args_json).required_object(kUpdateArgument);
    if (auto* error = std::get_if<ArgError>(&handle)) {
      respond(CommandError{std::move(error->message)});
      return;
    }
    answer_on_worker(jobs, std::move(respond),
                     [updater, call, handle = std::move(std::get<std::string>(handle))] {
                       return ((*updater).*call)(handle);
                     });
  };
}

}  // namespace

UpdaterSource updater_source(const UpdaterConfig& config, const UpdaterTestSettings& test) {
  if (test.endpoint && net::is_https_url(*test.endpoint) && net::is_loopback_http_url(*test.endpoint)) {
    return {*test.endpoint, test.pubkey.value_or(config.pubkey), test.ca_file.value_or("")};
  }
  return {config.endpoints.empty() ? std::string() : config.endpoints.front(), config.pubkey, ""};
}

UpdaterTestSettings updater_test_settings_from_environment() {
  return {non_empty(std::getenv(kTestUpdateEndpointVariable)),
          non_empty(std::getenv(kTestUpdateCaFileVariable)),
          non_empty(std::getenv(kTestUpdatePubkeyVariable))};
}

void add_updater_commands(ServiceCommands& commands, std::shared_ptr<Updater> updater, WorkerPool& jobs) {
  commands[std::string(kUpdaterCheckCommand)] = [updater, &jobs](AppHandle&, std::string_view,
                                                                 Responder respond) {
    // The check takes no arguments: whatever the call carries is ignored.
    answer_on_worker(jobs, std::move(respond), [updater] { return updater->check(); });
  };
  commands[std::string(kUpdaterDownloadCommand)] =
      handle_command(updater, jobs, kUpdaterDownloadCommand, &Updater::download);
  commands[std::string(kUpdaterInstallCommand)] =
      handle_command(updater, jobs, kUpdaterInstallCommand, &Updater::install);
  commands[std::string(kUpdaterDownloadAndInstallCommand)] =
      handle_command(updater, jobs, kUpdaterDownloadAndInstallCommand, &Updater::download_and_install);
}

void add_updater_service(ServiceCommands& commands, const AppContext& context, WorkerPool& jobs) {
  UpdaterTestSettings test;
  if constexpr (kAutomationBuild) test = updater_test_settings_from_environment();
  const UpdaterSource source = updater_source(context.config.updater, test);

  UpdaterOptions options;
  options.endpoint = source.endpoint;
  options.pubkey = source.pubkey;
  options.current_version = context.package.version;
  options.platform_key = std::string(running_platform_key());
  options.http = source.test_ca_file.empty()
                     ? std::make_shared<net::CurlHttpClient>()
                     : std::make_shared<net::CurlHttpClient>(net::kDefaultHttpTimeout, source.test_ca_file);
  // Read now, before anything could replace the file: afterwards /proc/self/exe may name a new file
  // (the kernel appends " (deleted)" to the old one's name), and the place is what matters.
  const ExecutableLookup executable = current_executable_path();
  options.executable_path = [executable]() -> std::variant<std::filesystem::path, std::string> {
    if (executable.path) return *executable.path;
    return executable.error;
  };
  add_updater_commands(commands, std::make_shared<Updater>(std::move(options)), jobs);
}

}  // namespace mb::platform
