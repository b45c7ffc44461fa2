#pragma once

#include "io/data_directory.h"

namespace qmx::io {

inline constexpr int kProRecordSize = 26;

// A directory of <symbol>.PRO files, one per security.
class ProDirectory : public WildcardDirectory {
 public:
  ProDirectory(const std::string& path, platform::Env& env);

  int describe(SecurityInfo& info) override;
  int describeFull(SecurityInfo& info) override;
  int count() override { return 1; }
  std::unique_ptr<PriceFile> newPriceFile() override;
  bool addSecurity(const SecurityInfo& info) override;
  bool deleteSecurity(SecurityInfo& info) override;
  bool renameSecurity(const SecurityInfo& old, const SecurityInfo& renamed) override;
  int type() const override { return kProDirectory; }

  // Whether a symbol can name a PRO file (at most 8 characters, no path).
  bool validSymbol(const std::string& symbol) const { return acceptableSymbol(symbol); }
};

// <symbol>.PRO: 26-byte records with no header; a day number and six IEEE
// singles each.
class ProPriceFile : public PriceFile {
 public:
  ProPriceFile(ProDirectory& directory, const std::string& fileName = {});

  bool open() override;
  bool create() override;
  int describe(SecurityInfo& info) override;
  bool readPrice(PriceRecord& record) override;
  int readPrices(PriceRecord* records, int n) override;
  bool writePrice(const PriceRecord& record) override;
  int writePrices(const PriceRecord* records, int n) override;
  bool canHold(const PriceRecord& record) const override;

 private:
  static void decode(const uint8_t* bytes, PriceRecord& record);
  int firstDay_ = 0;
  int lastDay_ = 0;
  int openedAt_ = 0;
};

}  // namespace qmx::io
