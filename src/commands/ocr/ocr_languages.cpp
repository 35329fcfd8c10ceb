/*
 * Translates between language tags and language pack names through one static table, with ICU
 * taking tags apart and naming them. A request is either "auto", which gathers tags from the
 * locale environment variables, or a single tag, which must be well formed. Both end in the same
 * tag-to-pack lookup and are then held against the caller's list of installed packs. The list for
 * display goes the other way, from installed packs to tags and labels.
 */
#include "commands/ocr/ocr_languages.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "support/text.h"

namespace velnor::ocr {
namespace {

// Tags (lower case) and their packs; the first tag of a pack is the one the list shows.
constexpr std::pair<const char*, const char*> kTagPacks[] = {
    {"en", "eng"},      {"de", "deu"},          {"fr", "fra"},         {"es", "spa"},     {"it", "ita"},
    {"pt", "por"},      {"nl", "nld"},          {"sv", "swe"},         {"da", "dan"},     {"nb", "nor"},
    {"no", "nor"},      {"nn", "nor"},          {"fi", "fin"},         {"pl", "pol"},     {"cs", "ces"},
    {"sk", "slk"},      {"hu", "hun"},          {"ro", "ron"},         {"ru", "rus"},     {"uk", "ukr"},
    {"be", "bel"},      {"bg", "bul"},          {"el", "ell"},         {"tr", "tur"},     {"ar", "ara"},
    {"he", "heb"},      {"fa", "fas"},          {"hi", "hin"},         {"bn", "ben"},     {"ta", "tam"},
    {"te", "tel"},      {"ur", "urd"},          {"th", "tha"},         {"vi", "vie"},     {"id", "ind"},
    {"ms", "msa"},      {"ja", "jpn"},          {"ko", "kor"},         {"zh-cn", "chi_sim"}, {"zh-hans", "chi_sim"},
    {"zh-sg", "chi_sim"}, {"zh", "chi_sim"},    {"zh-tw", "chi_tra"},  {"zh-hant", "chi_tra"}, {"zh-hk", "chi_tra"},
    {"zh-mo", "chi_tra"}, {"hr", "hrv"},        {"sr", "srp"},         {"sr-latn", "srp_latn"}, {"sl", "slv"},
    {"et", "est"},      {"lv", "lav"},          {"lt", "lit"},         {"ca", "cat"},     {"eu", "eus"},
    {"gl", "glg"},      {"ga", "gle"},          {"cy", "cym"},         {"is", "isl"},     {"mk", "mkd"},
    {"sq", "sqi"},      {"hy", "hye"},          {"ka", "kat"},         {"kk", "kaz"},     {"az", "aze"},
    {"uz", "uzb"},      {"af", "afr"},          {"sw", "swa"},         {"tl", "tgl"},     {"fil", "fil"},
    {"la", "lat"},      {"eo", "epo"},          {"mr", "mar"},         {"ne", "nep"},     {"gu", "guj"},
    {"kn", "kan"},      {"ml", "mal"},          {"pa", "pan"},         {"si", "sin"},     {"km", "khm"},
    {"lo", "lao"},      {"my", "mya"},          {"mn", "mon"},         {"am", "amh"},     {"yi", "yid"},
};

// Table keys are lower case with hyphens, so tags must pass through here before a lookup. This is
// also where the underscore of a locale such as "de_DE" goes, giving "de-de".
std::string lower_tag(std::string tag) {
  std::replace(tag.begin(), tag.end(), '_', '-');
  return text::ascii_lower(tag);
}

const char* lookup(const std::string& key) {
  for (const auto& [tag, pack] : kTagPacks) {
    if (key == tag) return pack;
  }
  return nullptr;
}

bool installed_has(const std::vector<std::string>& installed, const std::string& pack) {
  return std::find(installed.begin(), installed.end(), pack) != installed.end();
}

// "de_DE.UTF-8@euro" → "de-DE"; "" for C and POSIX.
std::string tag_of_locale(std::string value) {
  // With neither "." nor "@" present, find_first_of returns npos and substr keeps the whole value.
  value = value.substr(0, value.find_first_of(".@"));
  if (value.empty() || value == "C" || value == "POSIX") return {};
  return value;
}

}  // namespace

void to_json(json& j, const OcrLanguage& language) { j = json{{"code", language.code}, {"label", language.label}}; }

// Splits at hyphens and checks each subtag: the first has 2 to 8 letters, later ones 1 to 8
// letters or digits. Only the form is checked, not whether the language exists. "en_US" fails
// because an underscore is neither.
bool is_language_tag(const std::string& tag) {
  if (tag.empty() || tag.size() > 64) return false;
  size_t start = 0;
  bool first = true;
  // The loop also runs with start equal to the size, so a trailing hyphen yields an empty last
  // part: "en-" is refused at start 3.
  while (start <= tag.size()) {
    size_t end = tag.find('-', start);
    if (end == std::string::npos) end = tag.size();
    std::string_view part(tag.data() + start, end - start);
    if (part.empty() || part.size() > 8) return false;
    for (char c : part) {
      bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      bool digit = c >= '0' && c <= '9';
      if (!(alpha || (digit && !first))) return false;
    }
    if (first && (part.size() < 2 || part.size() > 8)) return false;
    first = false;
    start = end + 1;
  }
  return true;
}

// Tries the most specific key first, so that script or region can pick the pack before the bare
// language does. "zh-Hant-HK" is not in the table as a whole, but "zh-hant" is and gives chi_tra;
// falling straight to "zh" would give chi_sim.
std::string pack_for_tag(const std::string& tag) {
  std::string key = lower_tag(tag);
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(key, status);
  if (U_FAILURE(status)) return {};
  std::string language = text::ascii_lower(locale.getLanguage());
  std::string script = text::ascii_lower(locale.getScript());
  std::string region = text::ascii_lower(locale.getCountry());
  // A tag without script or region leaves keys such as "en-", which match no table entry and fall
  // through to the language alone.
  for (const std::string& candidate :
       {key, language + "-" + script, language + "-" + region, language}) {
    if (const char* pack = lookup(candidate)) return pack;
  }
  return {};
}

// The three packs named here need capitals that the table lacks; its first entry for chi_sim would
// return "zh-cn". For the rest table order decides: "nor" gives "nb", as that stands before "no"
// and "nn".
std::string tag_for_pack(const std::string& pack) {
  if (pack == "chi_sim") return "zh-CN";
  if (pack == "chi_tra") return "zh-TW";
  if (pack == "srp_latn") return "sr-Latn";
  for (const auto& [tag, p] : kTagPacks) {
    if (pack == p) return tag;
  }
  return pack;
}

// Collects tags in order of preference, then maps them. With LANGUAGE "de_AT:fr", LANG
// "de_DE.UTF-8" and only deu and eng installed, the result is deu, eng: fr has no installed pack
// and the second German tag is a repeat.
std::vector<std::string> auto_packs(const std::vector<std::string>& installed) {
  std::vector<std::string> tags;
  if (const char* language = std::getenv("LANGUAGE"); language && *language) {
    std::string list = language;
    for (size_t start = 0; start <= list.size();) {
      // The last entry has no colon after it, so npos is cut down to the list's size; start then
      // passes the size and the loop ends. Empty entries become empty tags, which are skipped
      // below.
      size_t end = std::min(list.find(':', start), list.size());
      tags.push_back(tag_of_locale(list.substr(start, end - start)));
      start = end + 1;
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = std::getenv(name); value && *value) tags.push_back(tag_of_locale(value));
  }
  std::vector<std::string> packs;
  auto add = [&](const std::string& pack) {
    if (!pack.empty() && installed_has(installed, pack) && !installed_has(packs, pack)) packs.push_back(pack);
  };
  for (const auto& tag : tags) {
    if (!tag.empty()) add(pack_for_tag(tag));
  }
  add("eng");
  return packs;
}

// The error kind separates a malformed tag (InvalidTag) from a well-formed one without a usable
// pack (Missing). "auto" has to be handled before the tag check, since it would itself pass as a
// four-letter tag.
Result<std::vector<std::string>, PackError> resolve_packs(const std::string& lang,
                                                          const std::vector<std::string>& installed) {
  if (lang == "auto") {
    auto packs = auto_packs(installed);
    // eng is added whenever it is installed, so this needs both eng and every pack of the user's
    // locale to be absent.
    if (packs.empty()) return Err{PackError{PackProblem::Missing, "no language pack of the user's languages installed"}};
    return packs;
  }
  if (!is_language_tag(lang)) return Err{PackError{PackProblem::InvalidTag, "not a BCP-47 language tag"}};
  std::string pack = pack_for_tag(lang);
  if (pack.empty()) return Err{PackError{PackProblem::Missing, "no language pack known for " + lang}};
  if (!installed_has(installed, pack)) return Err{PackError{PackProblem::Missing, pack + ".traineddata not installed"}};
  return std::vector<std::string>{pack};
}

std::vector<OcrLanguage> list_ocr_languages(const std::vector<std::string>& installed) {
  std::vector<OcrLanguage> out{{"auto", "Auto"}};
  for (const auto& pack : installed) {
    if (pack == "osd" || pack == "equ" || pack.empty()) continue;
    std::string code = tag_for_pack(pack);
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(code, status);
    std::string label;
    // A pack the table does not know comes back as its own name, which is no tag to ask ICU about;
    // its label stays empty and falls back to the code. Names are given in ICU's default locale.
    if (U_SUCCESS(status) && code != pack) {
      icu::UnicodeString name;
      locale.getDisplayName(name);
      name.toUTF8String(label);
    }
    out.push_back({code, label.empty() ? code : label});
  }
  return out;
}

}  // namespace velnor::ocr
