#include "app/fonts.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

namespace tessaline {

namespace {

// Interface families first, then book families: a serif Simplified Chinese face still reads better
// than the Japanese forms.
const std::vector<std::string> PROPORTIONAL = {
    "Microsoft YaHei UI", "Microsoft YaHei",   "Noto Sans CJK SC",  "Source Han Sans SC",
    "Source Han Sans CN", "Noto Sans SC",      "WenQuanYi Micro Hei", "WenQuanYi Zen Hei",
    "Sarasa UI SC",       "Noto Serif CJK SC", "Source Han Serif SC", "Noto Serif SC",
    "AR PL UMing CN",
};
const std::vector<std::string> MONOSPACED = {
    "Noto Sans Mono CJK SC", "Sarasa Mono SC", "Source Han Mono SC", "WenQuanYi Zen Hei Mono",
    "WenQuanYi Micro Hei Mono",
};
const char* const NAMED_FONTS[] = {"TkDefaultFont", "TkTextFont",         "TkMenuFont", "TkHeadingFont",
                                   "TkCaptionFont", "TkSmallCaptionFont", "TkIconFont", "TkTooltipFont"};

// The first of `wanted` that `installed` holds, or "" when none.
std::string first_installed(const std::vector<std::string>& wanted, const std::vector<std::string>& installed) {
  for (const std::string& family : wanted) {
    if (std::find(installed.begin(), installed.end(), family) != installed.end()) return family;
  }
  return "";
}

}  // namespace

void use_chinese_fonts(tcl::Interp& interp) {
  std::vector<std::string> installed;
  try {
    installed = interp.split_list(interp.call_str({"font", "families"}));
  } catch (const std::exception&) {
    return;
  }
  const auto set_family = [&](const char* font, const std::string& family) {
    if (family.empty()) return;
    try {
      interp.call({"font", "configure", font, "-family", family});
    } catch (const std::exception&) {
    }
  };
  const std::string proportional = first_installed(PROPORTIONAL, installed);
  for (const char* font : NAMED_FONTS) set_family(font, proportional);
  // The log pane's font: only a monospaced family keeps it monospaced.
  set_family("TkFixedFont", first_installed(MONOSPACED, installed));
}

}  // namespace tessaline
