// Word errors of the built-in recognition (warm engines) against the
// Tesseract command line, on pages this program renders itself with Debian's
// fonts: English prose, a two-column page, German, Simplified Chinese and
// 9 px print. Per page: the errors of both against the source text (words in
// reading order, so a column read across counts; characters for Chinese),
// the median times and their ratio. Goals: the host's errors no more than the
// command line's on every page, its time at most 0.5 x the command line's.
#include <pango/pangocairo.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/ocr/native_ocr.h"
#include "platform/linux/tesseract_recognition.h"
#include "edit_distance.h"
#include "support/malloc_arenas.h"

namespace {

using velnor::bench::edit_distance;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Thirty lines at the default step of 35: the last starts at y = 20 + 35 * 29 = 1035 and still
// fits the default height of 1080. One more would start at 1070 and be cut off, which would count
// as errors on both sides.
const std::vector<std::string> kEnglish = {
    "The morning train left the station a few minutes late, and most of the",
    "passengers had already settled into their seats with a newspaper or a",
    "cup of coffee. Outside the windows the fields were still grey with frost,",
    "and a thin mist hung over the river where it bent around the old mill.",
    "Nobody seemed to mind the delay; the conductor walked slowly through the",
    "carriages, checking tickets and answering questions about connections.",
    "A woman near the door was reading a letter for the third time, folding it",
    "carefully each time she finished, as if the paper itself might change",
    "what it said. Two students argued quietly about a problem in chemistry,",
    "drawing diagrams on the back of an envelope and crossing them out again.",
    "By the time the train reached the first town, the sun had come through",
    "the clouds and the frost was beginning to melt along the edges of the",
    "roofs. The platform was crowded with people carrying bags and boxes, and",
    "for a while the carriage filled with cold air and the noise of voices.",
    "Then the doors closed, the whistle sounded, and the journey went on.",
    "Most travellers never notice how many small decisions keep a railway",
    "running: the timing of signals, the order of trains on a single track,",
    "the number of carriages needed on a busy Friday evening in the winter.",
    "Each of these choices is made by someone who will never meet the people",
    "whose day depends on it, and who is thanked only when nothing goes wrong.",
    "In the afternoon the line climbs into the hills, passing through long",
    "tunnels and over bridges built more than a century ago by workers whose",
    "names are recorded on a small stone beside the highest viaduct. Few",
    "people stop to read them, but the stone is cleaned every spring by the",
    "members of a local society who also keep a museum in the old station.",
    "Their collection includes lamps, uniforms, tickets and a clock that was",
    "once the most accurate in the county and still keeps very good time.",
    "When the train finally arrives in the city, it is dark and raining, and",
    "the passengers hurry away under umbrellas without looking back at the",
    "engine that carried them all the way across the country in one day.",
};

const std::vector<std::string> kLeftColumn = {
    "Gardens in small towns often",  "tell more about their owners",   "than the houses behind them.",
    "A neat row of vegetables may",  "belong to someone who plans",    "every week in advance, while",
    "a tangle of roses and weeds",   "suggests a person who prefers",  "surprise to order. Both can",
    "be beautiful in their own way", "and both need patient work.",    "Water is the first concern",
    "in a dry summer, when even",    "the oldest trees look tired.",
};
// Drawn at the same heights as kLeftColumn, so each of its 14 lines shares a row with a left one.
// A reader that runs across the gap mixes the two texts and pays for it in word errors.
const std::vector<std::string> kRightColumn = {
    "The market opens at seven and",   "by eight the square is full of", "voices, carts and the smell of",
    "fresh bread. Farmers bring eggs", "cheese and honey from villages", "in the valley, and the baker",
    "sells out before nine on most",   "days. Visitors are surprised",   "by how friendly the traders are",
    "and how little they charge for",  "fruit picked the same morning.", "In the afternoon the square is",
    "quiet again, swept clean, with",  "only pigeons left to search it.",
};

// Words are compared as whole UTF-8 strings, so a lost umlaut or a wrong ß makes the whole word
// wrong.
const std::vector<std::string> kGerman = {
    "Am frühen Morgen gingen wir durch den stillen Wald zum See hinunter.",
    "Die Sonne stand noch tief, und über dem Wasser lag ein feiner Nebel.",
    "Ein Fischer saß regungslos in seinem Boot und wartete geduldig.",
    "Später frühstückten wir auf der Terrasse einer kleinen Gaststätte.",
    "Die Wirtin brachte frisches Brot, Butter, Käse und heißen Kaffee.",
    "Sie erzählte uns von den Wintern, in denen der See ganz zufror.",
    "Dann konnten die Kinder des Dorfes bis zur Insel hinüberlaufen.",
    "Heute ist das selten geworden, denn die Winter sind milder.",
    "Nach dem Essen wanderten wir weiter über die grünen Hügel.",
    "Überall blühten Blumen, und die Bienen summten zwischen ihnen.",
    "Am Abend erreichten wir müde, aber glücklich unser Gasthaus.",
    "Der Tag war lang gewesen, doch keiner von uns bereute ihn.",
};

// The text has no spaces, so words_of would see each line as a single word; this page is therefore
// counted in characters, and the full-width punctuation counts too.
const std::vector<std::string> kChinese = {
    "我们认为今天天气很好，适合去公园散步。",
    "他把这篇文章读了两遍，并翻译成英文。",
    "图书馆里有很多学生在安静地看书、写字。",
    "这个城市的交通比以前方便多了。",
    "妈妈每天早上六点起床，给全家做早饭。",
    "老师说明天的考试会比上次难一些。",
    "我们坐火车去北京，路上看到了很多山。",
    "春天来了，花园里的花都开了。",
    "他喜欢在周末和朋友一起打篮球。",
    "这家饭店的菜很好吃，价格也不贵。",
    "孩子们在河边玩水、唱歌、做游戏。",
    "晚上我们一起看电影，然后回家休息。",
};

const std::vector<std::string> kSmallPrint = {
    "Settings are saved when the window closes and loaded again at start.",
    "Press the shortcut twice to open the panel without a selection.",
    "Each service can be turned off in the list on the left side.",
    "The history keeps the last thousand translations on this computer.",
    "Drag a file onto the window to read the text of an image.",
    "A double click on a word shows its meaning in a small card.",
    "The card closes by itself when the pointer leaves it for a while.",
    "Languages can be chosen for each service in its own settings.",
    "Use the arrow keys to move between the results of the services.",
    "Copying a result puts its text on the clipboard as plain text.",
    "The tray icon menu has entries for the main functions of the tool.",
    "A red dot beside a service means that its last request failed.",
    "Requests time out after thirty seconds without an answer.",
    "The window remembers its size and position for the next time.",
    "Dark mode follows the desktop unless it is set in the settings.",
    "Text in pictures is read on this computer and never uploaded.",
    "Updates are checked once a day while the program is running.",
    "Logs are kept for seven days in the folder of the program.",
    "Every shortcut can be changed or removed in the settings.",
    "The help page lists all the commands of the local server.",
};

// pages() fills the first seven members by position, so a member added or moved among them shifts
// the values after it. `source` is what the results are compared with and `columns` is what gets
// drawn; both must hold the same text, or correct readings count as errors.
struct Page {
  std::string name;
  std::string lang;      // the host's language tag
  std::string cli_lang;  // the command line's pack
  bool characters = false;
  std::vector<std::string> source;  // in reading order
  std::string font;
  double pixels = 22;
  int width = 1920;
  int height = 1080;
  std::vector<std::pair<int, std::vector<std::string>>> columns;  // left edge, lines
  // Distance between the tops of two lines in pixels; it has to exceed the line height of the
  // font, or the lines overlap.
  double line_step = 35;
};

// Draws the page as black text on white, with one layout reused for all lines, and writes it as a
// PNG. The host and the command line both read this same file.
void render(const fs::path& path, const Page& page) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, page.width, page.height);
  cairo_t* cr = cairo_create(surface);
  // A new image surface is zeroed, which is black in RGB24; without this white fill the black text
  // would not show.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string(page.font.c_str());
  // Pango counts in units of 1/1024, so 22 px becomes 22528. The absolute size is in pixels; the
  // plain size setter takes points, and the text would then grow with the font resolution.
  pango_font_description_set_absolute_size(font, page.pixels * PANGO_SCALE);
  // The layout keeps its own copy of the description, and later changes of the text leave the font
  // as it is, so setting it once covers every line.
  pango_layout_set_font_description(layout, font);
  for (const auto& [left, lines] : page.columns) {
    for (size_t i = 0; i < lines.size(); ++i) {
      pango_layout_set_text(layout, lines[i].c_str(), -1);
      cairo_move_to(cr, left, 20 + page.line_step * static_cast<double>(i));
      pango_cairo_show_layout(cr, layout);
    }
  }
  cairo_surface_write_to_png(surface, path.c_str());
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// Splits at white space only, so line breaks make no difference, but punctuation stays with its
// word: "coffee" read for "coffee." is a wrong word.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The characters of a text without white space, as UTF-8 sequences.
std::vector<std::string> characters_of(const std::string& text) {
  std::vector<std::string> out;
  // The step is taken inside the loop, by the length of the sequence just read.
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: "ü" starts with C3 and takes 2 bytes, "我" starts with E6 and
    // takes 3. If the text ends inside a sequence, substr returns the shorter rest.
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    std::string ch = text.substr(i, n);
    i += n;
    // The form feed is in the list because the command line ends a page of text with one; it must
    // not count as a wrong character.
    if (ch != " " && ch != "\n" && ch != "\t" && ch != "\r" && ch != "\f") out.push_back(ch);
  }
  return out;
}

