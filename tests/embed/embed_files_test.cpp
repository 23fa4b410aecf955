// meterbloom-embed: the tables it generated from tests/fixtures/embed/site and the text constants it
// generated from tests/fixtures/embed (both compiled into this test), and the tool run as a process on
// pages it must refuse and on copies of the fixture that must give the same source.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/embedded_assets.h"
#include "brotli_bytes.h"
#include "embedded/empty_txt.h"
#include "embedded/text_txt.h"
#include "support/scratch_folder.h"

// Declared so that run_embed can hand the test's own environment unchanged to the spawned tool.
extern char** environ;

namespace mb {
namespace {

namespace fs = std::filesystem;

// The build supplies this folder. kSite is the folder the generated page tables were built from,
// so each table path, without its leading slash, names a file under it.
const fs::path kFixtures = MB_EMBED_FIXTURES_DIR;
const fs::path kSite = kFixtures / "site";

// Creates the parent folders first, so a test can write nested paths such as page/sub/x.html into
// a fresh scratch folder. An existing file is overwritten.
void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// exit_code stays -1 when the tool cannot be started or ends by a signal instead of exiting.
struct Outcome {
  int exit_code = -1;
  std::string err;
};

// Runs meterbloom-embed with the arguments; its error output goes to a file in the scratch folder.
Outcome run_embed(const test::ScratchFolder& scratch, std::vector<std::string> args) {
  // The tool's path becomes argv[0]. The arguments are taken by value, so this insert leaves the
  // caller's vector alone.
  args.insert(args.begin(), MB_EMBED_TOOL);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // One fixed error file per scratch folder, truncated by every run, so a folder shared by several
  // runs holds only the latest run's errors. Standard output is not redirected.
  const std::string err_path = (scratch / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  Outcome outcome;
  // When the spawn fails nothing is waited for, and err falls back to empty if the file was never
  // created.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  outcome.err = test::read_bytes(err_path).value_or("");
  return outcome;
}

TEST(EmbedPage, ListsEveryFileSortedByPathWithItsTypeAndExactBytes) {
  const EmbeddedAssetTables tables = embedded_page_tables();
  struct Case {
    std::string_view path;
    std::string_view mime_type;
  };
  const std::vector<Case> expected = {
      {"/assets/app.js", "text/javascript"},
      {"/assets/empty.js", "text/javascript"},
      {"/assets/style.css", "text/css"},
      {"/data.json", "application/json"},
      {"/favicon.ico", "image/x-icon"},
      {"/font.woff2", "font/woff2"},
      {"/icon.svg", "image/svg+xml"},
      {"/index.html", "text/html"},
      {"/logo.png", "image/png"},
      {"/notes.txt", "application/octet-stream"},
      {"/sub/page.html", "text/html"},
  };
  // The tables must list the files sorted by path, as expected is, so entry i can be compared with
  // expected[i]. A file with an unknown extension, notes.txt here, gets application/octet-stream.
  ASSERT_EQ(tables.files.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    const EmbeddedFile& file = tables.files[i];
    EXPECT_EQ(file.path, expected[i].path);
    EXPECT_EQ(file.mime_type, expected[i].mime_type);
    // relative_path drops the leading slash. Appending an absolute path with operator/ would
    // replace kSite instead of extending it.
    const std::optional<std::string> original = test::read_bytes(kSite / fs::path(file.path).relative_path());
    ASSERT_TRUE(original.has_value());
    // A corrupt or truncated stream gives nullopt, which never equals the file's bytes.
    EXPECT_EQ(test::brotli_decompress(file.brotli), original);
  }
}

TEST(EmbedPage, HashesEachScriptInFileOrderAndGivesEveryPageAnEmptyInlineList) {
  const EmbeddedAssetTables tables = embedded_page_tables();
  // SHA-256 of "abc" and of nothing, in standard base64 with padding.
  EXPECT_EQ(tables.script_hashes,
            (std::vector<std::string>{"'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='",
                                      "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"}));
  // Both pages appear with empty lists, since pages with inline scripts are refused. The
  // transparent comparator gives this map the same type as the table's field, so the two can be
  // compared with ==.
  const std::map<std::string, std::vector<std::string>, std::less<>> pages = {{"/index.html", {}},
                                                                              {"/sub/page.html", {}}};
  EXPECT_EQ(tables.inline_script_hashes, pages);
}

TEST(EmbedPage, StoresEachFileAsBrotliAtTheHighestQuality) {
  for (const EmbeddedFile& file : embedded_page_tables().files) {
    SCOPED_TRACE(file.path);
    const std::string original = test::read_bytes(kSite / fs::path(file.path).relative_path()).value_or("");
    // The buffer is the encoder's worst-case size plus spare room. size goes in as the capacity
    // and comes back as the bytes written, and the resize trims to that.
    std::vector<std::uint8_t> expected(BrotliEncoderMaxCompressedSize(original.size()) + 16);
    std::size_t size = expected.size();
    ASSERT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE,
                                      original.size(), reinterpret_cast<const std::uint8_t*>(original.data()),
                                      &size, expected.data()));
    expected.resize(size);
    // Byte-identical output is required, so the generator must use the highest quality with the
    // default window and mode. The four-iterator std::equal also fails on differing lengths.
    EXPECT_TRUE(std::equal(file.brotli.begin(), file.brotli.end(), expected.begin(), expected.end()));
  }
}

TEST(EmbedText, ConstantsHoldTheFilesExactBytes) {
  EXPECT_EQ(test::kEmbeddedText, test::read_bytes(kFixtures / "text.txt"));
  // find("a NUL ") + 6 is the index just past that six-character marker. The first NUL byte must
  // sit exactly there, so the constant is neither cut short nor padded before it.
  EXPECT_EQ(test::kEmbeddedText.find('\0'), test::kEmbeddedText.find("a NUL ") + 6)
      << "a NUL byte stays inside";
  // An empty file still yields a view with a non-null data pointer, which is checked apart from
  // the size.
  EXPECT_EQ(kEmptyText, std::string_view());
  EXPECT_NE(kEmptyText.data(), nullptr);
}

TEST(EmbedTool, RefusesPagesWithAnInlineScript) {
  // Every entry counts as inline: upper-case tags, a line break before '>', a src attribute with a
  // body, "src" appearing only inside another attribute's name or value, a later script after an
  // external one, and a script that is never closed.
  const std::vector<std::string> refused = {
      "<script>alert(1)</script>",
      "<SCRIPT type=\"module\">go()</SCRIPT>",
      "<script\n>go()</script>",
      "<script src=\"/a.js\">go()</script>",
      "<script data-src=\"/a.js\"></script>",
      "<script title=\"src=/a.js\"></script>",
      "<script type=\"module\" src=\"/a.js\"></script><script>go()</script>",
      "<script>go()",
  };
  for (const std::string& body : refused) {
    SCOPED_TRACE(body);
    test::ScratchFolder scratch;
    // Each body gets its own scratch folder, wrapped in a minimal page.
    write_file(scratch / "page/index.html", "<!doctype html>\n<head>" + body + "</head>\n");
    const Outcome outcome =
        run_embed(scratch, {"page", (scratch / "page").string(), (scratch / "out.cpp").string()});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_NE(outcome.err.find("/index.html has an inline script"), std::string::npos) << outcome.err;
    // A refused folder must leave no output file behind.
    EXPECT_FALSE(fs::exists(scratch / "out.cpp"));
  }
}

TEST(EmbedTool, AcceptsScriptFilesAndLookalikes) {
  // A src attribute in any quoting or case with a blank body is allowed, and so is '>' inside a
  // quoted value. Tags whose names only contain "script" are not script elements.
  const std::vector<std::string> accepted = {
      "<script type=\"module\" crossorigin src=\"/assets/a.js\"></script>",
      "<script src='/a.js' >\n  </script>",
      "<script SRC=/a.js data-note=\"a>b\"></script>",
      "<scripts>not a script element</scripts><noscript>no</noscript>",
      "<p>plain</p>",
  };
  for (const std::string& body : accepted) {
    SCOPED_TRACE(body);
    test::ScratchFolder scratch;
    write_file(scratch / "page/index.html", "<!doctype html>\n<head>" + body + "</head>\n");
    const Outcome outcome =
        run_embed(scratch, {"page", (scratch / "page").string(), (scratch / "out.cpp").string()});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_TRUE(fs::exists(scratch / "out.cpp"));
  }
}

TEST(EmbedTool, ChecksEveryPageOfTheFolder) {
  test::ScratchFolder scratch;
  fs::copy(kSite, scratch / "page", fs::copy_options::recursive);
  // Only the nested page is replaced and index.html stays valid. The error must therefore come
  // from checking subfolders, and it names the page by its path from the folder's root.
  write_file(scratch / "page/sub/page.html", "<p>hi</p><script>go()</script>");
  const Outcome outcome =
      run_embed(scratch, {"page", (scratch / "page").string(), (scratch / "out.cpp").string()});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_NE(outcome.err.find("/sub/page.html has an inline script"), std::string::npos) << outcome.err;
}

TEST(EmbedTool, GivesTheSameSourceForTheSameFilesAnywhere) {
  test::ScratchFolder scratch;
  fs::copy(kSite, scratch / "one", fs::copy_options::recursive);
  fs::create_directories(scratch / "second");
  fs::copy(kSite, scratch / "second/copy", fs::copy_options::recursive);
  // Written later and in another order: neither times nor directory order may show in the source.
  fs::remove(scratch / "second/copy/notes.txt");
  write_file(scratch / "second/copy/notes.txt", test::read_bytes(kSite / "notes.txt").value());
  ASSERT_EQ(
      run_embed(scratch, {"page", (scratch / "one").string(), (scratch / "one.cpp").string()}).exit_code, 0);
  ASSERT_EQ(run_embed(scratch, {"page", (scratch / "second/copy").string(), (scratch / "two.cpp").string()})
                .exit_code,
            0);
  const std::string one = test::read_bytes(scratch / "one.cpp").value_or("");
  EXPECT_FALSE(one.empty());
  EXPECT_EQ(one, test::read_bytes(scratch / "two.cpp"));
  // The output must not contain the absolute input path, or the two sources above could not match.
  EXPECT_EQ(one.find(scratch.path().string()), std::string::npos) << "no build path in the source";
}

TEST(EmbedTool, EscapesOddFileNames) {
  test::ScratchFolder scratch;
  write_file(scratch / "page/index.html", "<p>hi</p>");
  // The name holds quotes, a backslash and a pair of question marks. Escaping each '?' keeps the
  // pair from being read as a trigraph in the generated source.
  write_file(scratch / "page/odd \"name\"??\\.txt", "x");
  ASSERT_EQ(
      run_embed(scratch, {"page", (scratch / "page").string(), (scratch / "out.cpp").string()}).exit_code, 0);
  const std::string source = test::read_bytes(scratch / "out.cpp").value_or("");
  EXPECT_NE(source.find(R"("/odd \"name\"\?\?\\.txt", "application/octet-stream")"), std::string::npos)
      << source;
}

TEST(EmbedTool, FailsWithoutWritingOnBadInput) {
  test::ScratchFolder scratch;
  write_file(scratch / "no-page/style.css", "p {}");
  write_file(scratch / "text.txt", "hello");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string_view message;
  };
  const std::string out = (scratch / "out.cpp").string();
  const std::string header = (scratch / "out.h").string();
  // Exit 1 covers a missing input, a folder without index.html, and names that end in "::", start
  // with a digit or have an empty part. Exit 2 with usage covers too few arguments and an unknown
  // mode.
  const std::vector<Case> cases = {
      {{"page", (scratch / "missing").string(), out}, 1, "no such folder"},
      {{"page", (scratch / "no-page").string(), out}, 1, "no index.html"},
      {{"text", (scratch / "missing.txt").string(), "mb::kText", header, out}, 1, "cannot open"},
      {{"text", (scratch / "text.txt").string(), "mb::", header, out}, 1, "not a C++ name"},
      {{"text", (scratch / "text.txt").string(), "mb::1st", header, out}, 1, "not a C++ name"},
      {{"text", (scratch / "text.txt").string(), "a::::b", header, out}, 1, "not a C++ name"},
      {{"page", (scratch / "no-page").string()}, 2, "usage:"},
      {{"copy", out, out}, 2, "usage:"},
  };
  // All cases share one scratch folder, so after each case neither the output nor the header may
  // exist. A case that left a partial file would also fail the cases after it.
  for (const Case& c : cases) {
    // Every case has at least two arguments, so at(1) is in range. The third is added only when
    // present.
    SCOPED_TRACE(c.args.front() + " " + c.args.at(1) + (c.args.size() > 2 ? " " + c.args[2] : ""));
    const Outcome outcome = run_embed(scratch, c.args);
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(header));
  }
}

}  // namespace
}  // namespace mb
