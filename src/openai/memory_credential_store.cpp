/*
 * An in-memory credential store for tests. Entries are keyed by (service, account) in a map inside
 * one shared State, which every opened entry also holds, so entries see each other's writes and
 * outlive the store. Tests inject a failure per operation with fail() and clear it with succeed(),
 * lock the store so reads and removals fail as locked, and use prompts() to count how often a user
 * would have been asked. Every access takes the State's mutex.
 */
#include "openai/memory_credential_store.h"

#include <array>

namespace mb {

struct MemoryCredentialStore::State {
  // Mutable so that the const prompts() and secret() can lock it.
  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, std::string> secrets;
  // One slot each for the open, read, store and remove operations; an empty slot lets the
  // operation proceed.
  std::array<std::optional<CredentialError>, 4> failures;  // indexed by CredentialOp
  // Only read_secret and delete_secret look at this; is_stored and storing ignore it.
  bool locked = false;
  // Counts the dialogs a real store would show: each locked read under may_ask and each locked
  // removal.
  int prompts = 0;

  std::optional<CredentialError> failure(CredentialOp op) const {
    return failures[static_cast<std::size_t>(op)];
  }
};

namespace {

CredentialError no_entry() {
  return {CredentialErrorKind::no_entry, std::string(kNoEntryText)};
}

class MemoryEntry final : public CredentialEntry {
 public:
  MemoryEntry(std::shared_ptr<MemoryCredentialStore::State> state, std::string service, std::string account)
      : state_(std::move(state)), key_(std::move(service), std::move(account)) {}

  // The lock is not consulted, so a locked entry still counts as stored; an injected read failure
  // fails this check too.
  std::variant<bool, CredentialError> is_stored() override {
    std::lock_guard lock(state_->mutex);
    if (auto failure = state_->failure(CredentialOp::read)) return *failure;
    return state_->secrets.contains(key_);
  }

  // Checks run as injected failure, missing entry, then lock, so a missing secret is no_entry even
  // while locked and counts no prompt; two locked may_ask reads leave prompts at 2.
  std::variant<std::string, CredentialError> read_secret(UnlockPrompt prompt) override {
    std::lock_guard lock(state_->mutex);
    if (auto failure = state_->failure(CredentialOp::read)) return *failure;
    const auto found = state_->secrets.find(key_);
    if (found == state_->secrets.end()) return no_entry();
    if (state_->locked) {
      if (prompt == UnlockPrompt::may_ask) ++state_->prompts;
      return CredentialError{CredentialErrorKind::locked, std::string(kLockedText)};
    }
    return found->second;
  }

  std::optional<CredentialError> delete_secret() override {
    std::lock_guard lock(state_->mutex);
    if (auto failure = state_->failure(CredentialOp::remove)) return failure;
    const auto found = state_->secrets.find(key_);
    // A missing entry is reported before the lock is checked, so it counts no prompt.
    if (found == state_->secrets.end()) return no_entry();
    // Removing needs the store unlocked: the user is asked, and declines.
    if (state_->locked) {
      ++state_->prompts;
      return CredentialError{CredentialErrorKind::locked, std::string(kLockedText)};
    }
    state_->secrets.erase(found);
    return std::nullopt;
  }

 protected:
  // Writes even while locked and replaces any earlier secret; length and encoding were already
  // checked by store_secret.
  std::optional<CredentialError> store_checked_secret(std::string_view secret) override {
    std::lock_guard lock(state_->mutex);
    if (auto failure = state_->failure(CredentialOp::store)) return failure;
    state_->secrets[key_] = std::string(secret);
    return std::nullopt;
  }

 private:
  std::shared_ptr<MemoryCredentialStore::State> state_;
  std::pair<std::string, std::string> key_;
};

}  // namespace

MemoryCredentialStore::MemoryCredentialStore() : state_(std::make_shared<State>()) {}

std::variant<std::unique_ptr<CredentialEntry>, CredentialError> MemoryCredentialStore::open_entry(
    std::string_view service, std::string_view account) {
  {
    std::lock_guard lock(state_->mutex);
    // The entry copies service and account, so the views need not outlive this call.
    if (auto failure = state_->failure(CredentialOp::open)) return *failure;
  }
  return std::make_unique<MemoryEntry>(state_, std::string(service), std::string(account));
}

// The failure stays until succeed() clears it and applies to entries already open as well as later
// ones.
void MemoryCredentialStore::fail(CredentialOp op, CredentialError error) {
  std::lock_guard lock(state_->mutex);
  state_->failures[static_cast<std::size_t>(op)] = std::move(error);
}

void MemoryCredentialStore::succeed(CredentialOp op) {
  std::lock_guard lock(state_->mutex);
  state_->failures[static_cast<std::size_t>(op)].reset();
}

void MemoryCredentialStore::lock() {
  std::lock_guard lock(state_->mutex);
  state_->locked = true;
}

void MemoryCredentialStore::unlock() {
  std::lock_guard lock(state_->mutex);
  state_->locked = false;
}

int MemoryCredentialStore::prompts() const {
  std::lock_guard lock(state_->mutex);
  return state_->prompts;
}

// Seeds the store directly, bypassing injected failures and the lock; secret() below inspects it
// the same way.
void MemoryCredentialStore::put(std::string_view service, std::string_view account, std::string_view secret) {
  std::lock_guard lock(state_->mutex);
  state_->secrets[{std::string(service), std::string(account)}] = std::string(secret);
}

std::optional<std::string> MemoryCredentialStore::secret(std::string_view service,
                                                         std::string_view account) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->secrets.find({std::string(service), std::string(account)});
  if (found == state_->secrets.end()) return std::nullopt;
  return found->second;
}

}  // namespace mb