// The line break after each line keeps its last word apart from the first of the next: "of the"
// and "passengers" would otherwise give "thepassengers".
std::string source_text(const Page& page) {
  std::string want;
  for (const auto& l : page.source) want += l + "\n";
  return want;
}

// A count, not a rate. A recognition that failed arrives here as an empty text and so costs every
// word or character of the page.
size_t errors(const Page& page, const std::string& got) {
  const std::string want = source_text(page);
  return page.characters ? edit_distance(characters_of(got), characters_of(want))
                         : edit_distance(words_of(got), words_of(want));
}

// Splits the source just as errors() does, so the two printed numbers can be set against each
// other: 3 errors of 300 words are 1 %.
size_t units(const Page& page) {
  const std::string want = source_text(page);
  return page.characters ? characters_of(want).size() : words_of(want).size();
}

// Turns the callback interface into a blocking call, so that the caller can time it from outside.
// A failed recognition becomes an empty text.
std::string run_host(velnor::ocr::OcrEngineState& engines, const fs::path& png, const std::string& lang) {
  // The callback refers to this local by reference; get() below holds the function here until the
  // value is set. The callback has to come exactly once: without it get() waits forever, and a
  // second set_value throws.
  std::promise<std::string> done;
  velnor::ocr::recognize_image_file(engines, png.string(), lang, true, false,
                                    [&](auto result) { done.set_value(result ? result->text : std::string()); });
  return done.get_future().get();
}

