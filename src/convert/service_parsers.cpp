// The service captures are not converted by this version: none of their
// parsers recognises a line, so such captures are scanned and logged as
// "Unknown" with no quote.
#include "convert/service_parsers.h"

namespace qmx::convert {

int parseProdigy(Converter&, const std::string&) { return 0; }
int readMarketSummary(Converter&, const std::string&) { return 0; }
int parseDjHq(Converter&, const std::string&) { return 0; }
int parseTradeline(Converter&, const std::string&) { return 0; }
int parseGenieClosing(Converter&, const std::string&) { return 0; }
int parseGenieQuotes(Converter&, const std::string&) { return 0; }
int parseCisQuickQuote(Converter&, const std::string&) { return 0; }
int parseCisBasic(Converter&, const std::string&) { return 0; }
int parseCisCim(Converter&, const std::string&) { return 0; }
int parseDjCqe(Converter&, const std::string&) { return 0; }
void readCisTimeStamp(Converter&) {}
void readTickerConfig(Converter&) {}

}  // namespace qmx::convert
