#include "ledger/log_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/log_fixture.h"

namespace mb {
namespace {

using test::listing;

TEST(IsLogFile, ExtensionMustBeExactlyJsonl) {
  struct Case {
    const char* path;
    bool log;
  };
  const Case cases[] = {
      {"session.jsonl", true},
      {"a.b.jsonl", true},
      {"/p/.claude/projects/x/s.jsonl", true},
      {"..jsonl", true},  // the name is not only a leading dot and a word
      {"notes.JSONL", false},
      {"x.Jsonl", false},
      {".jsonl", false},
      {"dir/.jsonl", false},
      {"x.jsonl.bak", false},
      {"x.jsonl2", false},
      {"x.json", false},
      {"jsonl", false},
      {"x.", false},
      {"x.jsonl/y", false},
      {"", false},
      {"\xff\xfe.jsonl", true},  // only the extension has to be text
      {"x.jsonl\xff", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_log_file(c.path), c.log);
  }
}

// Every visit below the root: path relative to it -> is_dir. Also checks that each entry comes after
// its parent folder and that the visit happens once.
std::map<std::string, bool> walk(const std::filesystem::path& root) {
  std::map<std::string, bool> seen;
  const std::string prefix = root.string() + "/";
  walk_tree(root, [&](const WalkEntry& entry) {
    EXPECT_EQ(entry.path.compare(0, prefix.size(), prefix), 0) << entry.path;
    const std::string relative = entry.path.substr(prefix.size());
    EXPECT_EQ(entry.name, std::filesystem::path(relative).filename().string());
    const auto slash = relative.rfind('/');
    if (slash != std::string::npos) {
      const auto parent = seen.find(relative.substr(0, slash));
      EXPECT_TRUE(parent != seen.end() && parent->second) << relative << " before its folder";
    }
    EXPECT_TRUE(seen.emplace(relative, entry.is_dir).second) << relative << " twice";
  });
  return seen;
}

TEST(WalkTree, VisitsEveryEntryAndFollowsNoLinkBelowTheRoot) {
  const test::TempProfile profile;
  const auto root = profile.path() / "root";
  test::write_file(root / "a" / "one.jsonl", "");
  test::write_file(root / "a" / "b" / "c" / "two.jsonl", "");
  test::write_file(root / "top.jsonl", "");
  test::write_file(profile.path() / "outside" / "far.jsonl", "");
  std::filesystem::create_directories(root / "empty");
  std::filesystem::create_directory_symlink(root, root / "a" / "loop");
  std::filesystem::create_directory_symlink(profile.path() / "outside", root / "out");
  std::filesystem::create_symlink(root / "top.jsonl", root / "a" / "link.jsonl");

  const std::map<std::string, bool> expected = {
      {"a", true},
      {"a/one.jsonl", false},
      {"a/b", true},
      {"a/b/c", true},
      {"a/b/c/two.jsonl", false},
      {"a/loop", false},
      {"a/link.jsonl", false},
      {"top.jsonl", false},
      {"empty", true},
      {"out", false},
  };
  EXPECT_EQ(walk(root), expected);

  // A root that is itself a link is followed.
  std::filesystem::create_directory_symlink(root, profile.path() / "via");
  EXPECT_EQ(walk(profile.path() / "via"), expected);
  EXPECT_TRUE(walk(profile.path() / "missing").empty());
  EXPECT_TRUE(walk(root / "top.jsonl").empty());
}

TEST(WalkTree, DepthFirstWithEachFolderInListingOrder) {
  // Records keep the walk order, and of two lines with one id in different files the earlier file wins,
  // so the order is part of the result: a folder's whole subtree comes right after the folder, and the
  // entries of each folder come in the order the system lists them.
  const test::TempProfile profile;
  const auto root = profile.path() / "root";
  for (const char* file : {"b/z.jsonl", "b/a.jsonl", "b/m/1.jsonl", "b/m/2/x.jsonl", "a.jsonl", "c/q.jsonl",
                           "c/p.jsonl", "d/e/f/g.jsonl", "0.jsonl", "y.jsonl"}) {
    test::write_file(root / file, "");
  }
  std::vector<std::string> order;  // relative paths in visiting order
  const std::string prefix = root.string() + "/";
  walk_tree(root, [&](const WalkEntry& entry) { order.push_back(entry.path.substr(prefix.size())); });

  const auto children_in_order = [&](const std::string& folder) {
    std::vector<std::string> children;
    for (const std::string& path : order) {
      const std::string parent = path.find('/') == std::string::npos ? "" : path.substr(0, path.rfind('/'));
      if (parent == folder) children.push_back(path.substr(folder.empty() ? 0 : folder.size() + 1));
    }
    return children;
  };
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string folder = order[i];
    if (!std::filesystem::is_directory(root / folder)) continue;
    SCOPED_TRACE(folder);
    EXPECT_EQ(children_in_order(folder), listing(root / folder));
    std::size_t subtree = 0;
    for (const std::string& path : order) subtree += path.starts_with(folder + "/") ? 1 : 0;
    for (std::size_t k = 1; k <= subtree; ++k) {
      ASSERT_LT(i + k, order.size());
      EXPECT_TRUE(order[i + k].starts_with(folder + "/")) << order[i + k] << " inside the subtree";
    }
  }
  EXPECT_EQ(children_in_order(""), listing(root));
  EXPECT_EQ(order.size(), 17u);  // ten files, seven folders
}

TEST(WalkTree, InPartsTheJoinedPartsAreTheWalkInOrder) {
  const test::TempProfile profile;
  const auto root = profile.path() / "root";
  for (const char* file : {"b/z.jsonl", "b/a.jsonl", "b/m/1.jsonl", "b/m/2/x.jsonl", "a.jsonl", "c/q.jsonl",
                           "c/p.jsonl", "d/e/f/g.jsonl", "0.jsonl", "y.jsonl", "e/1.jsonl", "f/g/h.jsonl"}) {
    test::write_file(root / file, "");
  }
  std::filesystem::create_directory_symlink(root / "b", root / "link");
  std::vector<std::string> whole;
  walk_tree(root, [&](const WalkEntry& entry) { whole.push_back(entry.path + (entry.is_dir ? "/" : "")); });
  for (const unsigned threads : {1u, 3u, 16u}) {
    SCOPED_TRACE(threads);
    std::vector<std::vector<std::string>> parts;
    walk_tree_in_parts(
        root, threads, [&](std::size_t count) { parts.resize(count); },
        [&](std::size_t part, const WalkEntry& entry) {
          parts.at(part).push_back(entry.path + (entry.is_dir ? "/" : ""));
        });
    std::vector<std::string> joined;
    for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    EXPECT_EQ(joined, whole);
    EXPECT_EQ(parts.size(), listing(root).size());
  }
  std::size_t parts_of_missing = 1;
  walk_tree_in_parts(
      profile.path() / "missing", 4, [&](std::size_t count) { parts_of_missing = count; },
      [](std::size_t, const WalkEntry&) { ADD_FAILURE() << "nothing to visit"; });
  EXPECT_EQ(parts_of_missing, 0u);
}

TEST(WalkTree, SkipsAFolderItCannotReadAndGoesOn) {
  if (!test::permissions_are_enforced()) GTEST_SKIP() << "running as root: chmod does not block reading";
  const test::TempProfile profile;
  const auto root = profile.path() / "root";
  test::write_file(root / "locked" / "hidden.jsonl", "");
  test::write_file(root / "open" / "seen.jsonl", "");
  ASSERT_EQ(::chmod((root / "locked").c_str(), 0), 0);
  const std::map<std::string, bool> expected = {{"locked", true}, {"open", true}, {"open/seen.jsonl", false}};
  EXPECT_EQ(walk(root), expected);
}

constexpr char kLongName[] = "a-folder-name-of-fifty-characters-0123456789abcdef";

// Builds a chain of folders with long names whose full path is far longer than the system accepts, so the
// deepest folders cannot be opened by path, whoever runs the test.
void make_overlong_chain(const std::filesystem::path& at, int depth) {
  int fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, kLongName, 0700), 0);
    const int next = ::openat(fd, kLongName, O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
}

