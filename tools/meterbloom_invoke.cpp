// meterbloom-invoke: runs one command of the command bridge headlessly against the current environment
// (HOME, XDG_CONFIG_HOME, MB_PRICE_LIST_URL, MB_OPENAI_BASE_URL) and prints its answer. A developer tool,
// built with the tests and never installed.
//
//   meterbloom-invoke [--now UNIX_SECONDS] [--tz ZONE] [--repeat N | --stdin] [--memory-store] COMMAND
//                     [ARGS_JSON]
//
// Prints the answer's JSON, or the error text, on standard output and exits 0 for an answer, 1 for an
// error and 2 for a bad command line. ARGS_JSON defaults to {}. --now and --tz fix the clock and the time
// zone; --repeat runs the command N times in one process (so the records cache is warm after the first
// run), prints the last answer and one line "run K: T ms" per run on standard error. The OpenAI key lives
// in the Secret Service, as in the application; --memory-store uses an empty store in memory instead, so
// nothing touches the keyring.
//
// --stdin prints the first answer before it reads anything, then runs the command again, in the same
// process and over the same records cache, for every line read from standard input (what the line says
// does not matter), so a test can change the logs between runs and wait for each answer. Every answer
// takes exactly one line, flushed at once: an error text's line feeds and carriage returns are written
// as \n and \r (answers in JSON have none). The end of the input ends the tool, with the exit status of
// the last answer. --repeat and --stdin do not go together.
//
// Threads the command starts (a price synchronisation) run to their end before the answer is printed
// (with --stdin, before each answer), so their files are complete when it appears.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "app/app_services.h"
#include "app/commands.h"
#include "headless_app.h"
#include "openai/memory_credential_store.h"
#include "platform/linux/secret_service_store.h"

namespace {

constexpr std::string_view kUsage =
    "usage: meterbloom-invoke [--now UNIX_SECONDS] [--tz ZONE] [--repeat N | --stdin] [--memory-store] "
    "COMMAND [ARGS_JSON]\n";

struct Options {
  std::optional<std::int64_t> now;
  std::optional<mb::TimeZone> zone;
  std::optional<long> repeat;
  bool from_stdin = false;
  bool memory_store = false;
  std::string command;
  std::string args = "{}";
};

template <typename T>
std::optional<T> parse_integer(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Nothing, after a message on standard error, when the command line is wrong.
std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  std::vector<std::string_view> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (positional.empty() && arg == "--now" && has_value) {
      options.now = parse_integer<std::int64_t>(argv[++i]);
      if (!options.now) {
        std::fprintf(stderr, "meterbloom-invoke: --now wants whole Unix seconds, not %s\n", argv[i]);
        return std::nullopt;
      }
    } else if (positional.empty() && arg == "--tz" && has_value) {
      options.zone = mb::TimeZone::named(argv[++i]);
      if (!options.zone) {
        std::fprintf(stderr, "meterbloom-invoke: unknown time zone %s\n", argv[i]);
        return std::nullopt;
      }
    } else if (positional.empty() && arg == "--repeat" && has_value) {
      options.repeat = parse_integer<long>(argv[++i]);
      if (!options.repeat || *options.repeat < 1) {
        std::fprintf(stderr, "meterbloom-invoke: --repeat wants a count of 1 or more, not %s\n", argv[i]);
        return std::nullopt;
      }
    } else if (positional.empty() && arg == "--stdin") {
      options.from_stdin = true;
    } else if (positional.empty() && arg == "--memory-store") {
      options.memory_store = true;
    } else if (positional.empty() && arg.starts_with("--")) {
      std::fprintf(stderr, "meterbloom-invoke: unknown option %s\n%.*s", argv[i],
                   static_cast<int>(kUsage.size()), kUsage.data());
      return std::nullopt;
    } else {
      positional.push_back(arg);
    }
  }
  if (options.repeat && options.from_stdin) {
    // Both would run the command many times; which count wins is not worth guessing.
    std::fprintf(stderr, "meterbloom-invoke: --repeat and --stdin do not go together\n");
    return std::nullopt;
  }
  if (positional.empty() || positional.size() > 2) {
    std::fprintf(stderr, "%.*s", static_cast<int>(kUsage.size()), kUsage.data());
    return std::nullopt;
  }
  options.command = positional[0];
  if (positional.size() == 2) options.args = positional[1];
  return options;
}

// Threads that the tool waits for before it exits, instead of leaving them detached.
class JoinedThreads {
 public:
  ~JoinedThreads() { join_all(); }
  void start(std::function<void()> body) {
    const std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(body));
  }
  void join_all() {
    for (;;) {
      std::thread next;
      {
        const std::lock_guard lock(mutex_);
        if (threads_.empty()) return;
        next = std::move(threads_.back());
        threads_.pop_back();
      }
      next.join();
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// Waits for the next line of standard input and passes over it; false at the end of the input. A last
// line without its line feed counts as a line.
bool next_line() {
  int c = std::getc(stdin);
  if (c == EOF) return false;
  while (c != '\n' && c != EOF) c = std::getc(stdin);
  return true;
}

// The text as it is, or on one line: line feeds and carriage returns as \n and \r.
std::string answer_text(std::string_view text, bool one_line) {
  if (!one_line) return std::string(text);
  std::string line;
  line.reserve(text.size());
  for (const char c : text) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  return line;
}

// Prints the answer and a line feed, and answers the exit status that goes with it.
int print_answer(const mb::CommandAnswer& answer, bool one_line) {
  const auto* result = std::get_if<mb::CommandResult>(&answer);
  const std::string text =
      result != nullptr ? result->json : answer_text(std::get<mb::CommandError>(answer).message, one_line);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return result != nullptr ? 0 : 1;
}

int run(const Options& options) {
  std::unique_ptr<mb::CredentialStore> store;
  if (options.memory_store) {
    store = std::make_unique<mb::MemoryCredentialStore>();
  } else {
    store = std::make_unique<mb::SecretServiceStore>();
  }

  JoinedThreads threads;
  mb::ThreadFacility facility = mb::system_thread_facility();
  facility.spawn = [&threads](std::function<void()> body) { threads.start(std::move(body)); };

  mb::AppServicesOptions service_options;
  if (options.now) service_options.clock = [now = *options.now] { return mb::Instant{now, 0}; };
  service_options.zone = options.zone;
  service_options.threads = facility;

  mb::tools::HeadlessApp app;
  const mb::AppServices services(*store, mb::environment_from_process(), service_options);
  const auto invoke = [&] {
    return mb::invoke_command(services.commands(), app, options.command, options.args);
  };

  if (options.from_stdin) {
    int status = 0;
    do {
      const mb::CommandAnswer answer = invoke();
      threads.join_all();
      status = print_answer(answer, true);
    } while (next_line());
    return status;
  }

  mb::CommandAnswer answer;
  const long runs = options.repeat.value_or(1);
  for (long k = 1; k <= runs; ++k) {
    const auto start = std::chrono::steady_clock::now();
    answer = invoke();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (options.repeat) std::fprintf(stderr, "run %ld: %.3f ms\n", k, took.count());
  }
  threads.join_all();
  return print_answer(answer, false);
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse_options(argc, argv);
  if (!options) return 2;
  try {
    return run(*options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "meterbloom-invoke: %s\n", e.what());
    return 2;
  }
}
