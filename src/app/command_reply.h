#pragma once
// The answer to one command call of the page, and the responder that carries it back.
#include <functional>
#include <string>
#include <variant>

namespace mb {

struct CommandResult {
  std::string json;  // the result as JSON text
};
struct CommandError {
  std::string message;  // the error text the page receives as the rejection of its call
};
using CommandAnswer = std::variant<CommandResult, CommandError>;

// Answers one call, exactly once. It may be called from any thread (set_openai_key answers from a
// worker): the shell's implementation hands the answer to its event loop, which alone talks to the
// web view.
using Responder = std::function<void(CommandAnswer)>;

}  // namespace mb