// Starts a new process for each page, so the measured time includes its start and the loading of
// the language pack. The lone dash sends the text to standard output, and the messages are dropped
// to keep them out of the printed table.
std::string run_cli(const fs::path& png, const std::string& pack) {
  std::string command = "tesseract " + png.string() + " - -l " + pack + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  // Waits for the process to end, so its shutdown is part of the time as well. The exit status is
  // not looked at; a run that printed nothing shows up as errors instead.
  pclose(pipe);
  return out;
}

// The process's private memory (RssAnon), in MB.
double private_mb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  // Without the file, or without the RssAnon line in it, the result is 0 and not an error.
  if (!f) return 0;
  char line[256];
  double kb = 0;
  while (std::fgets(line, sizeof line, f)) {
    // On other lines the literal text does not match, sscanf converts nothing and kb keeps its
    // value.
    if (std::sscanf(line, "RssAnon: %lf kB", &kb) == 1) break;
  }
  std::fclose(f);
  return kb / 1024;
}

// Takes a copy, so the sorting leaves the caller's list alone. An even count gives the upper of
// the two middle values: 10, 20, 30, 40 gives 30. The list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A member not set here keeps its default from Page. When lines are added, the height has to grow
// too: the last line starts at 20 + line_step * (lines - 1).
std::vector<Page> pages() {
  std::vector<Page> out;
  Page english{"English prose, 30 lines", "en", "eng", false, kEnglish, "DejaVu Sans", 22};
  english.columns = {{40, kEnglish}};
  out.push_back(english);

  Page columns{"Two columns, 14 + 14 lines", "en", "eng", false, kLeftColumn, "DejaVu Sans", 22};
  // The whole left column comes before the right one, as a person reads them; this order is what
  // makes reading across the columns an error.
  columns.source.insert(columns.source.end(), kRightColumn.begin(), kRightColumn.end());
  columns.columns = {{40, kLeftColumn}, {520, kRightColumn}};
  columns.width = 1000;
  columns.height = 540;
  out.push_back(columns);

  Page german{"German, 12 lines", "de", "deu", false, kGerman, "DejaVu Serif", 22};
  german.columns = {{40, kGerman}};
  german.height = 480;
  out.push_back(german);

  Page chinese{"Simplified Chinese, 12 lines", "zh-Hans", "chi_sim", true, kChinese, "Noto Sans CJK SC", 24};
  chinese.columns = {{40, kChinese}};
  chinese.width = 900;
  chinese.height = 520;
  chinese.line_step = 38;
  out.push_back(chinese);

  Page small{"9 px print, 20 lines", "en", "eng", false, kSmallPrint, "DejaVu Sans", 9};
  small.columns = {{10, kSmallPrint}};
  small.width = 420;
  // The last of the 20 lines starts at 20 + 12 * 19 = 248, which leaves exactly one step of 12 px
  // below it.
  small.height = 260;
  small.line_step = 12;
  out.push_back(small);
  return out;
}

}  // namespace

