// The temporary capture images and the OCR history folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <fstream>
#include <iterator>
#include <set>

#include "commands/ocr/ocr_history.h"
#include "platform/linux/image_decode.h"
#include "support/temp_bitmap.h"
#include "test_env.h"

namespace velnor::ocr {
namespace {

namespace fs = std::filesystem;

// Checks the files that OCR leaves on disk: the temporary bitmaps, byte by byte, and the PNG
// images of the history folder. A capture is written as a bitmap under TMPDIR, then copied by its
// id into the history, where it is counted and deleted again. The job functions are called
// directly, and some of them also through the dispatcher. The last test hands a pipe and an image
// with a huge declared size to each command under test that takes an image path, and expects quick
// refusals with little memory used.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Bitmap fields are little-endian, so the loop runs from the highest byte down. The cast to an
// unsigned byte keeps values from 0x80 up from being sign-extended into the other bits.
uint32_t u32_at(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// A 2 x 2 image: red, green on top; blue, white below.
std::vector<uint8_t> four_pixels() { return {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}; }

// The bitmaps are written below TMPDIR, which points into a throwaway profile; the history folder
// lies under the same profile's root.
class OcrFiles : public ::testing::Test {
 protected:
  testing::TempProfile profile_;
  testing::ScopedEnv tmp_{"TMPDIR", profile_.dir().string()};
};

TEST_F(OcrFiles, TempBitmapHasTheV4HeaderBottomUpRowsAndAPrivateName) {
  auto one = temp::write_ocr_temp_bmp({1, 2, 3, 4}, 1, 1, "clipboard");
  ASSERT_TRUE(one) << one.error();
  // One pixel of 4 bytes follows a header of 122 bytes: 14 for the file header and 108 for the V4
  // header.
  EXPECT_EQ(fs::file_size(*one), 126u);
  std::string name = one->filename().string();
  std::string pid = std::to_string(getpid());
  ASSERT_TRUE(name.starts_with("ocr-clipboard-")) << name;
  ASSERT_TRUE(name.ends_with("-" + pid + ".bmp")) << name;
  // Besides the prefix this counts 13 digits, a dash, the process id and the four characters of
  // ".bmp". A counter in the name would make it longer.
  EXPECT_EQ(name.size(), std::string("ocr-clipboard-").size() + 13 + 1 + pid.size() + 4);  // 13-digit milliseconds
  struct stat st {};
  ASSERT_EQ(stat(one->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto four = temp::write_ocr_temp_bmp(four_pixels(), 2, 2, "extension");
  ASSERT_TRUE(four);
  std::string bytes = read_file(*four);
  ASSERT_EQ(bytes.size(), 122u + 16);
  EXPECT_EQ(bytes.substr(0, 2), "BM");
  EXPECT_EQ(u32_at(bytes, 10), 122u);  // pixel offset
  EXPECT_EQ(u32_at(bytes, 14), 108u);  // BITMAPV4HEADER
  EXPECT_EQ(u32_at(bytes, 22), 2u);    // positive height: bottom-up
  EXPECT_EQ(u32_at(bytes, 30), 3u);    // BI_BITFIELDS
  // The colour masks start 40 bytes into the V4 header, at 14 + 40 = 54, with red first. Alpha is
  // the fourth, at 66.
  EXPECT_EQ(u32_at(bytes, 54), 0x00FF0000u);
  EXPECT_EQ(u32_at(bytes, 66), 0xFF000000u);
  // First stored row is the image's bottom row (blue, white), as B, G, R, A.
  EXPECT_EQ(bytes.substr(122, 8), std::string("\xFF\x00\x00\xFF\xFF\xFF\xFF\xFF", 8));
  // The explicit length is needed because the bytes contain zeros, at which a plain literal would
  // end. This is the top row, red and green.
  EXPECT_EQ(bytes.substr(130, 8), std::string("\x00\x00\xFF\xFF\x00\xFF\x00\xFF", 8));
}

TEST_F(OcrFiles, TempBitmapNamesTakenInTheSameMillisecondGetACounter) {
  std::set<fs::path> paths;
  // Twenty tiny writes can fall into one millisecond. If two of them got the same path, the set
  // would hold fewer than 20.
  for (int i = 0; i < 20; ++i) {
    auto p = temp::write_ocr_temp_bmp({1, 2, 3, 4}, 1, 1, "struct");
    ASSERT_TRUE(p) << p.error();
    paths.insert(*p);
  }
  EXPECT_EQ(paths.size(), 20u);
}

TEST_F(OcrFiles, TempBitmapInAFolderThatCannotBeMadeFailsWithCreate) {
  fs::path blocked = profile_.dir() / "blocked";
  fs::create_directories(blocked);
  // A plain file takes the name of the per-user folder, so creating that folder must fail.
  std::ofstream(blocked / ("velnor-" + std::to_string(getuid()))) << "a file where the folder belongs";
  testing::ScopedEnv tmp("TMPDIR", blocked.string());
  auto p = temp::write_ocr_temp_bmp({1, 2, 3, 4}, 1, 1, "struct");
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().starts_with("create ")) << p.error();
}

TEST_F(OcrFiles, CaptureIdRules) {
  // This value passes the same check as a capture id, since the delete command takes it to mean
  // every image.
  EXPECT_TRUE(validate_capture_id("__all__"));
  EXPECT_TRUE(validate_capture_id("01HZX-abc_9"));
  EXPECT_EQ(validate_capture_id("").error(), "invalid capture_id length: 0");
  EXPECT_EQ(validate_capture_id(std::string(33, 'a')).error(), "invalid capture_id length: 33");
  // The id becomes a file name in the history folder. A dot or slash would let it name something
  // else, such as a file one folder up.
  for (const char* bad : {"a.b", "a/b", "a b", "../x"}) {
    EXPECT_EQ(validate_capture_id(bad).error(), "invalid capture_id characters") << bad;
  }
}

TEST_F(OcrFiles, CopyToHistoryWritesAPngWithTheSamePixels) {
  auto bmp = temp::write_ocr_temp_bmp(four_pixels(), 2, 2, "clipboard");
  ASSERT_TRUE(bmp);
  auto saved = copy_to_ocr_history_job("cap1", bmp->string());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(fs::path(*saved), profile_.root() / "ocr-history" / "cap1.png");
  auto bytes = read_file(*saved);
  // Decoding the PNG again shows that the copy turned the bitmap's bottom-up rows and B, G, R, A
  // order back into top-down R, G, B, A.
  auto decoded = platform::decode_image(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 2);
  EXPECT_EQ(decoded->rgba, four_pixels());
  EXPECT_TRUE(fs::exists(*bmp));  // the source stays
  EXPECT_TRUE(copy_to_ocr_history_job("cap1", bmp->string()));  // replaced
}

TEST_F(OcrFiles, CopyFromASourceWithoutExtensionFailsAndWritesNothing) {
  fs::path src = profile_.dir() / "capture";
  // The content is a valid bitmap and just the name lacks an extension, so the failure comes from
  // the name.
  fs::copy_file(*temp::write_ocr_temp_bmp(four_pixels(), 2, 2, "x"), src);
  auto saved = copy_to_ocr_history_job("cap2", src.string());
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("open " + src.string() + ": ")) << saved.error();
  EXPECT_FALSE(fs::exists(profile_.root() / "ocr-history" / "cap2.png"));
  EXPECT_TRUE(copy_to_ocr_history_job("cap2", (profile_.dir() / "missing.png").string()).error().starts_with("open "));
}

TEST_F(OcrFiles, DeleteAndSize) {
  auto size = ocr_history_size_job();  // a fresh install: the folder is made
  ASSERT_TRUE(size);
  EXPECT_EQ(size->count, 0u);
  fs::path dir = profile_.root() / "ocr-history";
  EXPECT_TRUE(fs::is_directory(dir));
  // Three files of 5 bytes make 15. The size counts whatever lies in the folder, while deleting
  // below is limited to images.
  for (const char* name : {"a.png", "b.PNG", "notes.txt"}) std::ofstream(dir / name) << "12345";
  size = ocr_history_size_job();
  EXPECT_EQ(size->count, 3u);
  EXPECT_EQ(size->bytes, 15u);
  // Deleting an image that is not there succeeds, so a repeated delete does no harm.
  EXPECT_TRUE(delete_ocr_capture_job("missing"));
  EXPECT_TRUE(delete_ocr_capture_job("__all__"));
  EXPECT_FALSE(fs::exists(dir / "a.png"));
  // The match on ".png" is case-sensitive, so clearing leaves "b.PNG" in place just like the text
  // file.
  EXPECT_TRUE(fs::exists(dir / "b.PNG"));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  std::ofstream(dir / "c.png") << "x";
  EXPECT_TRUE(delete_ocr_capture_job("c"));
  EXPECT_FALSE(fs::exists(dir / "c.png"));
  EXPECT_EQ(delete_ocr_capture_job("a.b").error(), "invalid capture_id characters");
}

TEST_F(OcrFiles, HistoryCommandsAnswerThroughTheDispatcher) {
  testing::TestHost host;
  auto bmp = temp::write_ocr_temp_bmp(four_pixels(), 2, 2, "clipboard");
  auto copied = host.call("copy_to_ocr_history", {{"captureId", "c9"}, {"srcPath", bmp->string()}});
  ASSERT_TRUE(copied.ok()) << copied.error().dump();
  // The byte count is compared with the size of the file itself, as the PNG's compressed length is
  // not fixed here.
  EXPECT_EQ(host.call("get_ocr_history_size").value(), (json{{"count", 1}, {"bytes", fs::file_size(copied.value().get<std::string>())}}));
  EXPECT_EQ(host.call("delete_ocr_capture", {{"captureId", "c9"}}).value(), json(nullptr));
  EXPECT_EQ(host.call("delete_ocr_capture", {{"captureId", ""}}).error(), json("invalid capture_id length: 0"));
}

TEST_F(OcrFiles, ClearingReportsImagesThatCouldNotBeRemoved) {
  fs::path dir = *ensure_ocr_history_dir();
  for (const char* name : {"a.png", "b.png", "c.png", "d.txt"}) std::ofstream(dir / name) << "x";
  // The removing function is passed in, so a refusal can be staged for two names without changing
  // any permissions.
  auto refuse_b_and_c = [](const fs::path& path, std::error_code& ec) {
    if (path.filename() == "b.png" || path.filename() == "c.png") ec = std::make_error_code(std::errc::operation_not_permitted);
    else fs::remove(path, ec);
  };
  auto cleared = remove_history_images(dir, refuse_b_and_c);
  ASSERT_FALSE(cleared);
  // The order in which a folder is listed is not fixed, so the first failure may be "b.png" or
  // "c.png". The test therefore checks the folder and not the name.
  EXPECT_TRUE(cleared.error().starts_with("remove " + dir.string() + "/")) << cleared.error();
  EXPECT_TRUE(cleared.error().ends_with(": Operation not permitted (os error 1) (and 1 more)")) << cleared.error();
  EXPECT_FALSE(fs::exists(dir / "a.png"));  // the others still went
  EXPECT_TRUE(fs::exists(dir / "d.txt"));
  std::ofstream(dir / "e.png") << "x";
  // With a function that really removes files, the images left over from the first attempt go too,
  // and the result is a success.
  EXPECT_TRUE(remove_history_images(dir, [](const fs::path& path, std::error_code& ec) { fs::remove(path, ec); }));
}

uint32_t png_crc(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    // The CRC-32 that PNG uses, one bit at a time. Subtracting the low bit from 0 gives a mask of
    // all ones or all zeros, so the polynomial is applied only when that bit is set.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// PNG numbers are big-endian, unlike those in a bitmap: 40000 is written as 00 00 9C 40.
void put_be32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// A valid small PNG whose header declares the given size (its pixel data is a 1 x 1 image's).
fs::path png_declaring(const fs::path& path, uint32_t width, uint32_t height) {
  EXPECT_TRUE(write_rgba_png(path, {1, 2, 3, 255}, 1, 1));
  std::string bytes = read_file(path);
  put_be32(bytes, 16, width);
  put_be32(bytes, 20, height);
  // The header chunk's type starts at 12, after the 8-byte signature and a 4-byte length. The
  // checksum covers 4 bytes of type and 13 of data, 17 in all, and is stored at 29. Left as it
  // was, it could get the file refused as damaged before its size is looked at.
  put_be32(bytes, 29, png_crc(bytes.substr(12, 17)));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

// On Linux this value is in KiB. It is the highest use so far and does not fall when memory is
// freed, so even a short-lived large buffer shows up.
long peak_rss_kib() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Every command that reads an image file a caller names: refused at once for a
// FIFO (nothing would ever be written to it) and from the declared size for
// an image too large to hold.
TEST_F(OcrFiles, ImageInputIsBoundedForEveryReader) {
  testing::TestHost host;
  // The name ends in ".png" so that the pipe is refused for being a pipe and not for its
  // extension.
  const fs::path fifo = profile_.dir() / "pipe.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path huge = png_declaring(profile_.dir() / "huge.png", 40000, 40000);
  // 40000 x 40000 is 1600 megapixels, sixteen times the limit.
  const std::string too_large = "the image is too large: 40000x40000 pixels (at most 100 megapixels)";
  struct Case {
    std::string command;
    json args;
    json expected_error;
  };
  auto ocr_args = [](const fs::path& p) {
    return json{{"imagePath", p.string()}, {"lang", "en"}, {"cjkLatinSpace", true}, {"useNativeTextJoin", false}};
  };
  // The same refusal takes two shapes: native_ocr answers with an object holding a kind and a
  // message, the others with one string that starts with the action and the path.
  const Case cases[] = {
      {"native_ocr", ocr_args(fifo), {{"kind", "file_read_failed"}, {"message", "not a regular file"}}},
      {"native_ocr", ocr_args(huge), {{"kind", "file_read_failed"}, {"message", too_large}}},
      {"qr_detect", {{"imagePath", fifo.string()}}, "detect " + fifo.string() + ": not a regular file"},
      {"qr_detect", {{"imagePath", huge.string()}}, "detect " + huge.string() + ": " + too_large},
      {"copy_to_ocr_history", {{"captureId", "c1"}, {"srcPath", fifo.string()}}, "open " + fifo.string() + ": not a regular file"},
      {"copy_to_ocr_history", {{"captureId", "c2"}, {"srcPath", huge.string()}}, "open " + huge.string() + ": " + too_large},
  };
  const long rss_before = peak_rss_kib();
  for (const auto& c : cases) {
    // A reader stuck on the FIFO is freed by a writer coming and going, so a failure cannot hang the run.
    std::atomic<bool> answered{false};
    // The thread writes this and the loop reads it only after the join, so it needs no lock.
    json error;
    std::thread call([&] {
      auto r = host.call(c.command, c.args);
      if (!r.ok()) error = r.error();
      answered = true;
    });
    bool in_time = testing::eventually([&] { return answered.load(); }, std::chrono::seconds(30));
    if (!in_time) {
      // Opening a pipe for writing lets a reader blocked in its own open continue, and closing it
      // again gives that reader the end of the file.
      int fd = open(fifo.c_str(), O_WRONLY);
      if (fd >= 0) close(fd);
    }
    // The join comes before the checks, because destroying a thread that is still joinable ends
    // the whole process.
    call.join();
    EXPECT_TRUE(in_time) << c.command << " waited on " << c.args.dump();
    EXPECT_EQ(error, c.expected_error) << c.command << " " << c.args.dump();
  }
  // Nothing near the 6.4 GB such an image would take was ever held.
  EXPECT_LT(peak_rss_kib() - rss_before, 200 * 1024);
  // The copy must be refused before its target is created, so no empty or partial image appears in
  // the history.
  EXPECT_FALSE(fs::exists(profile_.root() / "ocr-history" / "c2.png"));
}

}  // namespace
}  // namespace velnor::ocr