TEST(WalkTree, SkipsAFolderWhosePathIsTooLongAndGoesOn) {
  const test::TempProfile profile;
  const auto root = profile.path() / "root";
  std::filesystem::create_directories(root);
  make_overlong_chain(root, 120);  // about 6,100 bytes deep
  test::write_file(root / "after.jsonl", "");
  std::size_t folders = 0;
  bool saw_file = false;
  walk_tree(root, [&](const WalkEntry& entry) {
    folders += entry.is_dir ? 1 : 0;
    saw_file |= entry.name == "after.jsonl";
  });
  EXPECT_TRUE(saw_file);
  EXPECT_GT(folders, 60u);
  EXPECT_LT(folders, 120u);
  // std::filesystem cannot remove paths this long; rm works folder by folder.
  EXPECT_EQ(std::system(("rm -rf '" + root.string() + "'").c_str()), 0);
}

TEST(WalkTree, DeepTree) {
  const test::TempProfile profile;
  std::filesystem::path deep = profile.path() / "root";
  for (int i = 0; i < 200; ++i) deep /= "d";
  test::write_file(deep / "x.jsonl", "");
  const auto seen = walk(profile.path() / "root");
  EXPECT_EQ(seen.size(), 201u);
}

}  // namespace
}  // namespace mb