// Returns 0 whether or not the goals are met; the verdict stands only in the printed lines.
int main(int argc, char** argv) {
  velnor::support::limit_malloc_arenas();  // as the program does
  // A missing command makes the shell return a non-zero status. That ends the run as skipped, with
  // exit code 0, so a machine without Tesseract does not report a failure.
  if (std::system("tesseract --version >/dev/null 2>&1") != 0) {
    std::puts("tesseract command not installed: skipped");
    return 0;
  }
  // At least one run, because median() needs a value; an argument that is not a number is read as
  // 0 and becomes 1.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const bool show_text = std::getenv("VELNOR_OCR_BENCH_TEXT") != nullptr;
  // The process id keeps two runs at the same time out of each other's pages.
  fs::path dir = fs::temp_directory_path() / ("velnor-ocr-accuracy-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The last argument 0 leaves a value already in the environment in force. One above 60000 would
  // outlast the wait for the engines near the end of main.
  setenv("VELNOR_OCR_IDLE_RELEASE_MS", "3000", 0);  // engines freed 3 s after the last page
  // Declared before the engine state that holds a pointer to it, so it is destroyed after it.
  velnor::platform::TesseractRecognition tesseract;
  velnor::ocr::OcrEngineState engines(&tesseract);
  // Called before the first memory reading, so whatever this call sets up is not charged to the
  // pages.
  engines.pool();
  const double memory_before = private_mb();

  std::printf("| page | source | host errors | CLI errors | host ms | CLI ms | host / CLI |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  double host_total = 0, cli_total = 0;
  bool errors_ok = true;
  int index = 0;
  for (const auto& page : pages()) {
    fs::path png = dir / ("page-" + std::to_string(index++) + ".png");
    render(png, page);
    std::string host_text = run_host(engines, png, page.lang);  // warms the engines of the language
    std::string cli_text;
    std::vector<double> host_ms, cli_ms;
    // Host and command line take turns within each run, so a change in the machine's load falls on
    // both and not on one of them.
    for (int i = 0; i < runs; ++i) {
      auto a = Clock::now();
      host_text = run_host(engines, png, page.lang);
      auto b = Clock::now();
      cli_text = run_cli(png, page.cli_lang);
      auto c = Clock::now();
      host_ms.push_back(std::chrono::duration<double, std::milli>(b - a).count());
      cli_ms.push_back(std::chrono::duration<double, std::milli>(c - b).count());
    }
    // Compares the texts of the last run only; earlier runs count just for their times.
    size_t he = errors(page, host_text), ce = errors(page, cli_text);
    // Once one page has more host errors than command line errors, this stays false to the end.
    errors_ok = errors_ok && he <= ce;
    // The totals are sums of medians, so slow pages weigh more than in a mean of the ratios:
    // 100/400 and 50/100 ms give 150/500 = 0.30, not 0.375.
    host_total += median(host_ms);
    cli_total += median(cli_ms);
    std::printf("| %s | %zu %s | %zu | %zu | %.0f | %.0f | %.2f |\n", page.name.c_str(), units(page),
                page.characters ? "characters" : "words", he, ce, median(host_ms), median(cli_ms),
                median(host_ms) / median(cli_ms));
    if (show_text) std::printf("host:\n%s\ncli:\n%s\n", host_text.c_str(), cli_text.c_str());
    // The pages are deleted at the end; this variable names an existing directory that receives
    // copies. The names are the same in every run, hence the overwriting.
    if (const char* keep = std::getenv("VELNOR_OCR_BENCH_KEEP")) fs::copy_file(png, fs::path(keep) / png.filename(), fs::copy_options::overwrite_existing);
  }
  std::printf("all pages: host %.0f ms, CLI %.0f ms, ratio %.2f (goal <= 0.5); host errors %s the CLI's on every page\n",
              host_total, cli_total, host_total / cli_total, errors_ok ? "at most" : "ABOVE");
  const double memory_after = private_mb();
  // Looks every 100 ms, for about 60 s at most, until no engine set is left. If some remain by
  // then, the last memory figure still includes them.
  for (int i = 0; i < 600 && engines.pool().sets() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the trim after the engines went
  std::printf("private memory: %.0f MB before the first page, %.0f MB after the pages, %.0f MB once the engines were freed\n",
              memory_before, memory_after, private_mb());
  double load[3] = {0, 0, 0};
  // Only the average over the last minute is printed, and the benchmark's own work is part of it.
  // getloadavg returns -1 on failure, and the line is then left out.
  if (getloadavg(load, 3) > 0) std::printf("load average: %.1f on %u cores\n", load[0], std::thread::hardware_concurrency());
  fs::remove_all(dir);
  return 0;
}
