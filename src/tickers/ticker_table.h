#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/data_directory.h"
#include "platform/env.h"
#include "platform/ui.h"
#include "tickers/translation_table.h"
#include "tickers/vm_array.h"

namespace qmx::tickers {

inline constexpr int kTickerCapacity = 10000;
inline constexpr int kListFileLimit = 5999;

// Decides what a security of a data directory adds to the ticker table:
// the symbol to ask for, or nothing.
using TickerFilter = std::function<std::optional<std::string>(const io::SecurityInfo&)>;

// The symbols to ask a service for, loaded from the data directories.
class TickerTable {
 public:
  TickerTable(platform::Env& env, platform::Ui& ui) : env_(env), ui_(ui) {}

  void setDirectoryList(const std::array<std::string, 50>& names, const std::array<int16_t, 50>& codes,
                        const std::string& base = "", int capacity = kTickerCapacity, int slots = 50);
  int tickerCount() const { return table_ ? table_->count() : 0; }
  std::string tickerAt(int i) const;
  void clearTickers() { table_.reset(); }
  int addTicker(const std::string& symbol);
  void loadTickersFromDirectories(int first, int end, const TickerFilter& filter);
  // 0, or -1 when the directory cannot be opened.
  int loadDirectory(const std::string& path, int formatCode, const TickerFilter& filter);
  static std::string resolveDirectory(const std::string& base, const std::string& name);

  platform::Env& env() { return env_; }
  platform::Ui& ui() { return ui_; }

 private:
  platform::Env& env_;
  platform::Ui& ui_;
  std::array<std::string, 50> names_;
  std::array<int16_t, 50> codes_{};
  std::string base_;
  int capacity_ = kTickerCapacity;
  int slots_ = 50;
  std::unique_ptr<VmArray> table_;
};

// A list file (TICKER.IN, NOQUOTE.<code>): trimmed, upper-cased, non-empty
// lines, at most `limit`. False when a line could not be stored.
bool readListFile(platform::Env& env, const std::string& name, std::vector<std::string>& out,
                  int limit = kListFileLimit);

// The tickers of one service: its symbols from the data directories (less
// its no-quote list, in its own spelling), then TICKER.IN.
class TickerList {
 public:
  TickerList(TickerTable& table, std::string serviceCode, std::string serviceName)
      : table_(table), code_(std::move(serviceCode)), name_(std::move(serviceName)) {}
  virtual ~TickerList() { table_.clearTickers(); }
  virtual void load();

  const std::string& serviceCode() const { return code_; }
  const std::string& serviceName() const { return name_; }

 private:
  TickerTable& table_;
  std::string code_;
  std::string name_;
};

}  // namespace qmx::tickers
