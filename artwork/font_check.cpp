/*
 * Asks fontconfig which font it would really use for bold B612, and fails unless that font's
 * family is B612.
 */
#include "artwork/font_check.h"

#include <fontconfig/fontconfig.h>

#include <stdexcept>
#include <string>

namespace artwork {

void require_b612() {
  FcPattern* wanted = FcNameParse(reinterpret_cast<const FcChar8*>("B612:bold"));
  // The same substitutions a real lookup applies are run first, so the match is the font cairo
  // would get.
  FcConfigSubstitute(nullptr, wanted, FcMatchPattern);
  FcDefaultSubstitute(wanted);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, wanted, &result);
  std::string family;
  FcChar8* name = nullptr;
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch)
    family = reinterpret_cast<const char*>(name);
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(wanted);
  // With no match, the family stays empty and the message shows ''.
  if (family != "B612")
    throw std::runtime_error("artgen: the B612 typeface is not installed (fonts-b612); found '" + family + "'");
}

}  // namespace artwork
