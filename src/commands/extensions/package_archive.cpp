/*
 * Reads a ZIP package under fixed limits, either to check it and get its manifest or to extract it
 * as well. The central directory is examined first with plain file reads, for names and for the
 * memory that entries need. Then libarchive walks the entries, and each one passes the checks of
 * name, kind and repetition before its data is copied. Byte limits are applied to the unpacked
 * data as it arrives. The result is the text of manifest.json; on a failure, files already
 * extracted are left for the caller to remove.
 */
#include "commands/extensions/package_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <lzma.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "commands/extensions/confined_dir.h"
#include "paths/storage_layout.h"
#include "support/json.h"
#include "support/json_limits.h"

namespace velnor::extensions {
namespace {

constexpr std::string_view kManifestName = "manifest.json";

// Rounds down: 1572864 bytes (1.5 MiB) are shown as "1 MiB".
std::string mib(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

std::string to_hex(const unsigned char* data, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  // The high half of a byte comes first, so 0xAF becomes "af".
  for (size_t i = 0; i < size; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 0x0f];
  }
  return out;
}

// The entry's name split into folders, or the reason it is refused.
Result<std::string> normalized_entry_name(std::string_view name) {
  if (name.empty()) return fail("Package entry has an empty name");
  if (name.front() == '/') return fail("Package entry is an absolute path: " + std::string(name));
  if (name.find('\\') != std::string_view::npos) return fail("Package entry name contains a backslash: " + std::string(name));
  // A colon in second place marks a Windows drive such as "C:".
  if (name.size() >= 2 && name[1] == ':') return fail("Package entry is an absolute path: " + std::string(name));
  std::string out;
  size_t start = 0;
  // Empty and "." parts are dropped, so "a//./b/" becomes "a/b". When no slash is left, `end` is
  // the name's size and `start` moves one past it, which ends the loop.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") return fail("Package entry leaves the package folder: " + std::string(name));
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  // Reached by names such as "./", which have no part left.
  if (out.empty()) return fail("Package entry has an empty name: " + std::string(name));
  return out;
}

// Links are looked for through their targets as well as the file type, because a hard link can
// carry the type of a regular file. What remains must be a plain file or a folder, which shuts out
// devices, pipes and sockets.
Outcome<> check_entry_kind(archive_entry* entry, const std::string& name) {
  if (archive_entry_is_encrypted(entry)) return fail("Package entry is encrypted: " + name);
  if (archive_entry_hardlink(entry) != nullptr) return fail("Package entry is a hard link: " + name);
  auto type = archive_entry_filetype(entry);
  if (type == AE_IFLNK || archive_entry_symlink(entry) != nullptr) return fail("Package entry is a symbolic link: " + name);
  if (type != AE_IFREG && type != AE_IFDIR) return fail("Package entry is not a file or folder: " + name);
  return ok_status();
}

// ZIP stores numbers with the low byte first: the bytes 34 12 (hex) read as 0x1234. The wider
// readers build on this one, and its unsigned result keeps the shift by 16 in le32 from
// overflowing a signed int.
uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
uint32_t le32(const unsigned char* p) { return le16(p) | (le16(p + 2) << 16); }
uint64_t le64(const unsigned char* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

// The LZMA and XZ decoders take the memory an entry's header asks for, up to
// gigabytes for a few bytes of package; entries that ask for more than this
// are refused before they are read. 64 MiB is the largest dictionary of the
// usual compressor presets.
constexpr uint64_t kMaxUnpackMemory = 96ull << 20;
constexpr uint32_t kMethodLzma = 14;
constexpr uint32_t kMethodXz = 95;

std::string unpack_memory_refusal(const std::string& name) {
  return "Package entry needs more than " + mib(kMaxUnpackMemory) + " of memory to unpack: " + name;
}

// Decodes an XZ entry into nothing under the memory limit: each block's
// header names its dictionary, so the stream is walked to its end (or to the
// end of the file, whatever sizes the headers claim).
Outcome<> check_xz_memory(std::ifstream& in, uint64_t max_output, const std::string& name) {
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&stream, kMaxUnpackMemory, 0) != LZMA_OK) return ok_status();
  std::vector<uint8_t> input(1 << 16), output(1 << 16);
  uint64_t produced = 0;
  bool input_ended = false;
  lzma_ret ret = LZMA_OK;
  // Stopping beyond max_output loses nothing: it is the limit for one entry, and copy_data refuses
  // an entry that unpacks to more.
  while (ret == LZMA_OK && produced <= max_output) {
    if (stream.avail_in == 0 && !input_ended) {
      in.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size()));
      // A short read means the end of the file. LZMA_FINISH then tells the decoder that no more
      // input follows, so a truncated stream ends with an error instead of looping.
      input_ended = in.gcount() < static_cast<std::streamsize>(input.size());
      stream.next_in = input.data();
      stream.avail_in = static_cast<size_t>(in.gcount());
    }
    // The same buffer is offered again on each pass; the unpacked bytes are counted and then
    // overwritten.
    stream.next_out = output.data();
    stream.avail_out = output.size();
    ret = lzma_code(&stream, input_ended ? LZMA_FINISH : LZMA_RUN);
    produced += output.size() - stream.avail_out;
  }
  lzma_end(&stream);
  if (ret == LZMA_MEMLIMIT_ERROR) return fail(unpack_memory_refusal(name));
  return ok_status();  // other faults are the ZIP reader's to report
}

