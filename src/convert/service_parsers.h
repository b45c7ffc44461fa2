#pragma once

#include <string>

namespace qmx::convert {

class Converter;

// The parsers of the on-line services' captures, each (converter, line) ->
// non-zero when it recognised or used the line.
int parseProdigy(Converter& c, const std::string& line);
int readMarketSummary(Converter& c, const std::string& line);
int parseDjHq(Converter& c, const std::string& line);
int parseTradeline(Converter& c, const std::string& line);
int parseGenieClosing(Converter& c, const std::string& line);
int parseGenieQuotes(Converter& c, const std::string& line);
int parseCisQuickQuote(Converter& c, const std::string& line);
int parseCisBasic(Converter& c, const std::string& line);
int parseCisCim(Converter& c, const std::string& line);
int parseDjCqe(Converter& c, const std::string& line);
// Reads the CompuServe time stamp from the line after the banner.
void readCisTimeStamp(Converter& c);
// Reads "ticker.cnf", the market-indicator symbols.
void readTickerConfig(Converter& c);

}  // namespace qmx::convert
