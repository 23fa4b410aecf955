#pragma once
// The text of a failure that a step of the updater catches without knowing it: an allocation failure is
// "out of memory", any other failure says what it was.
#include <string>
#include <string_view>

namespace mb {

// A std::bad_alloc. Short enough for std::string's own buffer, so that making it allocates nothing.
inline constexpr std::string_view kOutOfMemoryText = "out of memory";
// A thrown value that is no std::exception.
inline constexpr std::string_view kUnknownFailureText = "an unknown error";

// The text of the exception being handled: kOutOfMemoryText for std::bad_alloc, what() of any other
// std::exception, else kUnknownFailureText. Call it only inside a catch block.
std::string handled_exception_text();

}  // namespace mb