// The ZIP reader keeps only the low byte of a method number.
bool is_lzma_method(uint32_t method) { return (method & 0xff) == kMethodLzma || (method & 0xff) == kMethodXz; }

// The memory an LZMA or XZ entry needs, from its data at the local header,
// whose method is the one the ZIP reader goes by.
Outcome<> check_unpack_memory(std::ifstream& in, uint32_t central_method, uint64_t local_offset, uint64_t max_output,
                              const std::string& name) {
  unsigned char local[30];
  // Walking an earlier XZ entry may have run into the end of the file, and a stream in a failed
  // state would refuse the seek.
  in.clear();
  in.seekg(static_cast<std::streamoff>(local_offset));
  // Without a local header the memory cannot be judged. An entry that the directory calls LZMA or
  // XZ is therefore refused, and others are left to the reader.
  if (!in.read(reinterpret_cast<char*>(local), sizeof local) || le32(local) != 0x04034b50) {
    if (!is_lzma_method(central_method)) return ok_status();  // left to the reader
    return fail("Package entry is not where the package's directory says: " + name);
  }
  const uint32_t method = le16(local + 8);
  if (!is_lzma_method(method)) return ok_status();
  // The data follows the fixed 30 bytes, the name and the extra field. The lengths are the local
  // header's own, as they can differ from the directory's. With the header at 1000, a name of 8
  // and an extra field of 20 bytes, the data starts at 1058.
  in.seekg(static_cast<std::streamoff>(local_offset + sizeof local + le16(local + 26) + le16(local + 28)));
  if ((method & 0xff) == kMethodXz) return check_xz_memory(in, max_output, name);
  // LZMA: version (2 bytes), size of the properties (2), then the properties:
  // one byte of literal and position bits and the dictionary size.
  unsigned char header[9];
  if (!in.read(reinterpret_cast<char*>(header), sizeof header) || le16(header + 2) != 5) return ok_status();
  // The dictionary size follows the one property byte, at offset 5. A dictionary of 64 MiB passes,
  // one of 128 MiB is refused.
  if (le32(header + 5) > kMaxUnpackMemory) return fail(unpack_memory_refusal(name));
  return ok_status();
}

