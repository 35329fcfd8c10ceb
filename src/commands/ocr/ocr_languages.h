// Recognition languages: BCP-47 tags and the language packs (traineddata
// names) that read them, the "auto" set from the user's locale, and the list
// the web UI offers.
#pragma once

#include <string>
#include <vector>

#include "support/json.h"
#include "support/result.h"

namespace velnor::ocr {

struct OcrLanguage {
  std::string code;
  std::string label;
};
void to_json(json& j, const OcrLanguage& language);

// The pack that reads a tag ("en-US" → "eng", "zh-TW" → "chi_tra"); empty
// when no pack is known for it.
std::string pack_for_tag(const std::string& tag);
// The tag the list shows for a pack ("chi_sim" → "zh-CN"); the pack's own name when none is known.
std::string tag_for_pack(const std::string& pack);
// Whether the text is a well-formed BCP-47 language tag.
bool is_language_tag(const std::string& tag);

// The packs of "auto": those of LANGUAGE, LC_ALL, LC_MESSAGES and LANG that
// are installed, then eng when installed; in that order, without repeats.
std::vector<std::string> auto_packs(const std::vector<std::string>& installed);

enum class PackProblem { InvalidTag, Missing };
struct PackError {
  PackProblem problem;
  std::string detail;
};
// The packs for a `lang` argument ("auto" or one tag), all installed.
Result<std::vector<std::string>, PackError> resolve_packs(const std::string& lang,
                                                          const std::vector<std::string>& installed);

// "auto" first, then each installed pack but osd and equ, with its display name.
std::vector<OcrLanguage> list_ocr_languages(const std::vector<std::string>& installed);

}  // namespace velnor::ocr
