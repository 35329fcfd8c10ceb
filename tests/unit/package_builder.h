// Builds extension packages for tests: ZIP files (or other formats) with
// chosen entries, including the hostile kinds a package must never carry.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace velnor::testing {

struct PackageEntry {
  enum class Kind { File, Directory, Symlink, Hardlink };
  std::string name;
  std::string data;
  Kind kind = Kind::File;
  std::string link_target;
  uint64_t zero_bytes = 0;  // a file of this many zero bytes instead of `data`
};

inline PackageEntry file_entry(std::string name, std::string data) { return {std::move(name), std::move(data)}; }

// Writes the entries with libarchive; `format` is ARCHIVE_FORMAT_ZIP or another writer format.
inline void write_package(const std::filesystem::path& path, const std::vector<PackageEntry>& entries,
                          int format = ARCHIVE_FORMAT_ZIP) {
  archive* writer = archive_write_new();
  archive_write_set_format(writer, format);
  if (format == ARCHIVE_FORMAT_ZIP) archive_write_set_options(writer, "zip:compression=deflate");
  if (archive_write_open_filename(writer, path.c_str()) != ARCHIVE_OK) throw std::runtime_error("cannot write package");
  const std::string zeros(1 << 20, '\0');
  for (const auto& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    archive_entry_set_perm(entry, 0644);
    switch (item.kind) {
      case PackageEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.zero_bytes ? item.zero_bytes : item.data.size()));
        break;
      case PackageEntry::Kind::Directory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case PackageEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.link_target.c_str());
        break;
      case PackageEntry::Kind::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, item.link_target.c_str());
        break;
    }
    archive_write_header(writer, entry);
    if (item.kind == PackageEntry::Kind::File) {
      if (item.zero_bytes) {
        for (uint64_t left = item.zero_bytes; left > 0;) {
          size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
          archive_write_data(writer, zeros.data(), n);
          left -= n;
        }
      } else {
        archive_write_data(writer, item.data.data(), item.data.size());
      }
    }
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
}

// A well-formed package: a manifest and an English locale file.
inline std::vector<PackageEntry> sample_package(const std::string& version = "1.0.0") {
  return {
      file_entry("manifest.json", R"({"id":"sample","version":")" + version + R"("})"),
      {"locales/", "", PackageEntry::Kind::Directory},
      file_entry("locales/en.json", R"({"hello":"Hello )" + version + R"("})"),
      file_entry("main.js", "export default {};"),
  };
}

}  // namespace velnor::testing