// A central directory record's local header offset, from its ZIP64 extra
// field where the record says so.
uint64_t local_header_offset(const std::vector<unsigned char>& dir, size_t at, size_t name_length) {
  // 0xffffffff is not an offset but the mark that the real one is in the ZIP64 field.
  uint64_t offset = le32(&dir[at + 42]);
  if (offset != 0xffffffff) return offset;
  // The ZIP64 field holds, in order, only the values the record marks as too large.
  size_t skipped = (le32(&dir[at + 24]) == 0xffffffff ? 8 : 0) + (le32(&dir[at + 20]) == 0xffffffff ? 8 : 0);
  size_t extra = at + 46 + name_length;
  const size_t extra_end = std::min(dir.size(), extra + le16(&dir[at + 30]));
  // An extra field is a 2-byte id, a 2-byte length and that many bytes of data. The walk is
  // bounded by the record's extra length and by the end of the directory.
  for (; extra + 4 <= extra_end; extra += 4 + le16(&dir[extra + 2])) {
    if (le16(&dir[extra]) != 0x0001) continue;
    if (extra + 4 + skipped + 8 <= extra_end) offset = le64(&dir[extra + 4 + skipped]);
    break;
  }
  return offset;
}

// The ZIP reader turns "\" into "/" and stops names at NUL, so the names are
// checked as stored, in the central directory, before it reads anything; so
// is the memory that LZMA and XZ entries need.
// A file without a readable directory is left to the reader to refuse.
Outcome<> check_stored_names(const std::filesystem::path& package, const PackageLimits& limits) {
  const uint64_t max_entries = limits.max_entries;
  std::ifstream in(package, std::ios::binary);
  in.seekg(0, std::ios::end);
  auto file_size = static_cast<uint64_t>(in.tellg());
  // The end record has 22 bytes and may be followed by a comment of up to 65535, so it starts
  // within the last 65557 bytes of the file.
  uint64_t tail_size = std::min<uint64_t>(file_size, 65535 + 22);
  std::vector<unsigned char> tail(tail_size);
  in.seekg(static_cast<std::streamoff>(file_size - tail_size));
  in.read(reinterpret_cast<char*>(tail.data()), static_cast<std::streamsize>(tail_size));
  if (!in || tail_size < 22) return ok_status();
  std::optional<size_t> found;
  // Searches from the back, so the last signature in the file is taken. The index is lowered
  // before the body runs: for a tail of exactly 22 bytes it starts at 1 and the body sees 0.
  for (size_t i = tail_size - 22 + 1; i-- > 0;) {
    if (le32(&tail[i]) == 0x06054b50) {
      found = i;
      break;
    }
  }
  if (!found) return ok_status();
  size_t eocd = *found;
  uint64_t count = le16(&tail[eocd + 10]);
  uint64_t dir_size = le32(&tail[eocd + 12]);
  uint64_t dir_offset = le32(&tail[eocd + 16]);
  // Bytes in front of the archive (a self-extracting stub) shift every offset
  // of the directory; the ZIP reader adds them, and so does this check.
  uint64_t shift = 0;
  if (const uint64_t eocd_at = file_size - tail_size + eocd; eocd_at > dir_offset + dir_size) {
    // With the end record at 5000, a directory offset of 3000 and a directory size of 1500, the
    // shift is 500.
    shift = eocd_at - dir_offset - dir_size;
  }
  // A count or offset at its largest value points to ZIP64. The 20-byte locator stands directly
  // before the end record and holds, at its byte 8, the position of the ZIP64 record with the real
  // values.
  if ((count == 0xffff || dir_offset == 0xffffffff) && eocd >= 20 && le32(&tail[eocd - 20]) == 0x07064b50) {
    unsigned char record[56];
    in.seekg(static_cast<std::streamoff>(le64(&tail[eocd - 20 + 8])));
    if (!in.read(reinterpret_cast<char*>(record), sizeof record) || le32(record) != 0x06064b50) return ok_status();
    count = le64(record + 32);
    dir_size = le64(record + 40);
    dir_offset = le64(record + 48);
    // The ZIP64 record was found at its stated position without a shift, so the directory's offset
    // is taken as it stands too.
    shift = 0;
  }
  // An early refusal on the count the package claims; take_entry counts again what is really read.
  if (count > max_entries) return fail("Package has more than " + std::to_string(max_entries) + " entries");
  if (dir_offset + shift + dir_size > file_size) return ok_status();
  std::vector<unsigned char> dir(dir_size);
  in.seekg(static_cast<std::streamoff>(dir_offset + shift));
  if (!in.read(reinterpret_cast<char*>(dir.data()), static_cast<std::streamsize>(dir_size))) return ok_status();
  // A record has 46 fixed bytes and then its name, extra field and comment. The walk ends at the
  // first place without a record's signature.
  for (size_t at = 0; at + 46 <= dir.size() && le32(&dir[at]) == 0x02014b50;) {
    size_t name_length = le16(&dir[at + 28]);
    if (at + 46 + name_length > dir.size()) break;
    std::string name(reinterpret_cast<const char*>(&dir[at + 46]), name_length);
    if (name.find('\\') != std::string::npos) return fail("Package entry name contains a backslash: " + name);
    // The string was built with an explicit length, so a NUL inside the name is still there to be
    // found. The message shows the part before it.
    if (name.find('\0') != std::string::npos) {
      return fail("Package entry name contains a NUL character: " + name.substr(0, name.find('\0')));
    }
    // Local offsets count from the start of the archive, so they need the same shift as the
    // directory.
    const uint64_t local_offset = local_header_offset(dir, at, name_length) + shift;
    if (auto memory = check_unpack_memory(in, le16(&dir[at + 10]), local_offset, limits.max_entry_bytes, name); !memory) {
      return memory;
    }
    // With a name of 8, an extra field of 20 and no comment, the next record starts 74 bytes
    // further on.
    at += 46 + name_length + le16(&dir[at + 30]) + le16(&dir[at + 32]);
  }
  return ok_status();
}

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Reads one package per object: the counters, the seen names and the manifest text are not reset
// between runs. Without a destination it makes the same checks and reads the same data but writes
// nothing. The limits and the progress callback are held by reference and must outlive the object.
class PackageReader {
 public:
  PackageReader(const PackageLimits& limits, const ConfinedDir* destination, const ExtractProgress& progress)
      : limits_(limits), destination_(destination), progress_(progress) {}

