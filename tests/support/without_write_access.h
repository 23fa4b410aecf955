#pragma once
// Runs code that must find a folder not writable, the way a program installed system-wide finds its
// own folder. chmod does not stop root, so under root the code runs in a child process that has given
// up root for the "nobody" user; otherwise the folder is made read-only while the code runs.
#include <filesystem>
#include <functional>
#include <string>

namespace mb::test {

// `folder` lies inside `scratch_root`; both are left as they were. `body` returns a text (a child
// process cannot report more), and must not use test assertions, which would not reach the test from
// a child. Fails the test and returns "" when the code cannot be run that way.
std::string without_write_access(const std::filesystem::path& scratch_root,
                                 const std::filesystem::path& folder,
                                 const std::function<std::string()>& body);

}  // namespace mb::test
