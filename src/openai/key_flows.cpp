#include "openai/key_flows.h"

#include <system_error>

#include "json/utf8.h"
#include "openai/key_text.h"
#include "openai/usage_cache.h"
#include "openai/usage_fetch.h"

namespace mb {

namespace {

std::unique_ptr<CredentialEntry> open_key_entry(CredentialStore& store) {
  auto opened = store.open_entry(kCredentialService, kOpenAIKeyAccount);
  if (auto* entry = std::get_if<std::unique_ptr<CredentialEntry>>(&opened)) return std::move(*entry);
  return nullptr;
}

std::optional<std::string> key_from_file(const Folders& folders) {
  const auto path = app_data_file(folders, kOpenAIKeyFile);
  if (!path) return std::nullopt;
  const std::optional<std::string> text = read_file(*path);
  if (!text || !json::valid_utf8(*text)) return std::nullopt;
  const std::string_view key = trim_key(*text);
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

// The key as openai_load_key finds it, asking the user to unlock the store only when `prompt` allows;
// `store_locked` tells whether the store's entry stayed locked.
struct LoadedKey {
  std::optional<std::string> key;
  bool store_locked = false;
};

LoadedKey load_key(CredentialStore& store, const Folders& folders, UnlockPrompt prompt) {
  LoadedKey loaded;
  if (const auto entry = open_key_entry(store)) {
    const auto secret = entry->read_secret(prompt);
    if (const auto* text = std::get_if<std::string>(&secret)) {
      if (const std::string_view key = trim_key(*text); !key.empty()) {
        loaded.key = std::string(key);
        return loaded;
      }
    } else {
      loaded.store_locked = std::get<CredentialError>(secret).kind == CredentialErrorKind::locked;
    }
  }
  loaded.key = key_from_file(folders);
  return loaded;
}

// The reason of a clear whose delete reported success while the store still lists the key.
constexpr std::string_view kStoreKeptKeyText = "the credential store kept it";

void remove_data_file(const Folders& folders, std::string_view name) {
  if (const auto path = app_data_file(folders, name)) {
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
  }
}

}  // namespace

std::optional<std::string> openai_load_key(CredentialStore& store, const Folders& folders) {
  return load_key(store, folders, UnlockPrompt::may_ask).key;
}

bool openai_key_stored(CredentialStore& store, const Folders& folders) {
  if (const auto entry = open_key_entry(store)) {
    const auto stored = entry->is_stored();
    if (const bool* yes = std::get_if<bool>(&stored); yes && *yes) return true;
  }
  return key_from_file(folders).has_value();
}

SetKeyResult openai_set_key(const OpenAIContext& context, std::string_view key) {
  FetchResult fetched = fetch_openai_usage(context.http, context.api_base, key, context.now());
  if (auto* error = std::get_if<OpenAIError>(&fetched)) return std::move(*error);
  const OpenAIRows& rows = std::get<OpenAIRows>(fetched);
  const std::string_view trimmed = trim_key(key);

  // Storing the key and writing its rows are one step for every other flow: a newer set or a clear
  // cannot land between them, and a refresh that started before sees the new epoch.
  OpenAIKeyEpoch::Hold hold(context.epoch);
  auto opened = context.store.open_entry(kCredentialService, kOpenAIKeyAccount);
  if (auto* error = std::get_if<CredentialError>(&opened)) return OpenAIError{std::move(error->message)};
  if (auto refused = std::get<std::unique_ptr<CredentialEntry>>(opened)->store_secret(trimmed)) {
    return OpenAIError{std::move(refused->message)};
  }
  remove_data_file(context.folders, kOpenAIKeyFile);
  save_openai_cache(context.folders, rows);
  hold.advance();
  return static_cast<std::uint64_t>(rows.size());
}

std::packaged_task<SetKeyResult()> openai_set_key_job(OpenAIContext context, std::string key) {
  return std::packaged_task<SetKeyResult()>(
      [context = std::move(context), key = std::move(key)] { return openai_set_key(context, key); });
}

std::optional<OpenAIError> openai_clear_key(const OpenAIContext& context) {
  // Held while the store may wait on the user: a set or a refresh that comes meanwhile waits for the
  // answer, so neither lands between the removal and the new epoch. The event loop never takes it.
  OpenAIKeyEpoch::Hold hold(context.epoch);
  if (const auto entry = open_key_entry(context.store)) {
    const std::optional<CredentialError> failed = entry->delete_secret();
    // Whatever the delete said, what counts is whether a read could still find the key.
    const auto stored = entry->is_stored();
    if (const bool* yes = std::get_if<bool>(&stored); yes && *yes) {
      if (failed && failed->kind == CredentialErrorKind::locked) hold.note_declined();
      return OpenAIError{std::string(kKeyStillStoredPrefix) +
                         (failed ? failed->message : std::string(kStoreKeptKeyText))};
    }
  }
  remove_data_file(context.folders, kOpenAIKeyFile);
  remove_data_file(context.folders, kOpenAICacheFile);
  hold.advance();
  return std::nullopt;
}

void refresh_openai_usage(const OpenAIContext& context) {
  // Taken before the key is read: a set or a clear after this point voids what the fetch brings.
  std::uint64_t started_in = 0;
  bool asking = false;
  {
    OpenAIKeyEpoch::Hold hold(context.epoch);
    started_in = hold.current();
    asking = hold.begin_asking();
  }
  LoadedKey loaded;
  const UnlockPrompt prompt = asking ? UnlockPrompt::may_ask : UnlockPrompt::never;
  try {
    loaded = load_key(context.store, context.folders, prompt);
  } catch (...) {
    // A read that failed outright leaves no later refresh silenced.
    if (asking) OpenAIKeyEpoch::Hold(context.epoch).end_asking(started_in, false);
    throw;
  }
  if (asking) OpenAIKeyEpoch::Hold(context.epoch).end_asking(started_in, loaded.store_locked);
  const std::optional<std::string>& key = loaded.key;
  if (!key) return;
  // A set or a clear since the start voids the key read: a clear that waits on the user holds the epoch
  // until it has removed the key, so the removed key is never sent.
  if (context.epoch.current() != started_in) return;
  const FetchResult fetched = fetch_openai_usage(context.http, context.api_base, *key, context.now());
  const auto* rows = std::get_if<OpenAIRows>(&fetched);
  if (!rows) return;
  const OpenAIKeyEpoch::Hold hold(context.epoch);
  if (hold.current() != started_in) return;
  save_openai_cache(context.folders, *rows);
}

}  // namespace mb
