// Path arithmetic on POSIX rules, the named folders, and the "path" service
// around them.
#include "services/path_service.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "paths/base_directories.h"
#include "paths/posix_path.h"
#include "shell_call_helper.h"
#include "test_env.h"

namespace velnor::paths {
namespace {

// "!" in front of an expected value: the call fails with that message.
void expect_answer(const Result<std::string>& got, const std::string& expected, const std::string& what) {
  // An empty expected value goes to the success branch and asks for a successful call that returns
  // an empty string. A real answer that starts with "!" can't be written in these tables, as the
  // mark would turn it into an expected error.
  if (!expected.empty() && expected[0] == '!') {
    // The value is read only if there is one. EXPECT lets the function run on after a failure, so
    // the next line tests the result again before it asks for the error.
    EXPECT_FALSE(got.ok()) << what << " gave " << (got ? *got : "");
    if (!got) EXPECT_EQ(got.error(), expected.substr(1)) << what;
  } else {
    // The same care the other way round: the error goes into the message only for a failed call,
    // and the value is compared only for a successful one.
    EXPECT_TRUE(got.ok()) << what << ": " << (got ? "" : got.error());
    if (got) EXPECT_EQ(*got, expected) << what;
  }
}

// Trailing slashes are dropped first, then the last component is taken, so "a//b//" gives "b". The
// suffix is cut only if the name ends with it and something remains: ".txt" with the suffix ".txt"
// stays whole.
TEST(PosixPath, Basename) {
  struct Case {
    std::string path;
    // No value means the call is made without a suffix.
    std::optional<std::string> ext;
    std::string expected;
  };
  // The work is on text alone: "/a/.." answers ".." and is not resolved to the root. A path of
  // nothing but slashes has no name, and the error repeats it as it was given, "///" and not "/".
  const Case cases[] = {
      {"/home/ada/notes.txt", {}, "notes.txt"},
      {"/home/ada/notes.txt", ".txt", "notes"},
      {"/home/ada/notes.txt", ".md", "notes.txt"},
      {"/home/ada/.txt", ".txt", ".txt"},  // the whole name is never cut away
      {"/home/ada/", {}, "ada"},
      {"notes", {}, "notes"},
      {"a//b//", {}, "b"},
      {"/a/..", {}, ".."},
      {"/", {}, "!path has no file name: /"},
      {"///", {}, "!path has no file name: ///"},
      {"", {}, "!path has no file name: "},
  };
  for (const auto& c : cases) {
    // The view points into the case's own string, which outlives the call because the table lives
    // until the end of the test.
    expect_answer(basename(c.path, c.ext ? std::optional<std::string_view>(*c.ext) : std::nullopt), c.expected,
                  "basename " + c.path);
  }
}

TEST(PosixPath, DirnameAndExtname) {
  // The trailing slash goes before the last component is cut, so "/home/ada/" gives "/home". The
  // root is its own parent, a bare name lies in ".", and an empty path is an error, not ".".
  const std::pair<std::string, std::string> dirs[] = {
      {"/home/ada/notes.txt", "/home/ada"}, {"/home/ada/", "/home"}, {"/home", "/"},   {"/", "/"},
      {"notes.txt", "."},                   {"a/b", "a"},            {"a//b//", "a"}, {"", "!path is empty"},
  };
  for (const auto& [path, expected] : dirs) expect_answer(dirname(path), expected, "dirname " + path);
  // The extension is what follows the last dot of the last component, without the dot. A dot in a
  // folder name ("ada.d"), at the start of the name (".bashrc") or at its end ("notes.") doesn't
  // count. A path without a name fails with the same message as basename.
  const std::pair<std::string, std::string> exts[] = {
      {"/home/ada/notes.txt", "txt"},
      {"archive.tar.gz", "gz"},
      {"/home/ada.d/notes", "!path has no extension: /home/ada.d/notes"},
      {"/home/ada/.bashrc", "!path has no extension: /home/ada/.bashrc"},
      {"notes.", "!path has no extension: notes."},
      {"..", "!path has no extension: .."},
      {"/", "!path has no file name: /"},
  };
  for (const auto& [path, expected] : exts) expect_answer(extname(path), expected, "extname " + path);
}

TEST(PosixPath, NormalizeJoinResolve) {
  // At the root a surplus ".." is dropped: "/a/b/../../.." removes b, then a, then stays at "/".
  // In a relative path it has to be kept: in "a/../../b" the first ".." cancels a and the second
  // remains, giving "../b". A path that cancels out entirely becomes ".".
  const std::pair<std::string, std::string> norms[] = {
      {"/a//b/./c/", "/a/b/c"}, {"/a/b/../../..", "/"}, {"a/../../b", "../b"}, {"./a/.", "a"},
      {"", "."},                {"a/..", "."},          {"/", "/"},
  };
  for (const auto& [path, expected] : norms) EXPECT_EQ(normalize(path), expected) << path;
  // The parts are strung together and then normalized: "/home/ada/../bob/notes.txt" loses "ada" to
  // the "..".
  EXPECT_EQ(join({"/home", "ada", "../bob", "notes.txt"}), "/home/bob/notes.txt");
  // An empty part adds nothing, and a later part with a leading slash doesn't start over, unlike
  // in resolve.
  EXPECT_EQ(join({"a", "", "/b"}), "a/b");
  EXPECT_EQ(join({}), ".");
  EXPECT_EQ(resolve({"notes.txt"}, "/work"), "/work/notes.txt");
  // Here the last absolute part wins: "/etc/ada" is discarded at "/home", and "../tmp/x" then
  // leads from "/home" to "/tmp/x". The working folder counts only while no part is absolute.
  EXPECT_EQ(resolve({"/etc", "ada", "/home", "../tmp/x"}, "/work"), "/tmp/x");
  EXPECT_EQ(resolve({}, "/work"), "/work");
  EXPECT_TRUE(is_absolute("/a"));
  EXPECT_FALSE(is_absolute("a/b"));
  EXPECT_FALSE(is_absolute(""));
}

TEST(PosixPath, JoinInsideKeepsThePathInItsFolder) {
  // What decides is where the path ends up, not whether it contains "..": "a/../b" stays inside,
  // while "a/../../x" climbs one level above the base. The folder itself is an allowed answer.
  // Absolute paths are refused with a message of their own.
  const std::pair<std::string, std::string> cases[] = {
      {"settings.json", "/base/settings.json"},
      {"a/../b", "/base/b"},
      {"a/..", "/base"},
      {"", "/base"},
      {"..", "!path leaves the appConfig folder: .."},
      {"a/../../x", "!path leaves the appConfig folder: a/../../x"},
      {"/etc/passwd", "!path must be relative to the appConfig folder: /etc/passwd"},
  };
  // The third argument is the folder's name as the error messages show it; the path in them is the
  // caller's text, not the normalized one.
  for (const auto& [rel, expected] : cases) expect_answer(join_inside("/base", rel, "appConfig"), expected, rel);
}

TEST(BaseDirectories, ReadsTheUserDirsFile) {
  // One usable entry with $HOME, one absolute path, and two that must be refused: a relative path,
  // and "$HOMEPICS", where $HOME is just the start of a longer word.
  const std::string file =
      "# written by xdg-user-dirs-update\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
      "XDG_MUSIC_DIR=\"/srv/music\"\n"
      "XDG_VIDEOS_DIR=\"Videos\"\n"
      "XDG_PICTURES_DIR=\"$HOMEPICS\"\n";
  EXPECT_EQ(user_dir_from_file(file, "XDG_DOWNLOAD_DIR", "/home/ada"), "/home/ada/Downloads");
  EXPECT_EQ(user_dir_from_file(file, "XDG_MUSIC_DIR", "/home/ada"), "/srv/music");
  // A refused entry and a missing key both give an empty string, so a caller can't tell them
  // apart.
  EXPECT_EQ(user_dir_from_file(file, "XDG_VIDEOS_DIR", "/home/ada"), "");
  EXPECT_EQ(user_dir_from_file(file, "XDG_PICTURES_DIR", "/home/ada"), "");
  EXPECT_EQ(user_dir_from_file(file, "XDG_DOCUMENTS_DIR", "/home/ada"), "");
}

TEST(BaseDirectories, NamesResolveFromTheLayoutAndTheEnvironment) {
  testing::TempProfile profile;
  auto home = profile.dir() / "home";
  std::filesystem::create_directories(home / ".config");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // lookups below read it.
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  testing::ScopedEnv env_home("HOME", home.string());
  testing::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  // A relative value is passed over as if the variable were unset, so "cache" below falls back to
  // .cache in the home folder. The absolute XDG_DATA_HOME is taken as it stands.
  testing::ScopedEnv cache("XDG_CACHE_HOME", "relative/ignored");
  testing::ScopedEnv data("XDG_DATA_HOME", "/xdg/data");
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  testing::ScopedEnv tmp("TMPDIR", std::nullopt);
  std::string root = profile.root().string();
  // The app folders hang off the profile's root, the others come from the environment or the
  // user-dirs file. That file names only the download folder: "desktop" then falls back to Desktop
  // in the home folder, while "document" has no fallback and fails. Names match by exact case.
  const std::pair<std::string, std::string> cases[] = {
      {"appConfig", root + "/config"},
      {"appData", root + "/data"},
      {"appLocalData", root},
      {"appCache", root + "/cache"},
      {"appLog", root + "/logs"},
      {"home", home.string()},
      {"temp", "/tmp"},
      {"config", home.string() + "/.config"},
      {"cache", home.string() + "/.cache"},
      {"data", "/xdg/data"},
      {"download", home.string() + "/Fetched"},
      {"desktop", home.string() + "/Desktop"},
      {"document", "!no document folder is set for this user"},
      {"runtime", "!XDG_RUNTIME_DIR is not set"},
      {"AppConfig", "!unknown directory AppConfig"},
      {"", "!unknown directory "},
  };
  for (const auto& [name, expected] : cases) expect_answer(base_directory(name), expected, name);
  // Each listed name must be known to the lookup. It may still fail for another reason, such as a
  // folder that isn't set, so only the "unknown directory" error counts against it.
  for (auto name : directory_names()) EXPECT_NE(base_directory(name).ok() ? "" : base_directory(name).error(),
                                               "unknown directory " + std::string(name));
}

}  // namespace
}  // namespace velnor::paths