  Result<std::string> run(const std::filesystem::path& package) {
    std::error_code ec;
    auto size = std::filesystem::file_size(package, ec);
    if (ec) return fail("Failed to open package " + package.string() + ": " + storage::os_error_text(ec));
    if (size > limits_.max_package_bytes) {
      return fail("Package file is larger than " + mib(limits_.max_package_bytes) + ": " + package.string());
    }
    if (auto names = check_stored_names(package, limits_); !names) return fail(names.error());
    std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
    // ZIP is the one format enabled, so libarchive does not accept a package in another archive
    // format.
    archive_read_support_format_zip_seekable(reader.get());
    if (archive_read_open_filename(reader.get(), package.c_str(), 1 << 16) != ARCHIVE_OK) {
      return fail("Not a ZIP package: " + error_text(reader.get()));
    }
    archive_entry* entry = nullptr;
    int status;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
      if (auto done = take_entry(reader.get(), entry); !done) return fail(done.error());
    }
    // The loop also ends on a warning, so an entry that libarchive reads with reservations makes
    // the whole package fail.
    if (status != ARCHIVE_EOF) return fail("Not a ZIP package: " + error_text(reader.get()));
    return manifest();
  }

 private:
  static std::string error_text(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unreadable archive";
  }

  Outcome<> take_entry(archive* reader, archive_entry* entry) {
    // Counted before the comparison, so exactly max_entries entries are accepted.
    if (++entries_ > limits_.max_entries) {
      return fail("Package has more than " + std::to_string(limits_.max_entries) + " entries");
    }
    const char* raw = archive_entry_pathname_utf8(entry);
    // The UTF-8 form can be missing when the name does not convert; the name as stored is used
    // then. With neither, the name is empty and is refused below.
    if (raw == nullptr) raw = archive_entry_pathname(entry);
    std::string raw_name = raw ? raw : "";
    auto name = normalized_entry_name(raw_name);
    if (!name) return fail(name.error());
    if (auto kind = check_entry_kind(entry, raw_name); !kind) return kind;
    // Compares normalized names, so "a/b" and "a//b" count as the same entry, as do a file "a" and
    // a folder "a/".
    if (!seen_.insert(*name).second) return fail("Package entry is repeated: " + raw_name);
    // The normalized name is compared, so "./manifest.json" counts as the manifest and
    // "sub/manifest.json" does not.
    bool is_manifest = *name == kManifestName;
    if (archive_entry_filetype(entry) == AE_IFDIR) {
      if (is_manifest) return fail("manifest.json is not a file");
      if (destination_) {
        if (auto made = destination_->create_directories(*name); !made) return made;
      }
      return ok_status();
    }
    // Stays invalid without a destination; copy_data then counts and checks the data without
    // writing it.
    Fd out;
    if (destination_) {
      auto created = destination_->create_new_file(*name);
      if (!created) return fail(created.error());
      out = std::move(*created);
    }
    return copy_data(reader, raw_name, is_manifest, out);
  }

  Outcome<> copy_data(archive* reader, const std::string& name, bool is_manifest, const Fd& out) {
    uint64_t entry_bytes = 0;
    std::vector<char> buffer(1 << 16);
    // Set even if no data follows, so an empty manifest is reported as not being a JSON object and
    // not as missing.
    if (is_manifest) manifest_text_ = std::string();
    for (;;) {
      la_ssize_t n = archive_read_data(reader, buffer.data(), buffer.size());
      if (n < 0) return fail("Failed to extract " + name + ": " + error_text(reader));
      if (n == 0) return ok_status();
      // The totals grow by what was really unpacked, whatever size the entry's header claims, and
      // are tested before the block is written.
      entry_bytes += static_cast<uint64_t>(n);
      total_bytes_ += static_cast<uint64_t>(n);
      if (entry_bytes > limits_.max_entry_bytes) {
        return fail("Package entry is larger than " + mib(limits_.max_entry_bytes) + ": " + name);
      }
      if (total_bytes_ > limits_.max_total_bytes) {
        return fail("Package content is larger than " + mib(limits_.max_total_bytes));
      }
      if (is_manifest) {
        if (entry_bytes > limits_.max_manifest_bytes) {
          return fail("manifest.json is larger than " + mib(limits_.max_manifest_bytes));
        }
        manifest_text_->append(buffer.data(), static_cast<size_t>(n));
      }
      if (out.valid()) {
        if (auto written = write_all(out.get(), buffer.data(), static_cast<size_t>(n)); !written) {
          return fail("Failed to extract " + name + ": " + written.error());
        }
      }
      // Reports the bytes unpacked from the whole package so far, not from this entry.
      if (progress_) progress_(total_bytes_);
    }
  }

  Result<std::string> manifest() const {
    if (!manifest_text_) return fail("Package has no manifest.json");
    // Parsed as a check only; the caller gets the text exactly as it stands in the package.
    auto parsed = parse_outside_json_or_discarded(*manifest_text_);
    if (parsed.is_discarded() || !parsed.is_object()) return fail("manifest.json is not a JSON object");
    return *manifest_text_;
  }

  const PackageLimits& limits_;
  const ConfinedDir* destination_;
  const ExtractProgress& progress_;
  uint64_t entries_ = 0;
  uint64_t total_bytes_ = 0;
  std::set<std::string> seen_;
  std::optional<std::string> manifest_text_;
};

}  // namespace

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  // The digest has 32 bytes, so the text has 64 characters.
  return to_hex(digest, length);
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("Failed to open " + path.string() + ": " + storage::os_error_text(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and puts the stream in a failed state, yet its bytes
    // still count. They are hashed here before the loop condition ends the loop.
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(in.gcount()));
  }
  // Reaching the end also sets the fail state, so bad() is what tells a real read error from a
  // normal end.
  if (in.bad()) return fail("Failed to read " + path.string());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  return to_hex(digest, length);
}

Result<std::string> read_package(const std::filesystem::path& package, const PackageLimits& limits,
                                 const ConfinedDir* destination, const ExtractProgress& progress) {
  // The reader is a temporary that lasts until run returns, so the references it holds stay valid
  // throughout.
  return PackageReader(limits, destination, progress).run(package);
}

}  // namespace velnor::extensions
