#pragma once
// The OpenAI admin key and the usage cache over time: loading the key, proving and storing a new one,
// clearing it, and the background refresh.
//
// Overlapping calls are ordered by one OpenAIKeyEpoch per process: storing a key, clearing it and every
// write of the cache happen under its lock, and a successful set or a clear starts a new epoch. A
// refresh remembers the epoch it started in and drops its rows when the epoch has moved on, so the
// usage of a cleared key never comes back and rows of an older key never replace those of a newer one.
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "net/http_client.h"
#include "openai/credential_store.h"
#include "openai/openai_rec.h"
#include "store/data_files.h"

namespace mb {

// A plain-text file in the data folder that may hold a key, for machines without a usable credential
// store. Read only when the store yields no key; deleted when a key is stored or cleared; never written.
inline constexpr std::string_view kOpenAIKeyFile = "openai_key";

// Which key (set or cleared) the cache belongs to. One per process. It also remembers a request to
// unlock the credential store that the user declined during a refresh: later refreshes of the same epoch
// do not ask again, so a user who said no is not asked every ten minutes. Setting or clearing the key
// starts a new epoch, after which a refresh may ask once more. While one refresh waits for the user's
// answer, the others do not ask either: a dialog left open would otherwise gain a twin every ten minutes.
class OpenAIKeyEpoch {
 public:
  // Holds the epoch's lock for as long as it lives.
  class Hold {
   public:
    explicit Hold(OpenAIKeyEpoch& epoch) : epoch_(epoch), lock_(epoch.mutex_) {}
    std::uint64_t current() const { return epoch_.current_; }
    void advance() { ++epoch_.current_; }
    // Whether a refresh may ask the user to unlock now: nobody declined in the current epoch and no other
    // refresh waits for an answer. When it may, it is the one asking until end_asking().
    bool begin_asking() {
      if (epoch_.asking_ || epoch_.declined_in_ == epoch_.current_) return false;
      epoch_.asking_ = true;
      return true;
    }
    // Ends the asking of a refresh that started in `epoch`; `declined` when the store stayed locked. A
    // refusal counts for the epoch it was asked in only, and only while that epoch is still the current.
    void end_asking(std::uint64_t epoch, bool declined) {
      epoch_.asking_ = false;
      if (declined && epoch == epoch_.current_) epoch_.declined_in_ = epoch;
    }
    // The user declined to unlock the store for something else (a removal) in the current epoch.
    void note_declined() { epoch_.declined_in_ = epoch_.current_; }

   private:
    OpenAIKeyEpoch& epoch_;
    std::lock_guard<std::mutex> lock_;
  };

  std::uint64_t current() {
    const Hold hold(*this);
    return hold.current();
  }

 private:
  std::mutex mutex_;
  std::uint64_t current_ = 0;
  std::optional<std::uint64_t> declined_in_;
  bool asking_ = false;
};

// The current time as whole Unix seconds (UTC).
using UnixClock = std::function<std::int64_t()>;

// What the key flows need from outside; copied into jobs, so it refers to the long-lived parts.
struct OpenAIContext {
  Folders folders;
  CredentialStore& store;
  net::HttpClient& http;  // carries the 20-second time-out
  std::string api_base;   // the OpenAI API origin, without a trailing slash
  UnixClock now;
  OpenAIKeyEpoch& epoch;
};

// The key from the credential store, else the trimmed content of openai_key, else none. Never empty.
// Every failure of the store or the file counts as no key there. May ask the user to unlock the store,
// and then waits for the answer: never call it on the event loop.
std::optional<std::string> openai_load_key(CredentialStore& store, const Folders& folders);

// Whether a key is stored: an entry in the credential store, locked or not, or a key in openai_key.
// Reads no secret and never asks the user anything, so the event loop may call it. An entry whose secret
// turns out blank when it is read still counts here.
bool openai_key_stored(CredentialStore& store, const Folders& folders);

using SetKeyResult = std::variant<std::uint64_t, OpenAIError>;

// Fetches with the key and, only when that works, stores the trimmed key, deletes openai_key and
// replaces the cache with the rows fetched. Returns the number of rows, the fetch's error text, or the
// credential store's error text (then nothing has changed).
SetKeyResult openai_set_key(const OpenAIContext& context, std::string_view key);

// The work of the set_openai_key command as a unit for a worker pool: owns the key and the context, runs
// openai_set_key once on whichever thread runs the task, and hands the result to the task's future.
std::packaged_task<SetKeyResult()> openai_set_key_job(OpenAIContext context, std::string key);

// The answer of a clear after which the credential store still holds the key; followed by why.
inline constexpr std::string_view kKeyStillStoredPrefix = "The OpenAI key is still stored: ";

// Removes the key from the credential store, then openai_key and the cache; refreshes under way drop
// their rows. A store that keeps the key locked is unlocked first, which may ask the user once and waits
// for the answer: never call it on the event loop. When the store still holds the key afterwards (the
// user declined, the store refused), nothing else changes and the error says so and why. A store that
// cannot be reached at all holds nothing a read could find, so the rest goes ahead.
std::optional<OpenAIError> openai_clear_key(const OpenAIContext& context);

// Fetches with the stored key and replaces the cache with the rows, unless the key was set or cleared in
// the meantime. Without a key nothing is sent; every failure is dropped and leaves the cache as it was.
// Asks the user to unlock the store at most once per epoch: after a refusal it reads the store only
// while it is unlocked (the user may unlock it elsewhere), and otherwise only the openai_key file.
void refresh_openai_usage(const OpenAIContext& context);

}  // namespace mb