namespace velnor::services {
namespace {

using testing::call_service;
using testing::error_text;

TEST(PathService, AnswersEachCommand) {
  testing::TempProfile profile;
  testing::TestHost t;
  PathService service{t.host().app()};
  // The "resolve" case below starts from the process's real working folder, so its expected value
  // has to be built at run time.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  std::string root = profile.root().string();
  struct Case {
    std::string command;
    json args;
    json expected;  // a string starting with "!" is the expected error
  };
  // A null "ext" counts as absent and leaves "b.txt" whole. Calls without arguments pass
  // json::object(), because a default-built json would be null and not an empty object. A missing
  // key and a value of the wrong type give different texts after the same "invalid args" start.
  const Case cases[] = {
      {"basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, "b"},
      {"basename", {{"path", "/a/b.txt"}, {"ext", nullptr}}, "b.txt"},
      {"basename", {{"path", "/"}}, "!path has no file name: /"},
      {"dirname", {{"path", "/a/b.txt"}}, "/a"},
      {"extname", {{"path", "/a/b.txt"}}, "txt"},
      {"is_absolute", {{"path", "a"}}, false},
      {"normalize", {{"path", "/a/./b/../c"}}, "/a/c"},
      {"join", {{"paths", {"a", "b"}}}, "a/b"},
      {"resolve", {{"paths", {"x"}}}, std::string(cwd) + "/x"},
      {"resolve_directory", {{"directory", "appLog"}}, root + "/logs"},
      {"resolve_directory", {{"directory", "appConfig"}, {"path", "settings.json"}}, root + "/config/settings.json"},
      {"resolve_directory", {{"directory", "appConfig"}, {"path", "../data/velnor.db"}},
       "!path leaves the appConfig folder: ../data/velnor.db"},
      {"resolve_directory", {{"directory", "appConfig"}, {"path", "/etc/passwd"}},
       "!path must be relative to the appConfig folder: /etc/passwd"},
      {"resolve_directory", {{"directory", "windows"}}, "!unknown directory windows"},
      {"dirname", json::object(), "!invalid args `path` for command `plugin:path|dirname`: missing required key path"},
      {"join", {{"paths", "a/b"}}, "!invalid args `paths` for command `plugin:path|join`: expected a list of strings"},
      {"nope", json::object(), "!unknown command plugin:path|nope"},
  };
  for (const auto& c : cases) {
    auto result = call_service(service, c.command, c.args);
    // The type is tested first, since reading a string out of a boolean such as the is_absolute
    // answer would throw. rfind from position 0 looks at the start of the text alone.
    if (c.expected.is_string() && c.expected.get<std::string>().rfind("!", 0) == 0) {
      EXPECT_EQ(error_text(result), c.expected.get<std::string>().substr(1)) << c.command << " " << c.args.dump();
    } else {
      // ASSERT and not EXPECT, as the next line reads the value and a failed call has none.
      ASSERT_TRUE(result.ok()) << c.command << " " << c.args.dump() << ": " << error_text(result);
      EXPECT_EQ(*result, c.expected) << c.command << " " << c.args.dump();
    }
  }
}

}  // namespace
}  // namespace velnor::services
