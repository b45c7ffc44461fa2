#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "io/data_directory.h"

namespace qmx::io {

inline constexpr int kMasterRecordSize = 53;
inline constexpr int kMaxMasterSecurities = 255;
inline constexpr int kEmasterRecordSize = 192;
inline constexpr int kXmasterRecordSize = 150;
// XMASTER's securities are numbered after the 255 places of MASTER, so
// that a security keeps its number when MASTER gains or loses one.
inline constexpr int kFirstXmasterRecord = kMaxMasterSecurities + 1;
inline constexpr int kFirstXmasterFileNumber = 256;

// The MetaStock directory: MASTER, a header record and one 53-byte record
// per security, and an F<n>.DAT price file per security. Beside MASTER there
// may be EMASTER (192-byte records, record k the same security as MASTER's
// record k, with the long name): other programs refuse a directory whose
// two lists disagree, so every change to MASTER is made to EMASTER too.
// Securities beyond MASTER's 255 are listed in XMASTER (150-byte records)
// with F<n>.MWD price files, n from 256 up.
class MasterDirectory : public IndexedDirectory {
 public:
  MasterDirectory(const std::string& path, platform::Env& env);
  ~MasterDirectory() override;

  bool open() override;
  int close() override;
  bool create() override;
  bool next(SecurityInfo& info) override;
  int describe(SecurityInfo& info) override;
  int describeFull(SecurityInfo& info) override { return describe(info); }
  std::unique_ptr<PriceFile> newPriceFile() override;
  // Adds to MASTER, or to XMASTER once MASTER holds 255.
  bool addSecurity(const SecurityInfo& info) override;
  bool deleteSecurity(SecurityInfo& info) override;
  bool renameSecurity(const SecurityInfo& old, const SecurityInfo& renamed) override;
  bool seek(int rec, int origin) override;
  bool readRecord() override;
  bool writeRecord() override;
  int type() const override { return kMasterDirectory; }
  bool full() const override;
  int securityCount() const override { return masterCount_ + xmasterCount_; }

  int highestFileNumber() const;
  bool recordMatches(const std::string& symbol, int periodicity) override;
  std::string recordKey() override;
  const std::array<uint8_t, kMasterRecordSize>& recordBuffer() const { return record_; }

 private:
  friend class DatPriceFile;
  int freeFileNumber();
  bool writeHeader();
  bool writeRecordAt(int rec, const uint8_t* record);
  // Writes the directory's record `rec` after its price file changed: in
  // MASTER with the first and last dates of EMASTER's record, or the dates
  // of XMASTER's.
  bool writeSecurityRecord(int rec, const uint8_t* record);
  void describeRecord(const uint8_t* record, int rec, int fileNumber, SecurityInfo& info) const;

  bool openXmaster();
  bool createXmaster();
  bool addToXmaster(const SecurityInfo& info, const std::string& symbol, int fieldCount);
  bool deleteFromXmaster(int rec);
  bool renameInXmaster(int rec, const std::string& symbol, const std::string& name);
  bool writeXmasterRecord(int xrec, const uint8_t* record);
  // Both counts, and the next free file number, with the file cut after the
  // last record.
  bool writeXmasterHeader(int nextFileNumber);
  int nextXmasterFileNumber() const;
  const uint8_t* xmasterRecord(int rec) const;

  // EMASTER record `rec` as it stands, or made from MASTER's record when
  // EMASTER lacks it or holds another file there.
  std::array<uint8_t, kEmasterRecordSize> emasterRecord(int rec) const;
  bool writeEmasterRecord(int rec, const uint8_t* record);
  // Writes record `rec` of `size` bytes to an EMASTER or XMASTER and to
  // its copy in memory.
  bool writeListRecord(int fd, std::vector<uint8_t>& image, int size, int rec, const uint8_t* record);
  // Header count and highest file number as MASTER's, and the file cut
  // after the last record.
  bool writeEmasterHeader();
  int emasterRecords() const;

  int masterCount_ = 0;   // MASTER's securities
  int xmasterCount_ = 0;  // XMASTER's
  int fileNumber_ = 0;    // of record_: XMASTER's do not fit its byte
  int xmasterFd_ = -1;    // -1: the directory has no XMASTER
  std::vector<uint8_t> xmaster_;
  int emasterFd_ = -1;            // -1: the directory has no EMASTER
  std::vector<uint8_t> emaster_;  // the whole EMASTER, kept as MASTER is
  std::array<uint8_t, kMasterRecordSize> record_{};
  std::array<uint8_t, kMasterRecordSize> header_{};
  std::vector<uint8_t> image_;  // the whole MASTER file
};

// Fills a SecurityInfo from a 53-byte MASTER record.
void describeMasterRecord(const uint8_t* record, SecurityInfo& info);

// F<n>.DAT: a header record (reserved word, count) and price records of
// field count x 4 bytes in MBF.
class DatPriceFile : public PriceFile {
 public:
  DatPriceFile(MasterDirectory& directory, const std::string& fileName = {});
  ~DatPriceFile() override;

  bool open() override;
  bool close() override;
  bool flush() override;
  bool create() override;
  int describe(SecurityInfo& info) override;
  bool readPrice(PriceRecord& record) override;
  int readPrices(PriceRecord* records, int n) override;
  bool writePrice(const PriceRecord& record) override;
  int writePrices(const PriceRecord* records, int n) override;
  bool deleteCurrent() override;

  int fieldCount() const { return record_[4]; }
  int maxRecords() const override { return 65534; }
  int masterRecordNumber() const { return masterRecord_; }

 private:
  void decode(const uint8_t* bytes, PriceRecord& record) const;
  void encode(const PriceRecord& record, uint8_t* bytes) const;
  // Counts and dates after record `rec` (just written) holds `record`.
  void wrote(int rec, const PriceRecord& record);
  MasterDirectory& master_;
  std::array<uint8_t, kMasterRecordSize> record_{};
  uint16_t reserved_ = 0;
  uint16_t headerCount_ = 0;
  bool modified_ = false;
  int masterRecord_ = 0;
  int fileNumber_ = 0;
};

}  // namespace qmx::io
