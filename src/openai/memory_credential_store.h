#pragma once
// A credential store held in memory, for tests of the key flows. Each operation can be told to fail
// with a given error, to play a missing or refusing store; lock() plays a keyring locked since the login
// whose user declines every request to unlock it.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "openai/credential_store.h"

namespace mb {

enum class CredentialOp { open, read, store, remove };

class MemoryCredentialStore final : public CredentialStore {
 public:
  MemoryCredentialStore();

  [[nodiscard]] std::variant<std::unique_ptr<CredentialEntry>, CredentialError> open_entry(
      std::string_view service, std::string_view account) override;

  // From now on every call of `op` fails with `error` (on any entry) until succeed(op).
  void fail(CredentialOp op, CredentialError error);
  void succeed(CredentialOp op);

  // While locked, reads fail with `locked`: one that may ask counts as one prompt the user declined,
  // one that never asks counts none. A delete asks too, and fails the same way. Entries still count as
  // stored, and stores still work.
  void lock();
  void unlock();
  // The prompts shown so far.
  int prompts() const;

  // Direct access for arranging and checking a test; bypasses the failures and the length limit.
  void put(std::string_view service, std::string_view account, std::string_view secret);
  std::optional<std::string> secret(std::string_view service, std::string_view account) const;

  struct State;  // shared with the entries, which may outlive the store

 private:
  std::shared_ptr<State> state_;
};

}  // namespace mb
