// Extension packages: install, inspect, update, remove and the refusal of
// hostile packages, through the command handlers and the install module.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "commands/extensions/package_install.h"
#include "commands/extensions/plugin_layout.h"
#include "package_builder.h"
#include "test_env.h"
#include "test_files.h"

namespace velnor::extensions {
namespace {

using testing::PackageEntry;
using testing::TempProfile;
using testing::TestHost;

// Hashes the file with the system tool, so the expected value does not come from the code under
// test. The output starts with 64 hex digits, and reading stops there, before the file name.
std::string sha256sum(const fs::path& file) {
  std::string command = "sha256sum '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[65] = {};
  size_t n = std::fread(buffer, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(buffer, n);
}

// Uses the error_code form, so a folder that does not exist gives an empty list and no exception.
// An empty result therefore means "nothing there" in both cases.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) names.push_back(entry.path().string());
  return names;
}

// Drives the two-step install through the command handlers: install unpacks a package into a
// temporary folder and returns its `tempId`, and finalize puts that folder in place as
// community/sample. Results are then checked through read commands and on disk under plugins().
class ExtensionPackagesTest : public ::testing::Test {
 protected:
  fs::path plugins() const { return profile.root() / "plugins"; }
  // Writes the package into profile.dir(), apart from the plugins folder, so the checks for
  // leftovers there do not see the package itself.
  fs::path package(const std::string& name, const std::vector<PackageEntry>& entries,
                   int format = ARCHIVE_FORMAT_ZIP) const {
    fs::path path = profile.dir() / name;
    testing::write_package(path, entries, format);
    return path;
  }
  // First step only. A failure is recorded here and gives a null value, so tests that expect a
  // refusal call the host directly.
  json install(const fs::path& path) {
    auto answer = host.call("extension_install_from_file", {{"path", path.string()}});
    EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error().dump());
    return answer.ok() ? *answer : json();
  }
  // Second step. It returns the raw answer because several tests expect it to be refused.
  commands::CommandResult finalize(const json& temp, bool is_update) {
    return host.call("extension_finalize_install", {{"tempId", temp["tempId"]}, {"scope", "community"},
                                                    {"localId", "sample"}, {"isUpdate", is_update}});
  }
  // Failures come back as text with "error: " in front, so a comparison that fails prints the
  // reason. The locale text differs by version, which tells the tests which version is installed.
  std::string read_locale() {
    auto answer = host.call("extension_read_external",
                            {{"scope", "community"}, {"localId", "sample"}, {"fileName", "locales/en.json"}});
    return answer.ok() ? answer->get<std::string>() : "error: " + answer.error().dump();
  }

  TempProfile profile;
  TestHost host;
};

TEST_F(ExtensionPackagesTest, InstallsFinalizesAndReadsAPackage) {
  auto path = package("sample.velnorext", testing::sample_package());
  // Inspecting must give the same hash and manifest text as installing does, here for a package
  // that is not yet installed. The hash is that of the package file as a whole.
  auto inspected = host.call("extension_inspect_package_file", {{"path", path.string()}});
  ASSERT_TRUE(inspected.ok()) << inspected.error().dump();
  EXPECT_EQ((*inspected)["packageHash"], sha256sum(path));

  auto temp = install(path);
  EXPECT_TRUE(is_v4_uuid(temp["tempId"].get<std::string>()));
  EXPECT_EQ(temp["manifestStr"], R"({"id":"sample","version":"1.0.0"})");
  EXPECT_EQ(temp["packageHash"], sha256sum(path));
  EXPECT_EQ((*inspected)["manifestStr"], temp["manifestStr"]);

  ASSERT_TRUE(finalize(temp, false).ok());
  EXPECT_EQ(read_locale(), R"({"hello":"Hello 1.0.0"})");
  auto bytes = host.call("extension_read_external_bytes",
                         {{"scope", "community"}, {"localId", "sample"}, {"fileName", "main.js"}});
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->size(), std::string("export default {};").size());
  // Finalizing moves the unpacked tree out of tmp and leaves no folder behind.
  EXPECT_TRUE(listing(plugins() / "tmp").empty());

  // The package's own files are confined like instance files.
  auto outside = host.call("extension_read_external",
                           {{"scope", "community"}, {"localId", "sample"}, {"fileName", "../../../config/settings.json"}});
  EXPECT_FALSE(outside.ok());
}

