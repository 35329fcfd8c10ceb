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

// Writes extension packages to disk for tests, in two ways. write_package feeds a list of entries
// to libarchive and covers files, folders, links and very large zero-filled files. write_raw_zip
// lays out the ZIP records by hand, for compression methods that path does not offer, and takes
// its compressed bytes from compress_raw. sample_package supplies a valid list of entries that a
// test can pass on as it is or alter first.
struct PackageEntry {
  enum class Kind { File, Directory, Symlink, Hardlink };
  std::string name;
  std::string data;
  Kind kind = Kind::File;
  // Read only for the Symlink and Hardlink kinds.
  std::string link_target;
  uint64_t zero_bytes = 0;  // a file of this many zero bytes instead of `data`
};

inline PackageEntry file_entry(std::string name, std::string data) { return {std::move(name), std::move(data)}; }

// Writes the entries with libarchive; `format` is ARCHIVE_FORMAT_ZIP or another writer format.
inline void write_package(const std::filesystem::path& path, const std::vector<PackageEntry>& entries,
                          int format = ARCHIVE_FORMAT_ZIP) {
  archive* writer = archive_write_new();
  // Format and options have to be set before the file is opened, because opening starts the
  // archive with them.
  archive_write_set_format(writer, format);
  if (format == ARCHIVE_FORMAT_ZIP) archive_write_set_options(writer, "zip:compression=deflate");
  if (archive_write_open_filename(writer, path.c_str()) != ARCHIVE_OK) throw std::runtime_error("cannot write package");
  // One shared 1 MiB block serves all zero-filled entries, so a huge file never has to be held in
  // memory.
  const std::string zeros(1 << 20, '\0');
  for (const auto& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    archive_entry_set_perm(entry, 0644);
    switch (item.kind) {
      case PackageEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size is fixed in the header before any data is written, so the bytes written below
        // must add up to it. A nonzero zero_bytes takes precedence over data.
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.zero_bytes ? item.zero_bytes : item.data.size()));
        break;
      case PackageEntry::Kind::Directory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        // Replaces the 0644 set above, since a folder needs its execute bits to be entered.
        archive_entry_set_perm(entry, 0755);
        break;
      case PackageEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.link_target.c_str());
        break;
      case PackageEntry::Kind::Hardlink:
        // A hard link has no file type of its own: it is a regular entry that names another entry
        // as its target, and it gets no data below.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, item.link_target.c_str());
        break;
    }
    archive_write_header(writer, entry);
    if (item.kind == PackageEntry::Kind::File) {
      if (item.zero_bytes) {
        // Writes whole blocks and then the rest: 2.5 MiB goes out as 1 MiB, 1 MiB and 0.5 MiB.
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
  // Closing writes the ZIP's central directory, without which readers cannot list the entries;
  // freeing then releases the writer.
  archive_write_close(writer);
  archive_write_free(writer);
}

// A well-formed package: a manifest and an English locale file.
inline std::vector<PackageEntry> sample_package(const std::string& version = "1.0.0") {
  // The version appears in both the manifest and the greeting, so 2.0.0 gives "Hello 2.0.0" and a
  // test can tell whose files it sees. It is pasted into the JSON as is and must not contain
  // quotes or backslashes.
  return {
      file_entry("manifest.json", R"({"id":"sample","version":")" + version + R"("})"),
      {"locales/", "", PackageEntry::Kind::Directory},
      file_entry("locales/en.json", R"({"hello":"Hello )" + version + R"("})"),
      file_entry("main.js", "export default {};"),
  };
}

}  // namespace velnor::testing

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <fstream>

namespace velnor::testing {

// ZIP compression methods the writer above cannot produce.
enum class RawMethod : uint16_t { Zstd = 93, Xz = 95 };

inline std::string compress_raw(RawMethod method, const std::string& data) {
  if (method == RawMethod::Zstd) {
    // The buffer starts at the library's worst-case size, as compression can make small input
    // larger, and is then cut to the length really written.
    std::string out(ZSTD_compressBound(data.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
    return out;
  }
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  // Serves as the output position: it has to start at 0, and the encoder moves it to the end of
  // what it wrote.
  size_t written = 0;
  lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                          reinterpret_cast<uint8_t*>(out.data()), &written, out.size());
  out.resize(written);
  return out;
}

// Writes a ZIP file record by record, every entry compressed by `method`.
inline void write_raw_zip(const std::filesystem::path& path, RawMethod method,
                          const std::vector<std::pair<std::string, std::string>>& files) {
  std::string body;
  std::string directory;
  // ZIP numbers are little-endian, so the low byte goes first whatever the host's byte order. u32
  // writes its low half first: 0x04034b50 becomes the bytes 50 4b 03 04.
  auto u16 = [](std::string& s, uint32_t v) { s += static_cast<char>(v & 0xff), s += static_cast<char>(v >> 8 & 0xff); };
  auto u32 = [&](std::string& s, uint32_t v) { u16(s, v & 0xffff), u16(s, v >> 16); };
  for (const auto& file : files) {
    // Plain references: clang 14 cannot capture structured bindings in a lambda.
    const std::string& name = file.first;
    const std::string& data = file.second;
    std::string packed = compress_raw(method, data);
    // The checksum covers the uncompressed data, since readers compare it after unpacking.
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // The local header and the directory record share this run of fields. Writing both from one
    // place keeps their sizes and checksum equal.
    auto common = [&](std::string& s) {
      u16(s, 63), u16(s, 0), u16(s, static_cast<uint16_t>(method)), u16(s, 0), u16(s, 0x21);
      u32(s, crc), u32(s, static_cast<uint32_t>(packed.size())), u32(s, static_cast<uint32_t>(data.size()));
      u16(s, static_cast<uint32_t>(name.size())), u16(s, 0);
    };
    // Taken before the entry is appended, so it points at the start of the local header, where the
    // directory record has to lead.
    uint32_t offset = static_cast<uint32_t>(body.size());
    u32(body, 0x04034b50);
    common(body);
    body += name + packed;
    u32(directory, 0x02014b50);
    // The high byte 3 marks the entry as made on Unix, which is why the attributes below carry a
    // Unix mode in their upper 16 bits.
    u16(directory, 3 << 8 | 63);
    common(directory);
    u16(directory, 0), u16(directory, 0), u16(directory, 0), u32(directory, 0100644u << 16), u32(directory, offset);
    directory += name;
  }
  std::string end;
  u32(end, 0x06054b50), u16(end, 0), u16(end, 0);
  // The entry count is written twice, for this disk and for the whole archive; with a single disk
  // they are equal.
  u16(end, static_cast<uint32_t>(files.size())), u16(end, static_cast<uint32_t>(files.size()));
  // The directory follows the body directly, so the body's size is also the directory's offset.
  u32(end, static_cast<uint32_t>(directory.size())), u32(end, static_cast<uint32_t>(body.size())), u16(end, 0);
  std::ofstream(path, std::ios::binary) << body << directory << end;
}

}  // namespace velnor::testing
