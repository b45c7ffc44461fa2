#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/env.h"
#include "tools/quote_book.h"

namespace qmx::tools {

struct HostSettings {
  std::string userId = "demo";
  std::string password = "demo";
  // "cis", "genie" or "dj": answer as that service at once; empty: the
  // packet network asks "Host Name:" first.
  std::string service;
  // The time the services print in their banners.
  platform::LocalTime clock;
};

// The far end of a call: a packet network's host prompt, then CompuServe
// (Basic Quotes), GEnie (closing quotes) or Dow Jones News/Retrieval (//CQE
// and //HQ), each with its logon, prompts and quote screens in the layouts
// that the capture converters read.
class ServiceHost {
 public:
  ServiceHost(const QuoteBook& book, const HostSettings& settings);

  // What the caller sees once the line is up.
  std::string greet();
  // One line the caller typed, without its CR. The answer, echo included;
  // `hangUp` set when the service drops the line after it.
  std::string line(const std::string& typed, bool& hangUp);
  // What the service sends again to a line left idle at a prompt (GEnie
  // repeats "Enter Ticker"), or nothing.
  std::string idle() const;
  // Whether the next line is a password: it is neither echoed nor logged.
  bool expectingSecret() const;
  // What the log may show of a typed line.
  std::string loggable(const std::string& typed) const;

 private:
  enum class State {
    HostName,
    CisUser,
    CisPassword,
    CisTop,
    CisInterface,
    CisRequest,
    GenieLogon,
    GenieMenu,
    GenieTicker,
    GeniePage,
    DjService,
    DjUser,
    DjPassword,
    DjTop,
    DjCqe,
    DjHq,
    DjHqPage,
  };

  std::string enter(const std::string& service);
  std::string cis(const std::string& typed, bool& hangUp);
  std::string genie(const std::string& typed, bool& hangUp);
  std::string dowJones(const std::string& typed, bool& hangUp);
  std::string refuse(State again, const std::string& text, bool& hangUp);

  std::string cisBanner() const;
  std::string cisAnswer(const std::string& symbol) const;
  std::string genieReport(const std::string& symbol) const;
  std::string cqeTable(const std::vector<std::string>& symbols) const;
  std::string hqQuery(const std::string& query);
  std::string nextPage(std::deque<std::string>& pages, State more, State done, const std::string& pause,
                       const std::string& end);

  const QuoteBook& book_;
  HostSettings settings_;
  State state_ = State::HostName;
  std::string userTyped_;
  int failures_ = 0;
  int interface_ = 0;
  bool scroll_ = false;
  std::deque<std::string> pages_;
};

}  // namespace qmx::tools