TEST_F(ExtensionPackagesTest, ReadsZstdAndXzEntries) {
  for (auto method : {testing::RawMethod::Zstd, testing::RawMethod::Xz}) {
    fs::path path = profile.dir() / "raw.velnorext";
    // The 5000 repeated letters make the entry much larger unpacked than packed, so the decoder
    // has real work to do.
    std::string locale = R"({"hello":")" + std::string(5000, 'z') + R"("})";
    testing::write_raw_zip(path, method, {{"manifest.json", R"({"id":"sample"})"}, {"locales/en.json", locale}});
    auto temp = install(path);
    EXPECT_EQ(temp["manifestStr"], R"({"id":"sample"})");
    // `isUpdate` is true in both rounds: the first has no old version to replace and must still
    // succeed, the second replaces what the first installed.
    ASSERT_TRUE(finalize(temp, true).ok());
    EXPECT_EQ(read_locale(), locale);
  }
}

TEST_F(ExtensionPackagesTest, UpdatesReplaceTheOldVersionAndInstallsNeverOverwrite) {
  ASSERT_TRUE(finalize(install(package("v1.velnorext", testing::sample_package("1.0.0"))), false).ok());
  // Unpacked while version 1 is installed; until finalize runs, the installed files are not
  // touched.
  auto second = install(package("v2.velnorext", testing::sample_package("2.0.0")));

  // A refused finalize keeps the unpacked folder, so the same `tempId` can be used again just
  // below with `isUpdate` set.
  auto refused = finalize(second, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Extension is already installed: community/sample");
  EXPECT_EQ(read_locale(), R"({"hello":"Hello 1.0.0"})");

  ASSERT_TRUE(finalize(second, true).ok());
  EXPECT_EQ(read_locale(), R"({"hello":"Hello 2.0.0"})");
  EXPECT_TRUE(listing(plugins() / "tmp").empty());
}

TEST_F(ExtensionPackagesTest, AFailedUpdateSwapKeepsTheOldVersionWhole) {
  // Calls the install module directly, because the handlers offer no way to pass in failing
  // renames. One `folders` object has to be used throughout, since finalize looks up the temp ids
  // that install recorded in it.
  InstallFolders folders;
  auto first = install_package_file(package("v1.velnorext", testing::sample_package("1.0.0")), folders);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(finalize_install(first->temp_id, "community", "sample", false, folders).ok());
  auto second = install_package_file(package("v2.velnorext", testing::sample_package("2.0.0")), folders);
  ASSERT_TRUE(second.ok());

  // No atomic exchange here, and the step that puts the new tree in place fails.
  auto real = system_renames();
  // Counts the plain renames so that exactly the second one fails.
  int renames = 0;
  // The first function is the atomic exchange; its EINVAL makes the code fall back to plain
  // renames. Rename 1 moves the old tree aside, rename 2 should bring in the new one and gets EIO,
  // and rename 3 is real again so the old tree can go back.
  PackageRenames failing{[](const fs::path&, const fs::path&) { return EINVAL; },
                         [&](const fs::path& from, const fs::path& to) { return ++renames == 2 ? EIO : real.rename(from, to); }};
  auto updated = finalize_install(second->temp_id, "community", "sample", true, folders, failing);
  ASSERT_FALSE(updated.ok());
  EXPECT_NE(updated.error().find("the installed version was kept"), std::string::npos) << updated.error();
  EXPECT_EQ(read_locale(), R"({"hello":"Hello 1.0.0"})");
  // Looks at a second file too: the old tree must be back as a whole, not just its locale.
  EXPECT_EQ(testing::read_file(extension_dir("community", "sample").value() / "main.js"), "export default {};");

  // An exchange that fails outright changes nothing either.
  PackageRenames refusing{[](const fs::path&, const fs::path&) { return EIO; }, real.rename};
  // EIO, unlike EINVAL, does not lead to the fallback: the plain rename passed here works, so the
  // update would have gone through if it had been tried.
  EXPECT_FALSE(finalize_install(second->temp_id, "community", "sample", true, folders, refusing).ok());
  EXPECT_EQ(read_locale(), R"({"hello":"Hello 1.0.0"})");
  // The install folder is still there for a retry.
  EXPECT_TRUE(finalize_install(second->temp_id, "community", "sample", true, folders).ok());
  EXPECT_EQ(read_locale(), R"({"hello":"Hello 2.0.0"})");
}

TEST_F(ExtensionPackagesTest, RefusesHostilePackagesAndLeavesNothingBehind) {
  auto manifest = testing::file_entry("manifest.json", "{}");
  std::vector<PackageEntry> many{manifest};
  // 10000 files and the manifest make 10001 entries, one over the limit.
  for (int i = 0; i < 10000; ++i) many.push_back(testing::file_entry("f" + std::to_string(i), ""));
  // `cause` is looked for inside the error text, so a case may give just the part that matters.
  struct Case {
    std::string name;
    std::vector<PackageEntry> entries;
    std::string cause;
    int format = ARCHIVE_FORMAT_ZIP;
  };
  // "a" and "./a" name the same file, so the second counts as a repeat. The symbolic link is
  // refused as an entry of its own, before "link/f" could be written through it. The "zeros" entry
  // is 1 GiB, eight times the 128 MiB limit for one entry.
  const std::vector<Case> cases = {
      {"dotdot", {manifest, testing::file_entry("../x", "x")}, "Package entry leaves the package folder: ../x"},
      {"nested-dotdot", {manifest, testing::file_entry("a/../../x", "x")}, "leaves the package folder"},
      {"absolute", {manifest, testing::file_entry("/abs", "x")}, "Package entry is an absolute path: /abs"},
      {"backslash", {manifest, testing::file_entry("a\\b", "x")}, "contains a backslash"},
      {"symlink",
       {manifest, {"link", "", PackageEntry::Kind::Symlink, "/etc"}, testing::file_entry("link/f", "x")},
       "Package entry is a symbolic link: link"},
      {"repeated", {manifest, testing::file_entry("a", "1"), testing::file_entry("./a", "2")}, "Package entry is repeated: ./a"},
      {"huge", {manifest, {"zeros", "", PackageEntry::Kind::File, "", 1ull << 30}}, "Package entry is larger than 128 MiB: zeros"},
      {"many", many, "Package has more than 10000 entries"},
      {"no-manifest", {testing::file_entry("main.js", "")}, "Package has no manifest.json"},
      {"array-manifest", {testing::file_entry("manifest.json", "[1]")}, "manifest.json is not a JSON object"},
      {"tar", {manifest}, "Not a ZIP package", ARCHIVE_FORMAT_TAR_PAX_RESTRICTED},
  };
  for (const auto& c : cases) {
    auto path = package(c.name + ".velnorext", c.entries, c.format);
    // Inspecting has to refuse the same packages for the same reasons as installing.
    for (const char* command : {"extension_install_from_file", "extension_inspect_package_file"}) {
      auto answer = host.call(command, {{"path", path.string()}});
      ASSERT_FALSE(answer.ok()) << c.name;
      EXPECT_NE(answer.error().get<std::string>().find(c.cause), std::string::npos)
          << c.name << ": " << answer.error().dump();
    }
    // Most cases start with a good manifest and fail on a later entry, so what was unpacked up to
    // then must be cleared away too.
    EXPECT_TRUE(listing(plugins() / "tmp").empty()) << c.name;
    EXPECT_FALSE(fs::exists(plugins() / "extensions")) << c.name;
    EXPECT_FALSE(fs::exists(profile.dir() / "x")) << c.name;
  }
}

TEST_F(ExtensionPackagesTest, RemoveDeletesThePackageAndItsInstanceData) {
  ASSERT_TRUE(finalize(install(package("v1.velnorext", testing::sample_package())), false).ok());
  // Creates instance data, which is kept in a separate tree from the package, so that removal has
  // both to delete.
  ASSERT_TRUE(host.call("extension_file_write_text", {{"origin", "community"}, {"localId", "sample"},
                                                      {"suffix", "default"}, {"path", "a.txt"}, {"text", "x"}})
                  .ok());
  ASSERT_TRUE(host.call("extension_remove", {{"origin", "community"}, {"localId", "sample"}}).ok());
  EXPECT_FALSE(fs::exists(plugins() / "extensions" / "community" / "sample"));
  EXPECT_FALSE(fs::exists(plugins() / "instances" / "community" / "sample"));
  // Nothing that removal may have moved aside stays in tmp.
  EXPECT_TRUE(listing(plugins() / "tmp").empty());
  // Removing again is not an error; bad names are.
  EXPECT_TRUE(host.call("extension_remove", {{"origin", "community"}, {"localId", "sample"}}).ok());
  // "..": a name that would point at the parent folder is refused, as is an origin that is not
  // known.
  EXPECT_FALSE(host.call("extension_remove", {{"origin", "community"}, {"localId", ".."}}).ok());
  EXPECT_FALSE(host.call("extension_remove", {{"origin", "other"}, {"localId", "sample"}}).ok());
}

TEST_F(ExtensionPackagesTest, CleanupKeepsHeldInstallsAndPartialDownloads) {
  // Installed but not finalized: the host still holds this temp folder for a later finalize, so
  // cleanup must leave it.
  auto held = install(package("a.velnorext", testing::sample_package()));
  fs::path tmp = plugins() / "tmp";
  // Has the name form of an install folder, but no install holds it, so it counts as left over.
  std::string stale = new_v4_uuid();
  fs::create_directories(tmp / stale / "x");
  fs::create_directories(tmp / "removing-1");
  // A plain file with part of a download. Cleanup keeps it while it deletes the two unheld folders
  // beside it.
  testing::write_file(tmp / "download.part", "partial");
  ASSERT_TRUE(host.call("extension_cleanup_temp_dirs").ok());
  EXPECT_TRUE(fs::exists(tmp / held["tempId"].get<std::string>()));
  EXPECT_FALSE(fs::exists(tmp / stale));
  EXPECT_FALSE(fs::exists(tmp / "removing-1"));
  EXPECT_TRUE(fs::exists(tmp / "download.part"));
}

TEST_F(ExtensionPackagesTest, ScansFoldersAndReadsAppcasts) {
  fs::path dir = profile.dir() / "packages";
  // Written in the order b, A to show that the result is sorted. The extension matches in upper
  // case too, and a folder with a package's name is not listed.
  testing::write_file(dir / "b.velnorext", "");
  testing::write_file(dir / "A.VELNOREXT", "");
  testing::write_file(dir / "notes.txt", "");
  fs::create_directories(dir / "folder.velnorext");
  auto scanned = host.call("extension_scan_local_dir", {{"dir", dir.string()}});
  ASSERT_TRUE(scanned.ok());
  EXPECT_EQ(*scanned, json::parse(R"(["A.VELNOREXT","b.velnorext"])"));
  // A folder that does not exist is an error, not an empty list.
  EXPECT_FALSE(host.call("extension_scan_local_dir", {{"dir", (dir / "missing").string()}}).ok());

  testing::write_file(dir / "appcast.json", R"({"versions":[]})");
  testing::write_file(dir / "broken.json", "{");
  // The appcast comes back as the text of the file, but it must be valid JSON: the lone brace in
  // broken.json is refused.
  EXPECT_EQ(*host.call("extension_read_local_appcast", {{"path", (dir / "appcast.json").string()}}), R"({"versions":[]})");
  EXPECT_FALSE(host.call("extension_read_local_appcast", {{"path", (dir / "broken.json").string()}}).ok());
}

TEST_F(ExtensionPackagesTest, FinalizeChecksItsNames) {
  auto temp = install(package("a.velnorext", testing::sample_package()));
  // Each row has one thing wrong: a temp id or scope that is a path, a local id with a capital or
  // a slash, and a well-formed temp id that belongs to no install.
  const json bad[] = {
      {{"tempId", "../x"}, {"scope", "community"}, {"localId", "sample"}, {"isUpdate", false}},
      {{"tempId", temp["tempId"]}, {"scope", "../x"}, {"localId", "sample"}, {"isUpdate", false}},
      {{"tempId", temp["tempId"]}, {"scope", "community"}, {"localId", "Sample"}, {"isUpdate", false}},
      {{"tempId", temp["tempId"]}, {"scope", "community"}, {"localId", "a/b"}, {"isUpdate", false}},
      {{"tempId", new_v4_uuid()}, {"scope", "community"}, {"localId", "sample"}, {"isUpdate", false}},
  };
  for (const auto& args : bad) EXPECT_FALSE(host.call("extension_finalize_install", args).ok()) << args.dump();
  // None of the refused calls may have put the waiting install in place.
  EXPECT_FALSE(fs::exists(plugins() / "extensions" / "community" / "sample"));
}

}  // namespace
}  // namespace velnor::extensions
