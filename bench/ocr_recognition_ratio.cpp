// The built-in recognition with warm engines against the Tesseract command
// line on one 1920 x 1080 PNG of 30 rendered lines: median times, their
// ratio (goal: at most 0.5), the character accuracy against the rendered text
// (goal: at least 98 %) and the cores used.
#include <pango/pangocairo.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "commands/ocr/native_ocr.h"
#include "edit_distance.h"
#include "platform/linux/tesseract_recognition.h"

namespace {

using velnor::bench::edit_distance;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The index is taken modulo the length of this list, so adding or removing a word changes the
// whole page and makes its times hard to compare with earlier ones.
const char* kWords[] = {"quick", "brown", "fox",    "jumps",  "over",  "lazy",   "dogs",   "while", "seven",
                        "wizards", "quietly", "pack", "boxes", "with", "liquor", "jugs", "every", "morning",
                        "bright", "river", "stones", "carry", "light", "toward", "distant", "harbour", "13", "42"};

std::vector<std::string> make_lines() {
  std::vector<std::string> lines;
  // A fixed seed gives the same 30 lines on every run.
  unsigned seed = 7;
  for (int i = 0; i < 30; ++i) {
    std::string line;
    for (int w = 0; w < 9; ++w) {
      // Unsigned arithmetic wraps at 2^32 by definition. From seed 7 the first value is
      // 3429651764; shifted by 16 it is 52332, and 52332 % 28 = 0 picks "quick". The shift drops
      // the low bits, which repeat after short periods in such a generator.
      seed = seed * 1103515245u + 12345u;
      line += (w ? " " : "") + std::string(kWords[(seed >> 16) % (sizeof kWords / sizeof *kWords)]);
    }
    lines.push_back(line + ".");
  }
  return lines;
}

void render(const fs::path& path, const std::vector<std::string>& lines) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1920, 1080);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
  pango_font_description_set_absolute_size(font, 22 * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  for (size_t i = 0; i < lines.size(); ++i) {
    pango_layout_set_text(layout, lines[i].c_str(), -1);
    // The last line starts at 15 + 35 * 29 = 1030, still inside the height of 1080.
    cairo_move_to(cr, 40, 15 + 35.0 * i);
    pango_cairo_show_layout(cr, layout);
  }
  cairo_surface_write_to_png(surface, path.c_str());
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// Turns each run of white space into one space and drops it at both ends, so "a \n b\n" becomes "a
// b" and different line breaks cost no accuracy.
std::string squeeze(const std::string& s) {
  std::string out;
  for (char c : s) {
    bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (space) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The share of the wanted text that needs no edit: 20 edits on 1000 characters give 0.98. A result
// with far more text than wanted can go below 0; `want` must hold some text, as its length is the
// divisor.
double accuracy(const std::string& got, const std::string& want) {
  return 1.0 - static_cast<double>(edit_distance(squeeze(got), squeeze(want))) / squeeze(want).size();
}

// Blocks until the callback has delivered the text, which also keeps the promise it refers to
// alive. A failure gives an empty text and so an accuracy of 0.
std::string run_native(velnor::ocr::OcrEngineState& engines, const fs::path& png) {
  std::promise<std::string> done;
  velnor::ocr::recognize_image_file(engines, png.string(), "en", false, false, [&](auto result) {
    done.set_value(result ? result->text : std::string());
  });
  return done.get_future().get();
}

// Names no language pack, so the command uses its default, English, which matches the "en" given
// to the host.
std::string run_cli(const fs::path& png) {
  std::string command = "tesseract " + png.string() + " - 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  pclose(pipe);
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  if (std::system("tesseract --version >/dev/null 2>&1") != 0) {
    std::puts("tesseract command not installed: skipped");
    return 0;
  }
  fs::path dir = fs::temp_directory_path() / ("velnor-ocr-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path png = dir / "lines.png";
  auto lines = make_lines();
  std::string want;
  for (const auto& l : lines) want += l + "\n";
  render(png, lines);

  velnor::platform::TesseractRecognition tesseract;
  velnor::ocr::OcrEngineState engines(&tesseract);
  std::string native_text = run_native(engines, png);  // warms the engines
  // Also run once untimed, so that its program and language files are already in the system's file
  // cache when the timing starts.
  std::string cli_text = run_cli(png);
  std::vector<double> native_ms, cli_ms;
  // An odd number of runs, so the median is the true middle value.
  for (int i = 0; i < 5; ++i) {
    auto a = Clock::now();
    native_text = run_native(engines, png);
    auto b = Clock::now();
    cli_text = run_cli(png);
    auto c = Clock::now();
    native_ms.push_back(std::chrono::duration<double, std::milli>(b - a).count());
    cli_ms.push_back(std::chrono::duration<double, std::milli>(c - b).count());
  }
  // Below 1 the host is faster; 300 ms against 750 ms gives 0.40.
  double ratio = median(native_ms) / median(cli_ms);
  std::printf("native_ocr (warm): %.0f ms median, tesseract CLI: %.0f ms median, ratio %.2f (goal <= 0.5)\n",
              median(native_ms), median(cli_ms), ratio);
  std::printf("character accuracy: native %.1f %%, tesseract CLI %.1f %% (goal >= 98 %%)\n",
              100 * accuracy(native_text, want), 100 * accuracy(cli_text, want));
  std::printf("cores used: %u recognition threads of %u cores\n", engines.pool().threads(),
              std::thread::hardware_concurrency());
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) > 0) std::printf("load average: %.1f\n", load[0]);
  fs::remove_all(dir);
  return 0;
}
