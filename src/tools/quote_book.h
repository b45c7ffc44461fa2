#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/env.h"

namespace qmx::tools {

// One day of a security's prices, as the simulated services quote it.
struct DayQuote {
  float date = 0.0f;  // YYYMMDD
  float high = 0.0f;
  float low = 0.0f;
  float close = 0.0f;
  float volume = 0.0f;
};

struct SecurityQuotes {
  std::string symbol;
  std::string name;
  std::vector<DayQuote> days;  // oldest first; the last one is "today"
};

// The prices the simulated services know: read from a MetaStock or PRO data
// directory through the same classes the update run uses, or from a small
// quote file of SYMBOL,DATE,HIGH,LOW,CLOSE,VOLUME lines.
class QuoteBook {
 public:
  // False with `problem` set ("QUOTES.TXT:3: ...") when nothing usable was read.
  bool load(const std::string& path, platform::Env& env, std::string& problem);
  // Letter case does not matter, as on the services.
  const SecurityQuotes* find(const std::string& symbol) const;
  size_t size() const { return securities_.size(); }

 private:
  bool loadDirectory(const std::string& path, platform::Env& env, std::string& problem);
  bool loadQuoteFile(const std::string& path, platform::Env& env, std::string& problem);
  std::map<std::string, SecurityQuotes> securities_;
};

std::string upperCase(std::string text);

}  // namespace qmx::tools
