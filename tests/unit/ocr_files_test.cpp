// The temporary capture images and the OCR history folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t u32_at(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// A 2 x 2 image: red, green on top; blue, white below.
std::vector<uint8_t> four_pixels() { return {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}; }

class OcrFiles : public ::testing::Test {
 protected:
  testing::TempProfile profile_;
  testing::ScopedEnv tmp_{"TMPDIR", profile_.dir().string()};
};

TEST_F(OcrFiles, TempBitmapHasTheV4HeaderBottomUpRowsAndAPrivateName) {
  auto one = temp::write_ocr_temp_bmp({1, 2, 3, 4}, 1, 1, "clipboard");
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(fs::file_size(*one), 126u);
  std::string name = one->filename().string();
  std::string pid = std::to_string(getpid());
  ASSERT_TRUE(name.starts_with("ocr-clipboard-")) << name;
  ASSERT_TRUE(name.ends_with("-" + pid + ".bmp")) << name;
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
  EXPECT_EQ(u32_at(bytes, 54), 0x00FF0000u);
  EXPECT_EQ(u32_at(bytes, 66), 0xFF000000u);
  // First stored row is the image's bottom row (blue, white), as B, G, R, A.
  EXPECT_EQ(bytes.substr(122, 8), std::string("\xFF\x00\x00\xFF\xFF\xFF\xFF\xFF", 8));
  EXPECT_EQ(bytes.substr(130, 8), std::string("\x00\x00\xFF\xFF\x00\xFF\x00\xFF", 8));
}

TEST_F(OcrFiles, TempBitmapNamesTakenInTheSameMillisecondGetACounter) {
  std::set<fs::path> paths;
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
  std::ofstream(blocked / ("velnor-" + std::to_string(getuid()))) << "a file where the folder belongs";
  testing::ScopedEnv tmp("TMPDIR", blocked.string());
  auto p = temp::write_ocr_temp_bmp({1, 2, 3, 4}, 1, 1, "struct");
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().starts_with("create ")) << p.error();
}

TEST_F(OcrFiles, CaptureIdRules) {
  EXPECT_TRUE(validate_capture_id("__all__"));
  EXPECT_TRUE(validate_capture_id("01HZX-abc_9"));
  EXPECT_EQ(validate_capture_id("").error(), "invalid capture_id length: 0");
  EXPECT_EQ(validate_capture_id(std::string(33, 'a')).error(), "invalid capture_id length: 33");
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
  auto decoded = platform::decode_image(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 2);
  EXPECT_EQ(decoded->rgba, four_pixels());
  EXPECT_TRUE(fs::exists(*bmp));  // the source stays
  EXPECT_TRUE(copy_to_ocr_history_job("cap1", bmp->string()));  // replaced
}

TEST_F(OcrFiles, CopyFromASourceWithoutExtensionFailsAndWritesNothing) {
  fs::path src = profile_.dir() / "capture";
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
  for (const char* name : {"a.png", "b.PNG", "notes.txt"}) std::ofstream(dir / name) << "12345";
  size = ocr_history_size_job();
  EXPECT_EQ(size->count, 3u);
  EXPECT_EQ(size->bytes, 15u);
  EXPECT_TRUE(delete_ocr_capture_job("missing"));
  EXPECT_TRUE(delete_ocr_capture_job("__all__"));
  EXPECT_FALSE(fs::exists(dir / "a.png"));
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
  EXPECT_EQ(host.call("get_ocr_history_size").value(), (json{{"count", 1}, {"bytes", fs::file_size(copied.value().get<std::string>())}}));
  EXPECT_EQ(host.call("delete_ocr_capture", {{"captureId", "c9"}}).value(), json(nullptr));
  EXPECT_EQ(host.call("delete_ocr_capture", {{"captureId", ""}}).error(), json("invalid capture_id length: 0"));
}

}  // namespace
}  // namespace velnor::ocr
