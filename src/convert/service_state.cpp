/*
 * Provides the default market-indicator symbols, which a new ServiceState copies into its
 * indicators. SymbolList::nextToken reads one token after another from text, treating any
 * character in separators as a break.
 */
#include "convert/converter_state.h"

namespace qmx::convert {

// Ordered as the Code values of the Prodigy parser; entries with trailing blanks are used with the
// blanks.
const char* const kIndicatorDefaults[kIndicatorCodes] = {
    "SP-500", "SP-100", "DJ-30", "DJUA",   "DJTA",   "AVOL",   "NVOL",   "NYAD",   "NYDE",   "NYSE", "SPNU",
    "SPND",   "NYNH",   "NYNL",  "XMI",    "XOI",    "XII",    "XCI",    "NYNHNL", "COMP",   "INSR", "BANK",
    "FINL",   "TRAN",   "XSUV",  "PRMR  ", "TB91  ", "T182  ", "USTB-C", "SP-15 ", "SALO  ", "DJB ", "DJPU",
    "DJIL",   "XSUU",   "XSUD",  "XSUH",   "XSUL",   "XSUA",   "XSUC",   "XSNHNL", "SPAU",   "SPAD", "AMSH",
    "AMSL",   "AXAD",   "AXDE",  "AMNHNL", "AMEX",   "VALUL",  "R2000",
};

ServiceState::ServiceState() {
  for (int i = 0; i < kIndicatorCodes; ++i) indicators[static_cast<size_t>(i)] = kIndicatorDefaults[i];
}

// Gathers characters from position until a separator, which is consumed but not kept, or the end.
// A '\b' removes the last character gathered and is ignored when there is none. "AB\bC,D" with ","
// yields "AC", then "D". Adjacent separators yield an empty token.
std::string SymbolList::nextToken() {
  std::string token;
  while (position < text.size()) {
    char c = text[position++];
    if (separators.find(c) != std::string::npos) return token;
    if (c == '\b') {
      if (!token.empty()) token.pop_back();
      continue;
    }
    token += c;
  }
  return token;
}

}  // namespace qmx::convert
