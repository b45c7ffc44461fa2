/*
 * Tests a securities directory made of a fixed-record MASTER list, its EMASTER and XMASTER
 * companions, and one price file per security, all on a disk held in memory. The helpers build
 * those files byte by byte. checkDirectory and checkXmaster re-read what the code under test wrote
 * and assert every field, the zero bytes between fields and the agreement between lists. Each test
 * either calls MasterDirectory::create or writes files directly and then calls open or
 * openDirectory. It then drives adds, finds, renames, deletes and price-file reads and writes, and
 * compares the bytes left on disk. Damage found in input files goes to a DamageReporter that the
 * fixture collects, and tests count those reports.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"
#include "io/master_directory.h"
#include "platform/mem_env.h"
#include "platform/test_env.h"

namespace qmx::io {
namespace {

using test::Day;
using test::masterFile;

// A data directory on a disk held in memory, and its files read and
// written whole by their names there.
struct MemoryDir {
  // The in-memory disk is rooted at "/data", and path() must return the same root so that file()
  // builds names inside it.
  platform::MemEnv env{"/data"};
  std::string path() const { return "/data"; }
  std::string file(const std::string& name) const { return path() + "/" + name; }
  std::vector<uint8_t> read(const std::string& name) {
    std::vector<uint8_t> bytes;
    // The result of readFile is not checked here; callers compare the returned bytes directly.
    env.readFile(file(name), bytes);
    return bytes;
  }
  void write(const std::string& name, const std::vector<uint8_t>& bytes) {
    // A fatal assertion inside this void helper returns only from the helper, so a caller that
    // goes on after a failed write sees the failure reported but keeps running.
    ASSERT_TRUE(env.writeFile(file(name), bytes)) << name;
  }
  std::string text(const std::string& name) {
    auto bytes = read(name);
    return {bytes.begin(), bytes.end()};
  }
  // Returns -1 when status fails, so a missing file never equals any byte count a test expects.
  long size(const std::string& name) {
    platform::FileStatus st;
    return env.status(file(name), st) ? static_cast<long>(st.size) : -1;
  }
  bool exists(const std::string& name) { return env.exists(file(name)); }
  void makeDirectory(const std::string& name) { ASSERT_EQ(env.makeDirectory(file(name)), 0) << name; }
  // Emulates a copy that stopped part way: reads the whole file, truncates the bytes to size and
  // writes them back.
  void cut(const std::string& name, size_t size) {
    auto bytes = read(name);
    bytes.resize(size);
    write(name, bytes);
  }
};

// Builds the SecurityInfo that add and rename take, defaulting to seven fields and 'D'. The
// periodicity character is stored widened to 16 bits.
SecurityInfo security(const std::string& symbol, const std::string& name, int fields = 7, char periodicity = 'D') {
  SecurityInfo info;
  info.symbol = symbol;
  info.name = name;
  info.fieldCount = static_cast<uint8_t>(fields);
  info.periodicity = static_cast<uint16_t>(periodicity);
  return info;
}

// EMASTER as METASTOCK.md lays it out, written and read here byte by byte.
struct EmasterEntry {
  int fileNumber;
  std::string symbol;
  std::string name;
  std::string longName;
  int fields = 7;
  char periodicity = 'D';
  // first and last are dates kept as raw IEEE floats at record offsets 64 and 72. first also feeds
  // the 32-bit day at offset 126.
  float first = 0, last = 0;
};

// Copies text into a field of width bytes and zero-fills the rest. Text longer than width is cut
// to width.
void putNul(std::vector<uint8_t>& b, size_t at, size_t width, const std::string& text) {
  for (size_t i = 0; i < width; ++i) b[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
}

// Lays out one 192-byte header plus one 192-byte record per entry, all zero until set, so two
// entries give 576 bytes. The header holds the count at 0, the highest file number at 2 and
// optional text from byte 4.
std::vector<uint8_t> emasterFile(const std::vector<EmasterEntry>& entries, const std::string& headerText = {}) {
  std::vector<uint8_t> b(192 * (entries.size() + 1), 0);
  test::put16(b, 0, static_cast<uint16_t>(entries.size()));
  int highest = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    size_t at = 192 * (i + 1);
    b[at] = '6';
    b[at + 1] = '6';
    // The file number takes one byte, like MASTER's first record byte that checkDirectory compares
    // it with.
    b[at + 2] = static_cast<uint8_t>(e.fileNumber);
    b[at + 6] = static_cast<uint8_t>(e.fields);
    b[at + 7] = e.fields == 7 ? 0x7F : 0x1F;
    b[at + 9] = ' ';
    putNul(b, at + 11, 14, e.symbol);
    putNul(b, at + 32, 16, e.name);
    b[at + 60] = static_cast<uint8_t>(e.periodicity);
    std::memcpy(&b[at + 64], &e.first, 4);
    std::memcpy(&b[at + 72], &e.last, 4);
    // The day is the first date plus 19000000, stored as a little-endian 32-bit value, or 0 when
    // first is not positive.
    uint32_t day = e.first > 0 ? static_cast<uint32_t>(e.first) + 19000000u : 0;
    for (int k = 0; k < 4; ++k) b[at + 126 + k] = static_cast<uint8_t>(day >> (8 * k));
    putNul(b, at + 139, 53, e.longName);
    highest = std::max(highest, e.fileNumber);
  }
  // The highest file number is the maximum over all entries, not the last one, so entries may come
  // in any order.
  test::put16(b, 2, static_cast<uint16_t>(highest));
  // Header text is copied raw from byte 4 with no terminator; the zero fill supplies the padding.
  std::copy(headerText.begin(), headerText.end(), b.begin() + 4);
  return b;
}

// Little-endian 16-bit read, the byte order every header count and file number here uses.
uint16_t get16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// Reads the raw IEEE float that EMASTER stores, in host byte order, through memcpy to avoid an
// unaligned cast.
float getFloat(const std::vector<uint8_t>& b, size_t at) {
  float f;
  std::memcpy(&f, &b[at], 4);
  return f;
}

// Text of a NUL-padded field, asserting that nothing follows the first NUL.
std::string nulText(const std::vector<uint8_t>& b, size_t at, size_t width) {
  std::string text;
  size_t i = 0;
  for (; i < width && b[at + i] != 0; ++i) text += static_cast<char>(b[at + i]);
  // Every byte after the first NUL up to width must be zero, so stale characters left behind a
  // shorter name fail the test.
  for (; i < width; ++i) EXPECT_EQ(b[at + i], 0) << "padding at byte " << at + i;
  return text;
}

// MASTER fields are space-padded; only trailing spaces are trimmed, so a three-letter symbol
// padded to 14 bytes comes back as its three letters.
std::string blankText(const std::vector<uint8_t>& b, size_t at, size_t width) {
  std::string text(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + width));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string emasterLongName(const std::vector<uint8_t>& emaster, int rec) {
  // Record 0 is the header, so record rec starts at 192*rec and its long name at byte 139 within
  // it.
  return nulText(emaster, 192 * static_cast<size_t>(rec) + 139, 53);
}

// Everything METASTOCK.md says MASTER and EMASTER must agree on, record by
// record, and what lies between the fields.
void checkDirectory(MemoryDir& dir, const std::string& master, const std::string& emaster) {
  auto m = dir.read(master);
  auto e = dir.read(emaster);
  // Both files need at least a header before the offsets below can be read.
  ASSERT_GE(m.size(), 53u);
  ASSERT_GE(e.size(), 192u);
  int count = get16(m, 0);
  // The length must be exactly the header plus count records: a count of 2 means 159 bytes of
  // MASTER and 576 of EMASTER.
  EXPECT_EQ(m.size(), 53u * static_cast<size_t>(count + 1)) << "MASTER's length is its count";
  EXPECT_EQ(e.size(), 192u * static_cast<size_t>(count + 1)) << "EMASTER's length is MASTER's count";
  EXPECT_EQ(get16(e, 0), count);
  EXPECT_EQ(get16(e, 2), get16(m, 2)) << "highest file number";
  int highest = 0;
  // The loop also stops at EMASTER's real end, so a short EMASTER fails the length expectation
  // above without reading past the vector.
  for (int k = 1; k <= count && 192u * static_cast<size_t>(k + 1) <= e.size(); ++k) {
    SCOPED_TRACE("record " + std::to_string(k));
    // Record k starts at 53*k in MASTER and 192*k in EMASTER, because record 0 of each is the
    // header.
    size_t ma = 53u * static_cast<size_t>(k);
    size_t ea = 192u * static_cast<size_t>(k);
    int fields = m[ma + 4];
    char periodicity = static_cast<char>(m[ma + 33]);
    // Tracks the largest live file number, checked at the end against the header value.
    highest = std::max<int>(highest, m[ma]);
    // Offset 1 holds the 16-bit value 101 and offset 3 the record length, four bytes per field:
    // seven fields give 28.
    EXPECT_EQ(get16(m, ma + 1), 101);
    EXPECT_EQ(m[ma + 3], fields * 4);
    EXPECT_EQ(e[ea], '6');
    EXPECT_EQ(e[ea + 1], '6');
    EXPECT_EQ(e[ea + 2], m[ma]) << "file number";
    EXPECT_EQ(e[ea + 6], fields);
    // The expected flag byte depends on the field count and, for 'I' periodicity, takes another
    // set of values. Any intraday count other than 6 or 7 expects 0xFF.
    uint8_t bits = fields == 5 ? 0x1F : fields == 6 ? 0x3F : 0x7F;
    if (periodicity == 'I') bits = fields == 6 ? 0x9F : fields == 7 ? 0xBF : 0xFF;
    EXPECT_EQ(e[ea + 7], bits);
    // The marker at byte 9 is a space or '*', and it is '*' exactly when MASTER's byte 51 is.
    EXPECT_TRUE(e[ea + 9] == ' ' || e[ea + 9] == '*');
    EXPECT_EQ(e[ea + 9] == '*', m[ma + 51] == '*');
    // The same symbol is NUL-padded in EMASTER and space-padded in MASTER, so each side is read
    // with its own helper.
    EXPECT_EQ(nulText(e, ea + 11, 14), blankText(m, ma + 36, 14)) << "symbol";
    std::string shortName = nulText(e, ea + 32, 16);
    EXPECT_EQ(shortName, blankText(m, ma + 7, 16)) << "short name";
    EXPECT_EQ(e[ea + 60], m[ma + 33]) << "periodicity";
    // MASTER keeps dates in MBF form, which mbfToIeee converts; EMASTER keeps IEEE floats, so the
    // two must match after conversion.
    float first = io::mbfToIeee(&m[ma + 25]);
    float last = io::mbfToIeee(&m[ma + 29]);
    EXPECT_EQ(getFloat(e, ea + 64), first);
    EXPECT_EQ(getFloat(e, ea + 72), last);
    uint32_t day = static_cast<uint32_t>(e[ea + 126] | (e[ea + 127] << 8) | (e[ea + 128] << 16) | (e[ea + 129] << 24));
    // The 32-bit day must be the first date plus 19000000, or 0 when there is no first date.
    EXPECT_EQ(day, first > 0 ? static_cast<uint32_t>(first) + 19000000u : 0u);
    std::string longName = nulText(e, ea + 139, 53);
    // When a long name exists, its first 16 characters with trailing spaces trimmed must equal
    // MASTER's short name; a 27-character name whose 16th character is a space cuts to 15
    // characters.
    if (!longName.empty()) {
      std::string cut = longName.substr(0, 16);
      while (!cut.empty() && cut.back() == ' ') cut.pop_back();
      EXPECT_EQ(cut, shortName) << "MASTER holds the long name cut";
    }
    // Half-open byte ranges lying between the fields checked above; for example 25 to 32 runs from
    // the end of the 14-byte symbol at 11 to the name at 32.
    const std::pair<int, int> gaps[] = {{3, 6},   {8, 9},   {10, 11},  {25, 32},  {48, 60},
                                        {61, 64}, {68, 72}, {76, 126}, {130, 139}};
    for (auto [from, to] : gaps) {
      for (int i = from; i < to; ++i) EXPECT_EQ(e[ea + static_cast<size_t>(i)], 0) << "EMASTER byte " << i;
    }
  }
  // Only an upper bound is checked: the header's highest number may exceed every live record's
  // number.
  EXPECT_LE(highest, get16(m, 2));
}

class MasterDirectoryTest : public ::testing::Test {
 protected:
  // EXPECT rather than ASSERT, because gtest's fatal assertions cannot return a value, so the
  // directory comes back even when create failed.
  std::unique_ptr<MasterDirectory> fresh() {
    auto dir = std::make_unique<MasterDirectory>(tmp.file("MS"), tmp.env);
    EXPECT_TRUE(dir->create());
    return dir;
  }
  // Holds the problem text of each report; tests check only how many arrived.
  std::vector<std::string> damage;
  // The first argument the reporter receives is ignored; only the problem text is kept.
  DamageReporter reporter = [this](const std::string&, const std::string& problem) { damage.push_back(problem); };
  MemoryDir tmp;
};

TEST_F(MasterDirectoryTest, NewDirectoryHasAnEmptyMaster) {
  auto dir = fresh();
  // A new directory is just header-sized files of zeros: 53 bytes of MASTER and 192 of EMASTER.
  EXPECT_EQ(tmp.read("MS/MASTER"), std::vector<uint8_t>(53, 0));
  EXPECT_EQ(tmp.read("MS/EMASTER"), std::vector<uint8_t>(192, 0));
  EXPECT_EQ(dir->count(), 0);
  MasterDirectory again(tmp.file("MS"), tmp.env);
  // A second create on the same path must fail instead of overwriting the existing list.
  EXPECT_FALSE(again.create()) << "an existing MASTER is never replaced";
  tmp.makeDirectory("ALONE");
  // The companion file is written under a lowercase name, and create must still refuse the folder
  // and leave that file byte-identical.
  tmp.write("ALONE/emaster", emasterFile({{1, "IBM", "IBM", "INTERNATIONAL BUSINESS MACHINES"}}));
  auto before = tmp.read("ALONE/emaster");
  MasterDirectory alone(tmp.file("ALONE"), tmp.env);
  EXPECT_FALSE(alone.create()) << "nor an EMASTER without MASTER";
  EXPECT_EQ(tmp.read("ALONE/emaster"), before);
}

TEST_F(MasterDirectoryTest, FirstSecurityBytes) {
  // Each field count gets its own MemoryDir, so every pass creates F1 afresh.
  for (int fields : {7, 6, 5}) {
    MemoryDir t;
    MasterDirectory dir(t.file("MS"), t.env);
    ASSERT_TRUE(dir.create());
    ASSERT_TRUE(dir.addSecurity(security("IBM", "INTL BUSINESS MA", fields)));
    auto master = t.read("MS/MASTER");
    // 106 bytes is the header plus one 53-byte record.
    ASSERT_EQ(master.size(), 106u);
    // Count 1 and highest file number 1, each as 16-bit little-endian.
    EXPECT_EQ(std::vector<uint8_t>(master.begin(), master.begin() + 4), (std::vector<uint8_t>{1, 0, 1, 0}));
    EXPECT_EQ(master[53], 1);
    // The same 16-bit value 101 that checkDirectory expects at record offset 1.
    EXPECT_EQ(master[54], 0x65);
    EXPECT_EQ(master[55], 0x00);
    // Record length is four bytes per field: 28, 24 or 20.
    EXPECT_EQ(master[56], fields * 4);
    EXPECT_EQ(master[57], fields);
    // The symbol field starts at record offset 36 and is 14 bytes wide, padded with spaces.
    EXPECT_EQ(std::string(master.begin() + 53 + 36, master.begin() + 53 + 50), "IBM           ");
    // A name of exactly 16 characters fills its field with no padding.
    EXPECT_EQ(std::string(master.begin() + 53 + 7, master.begin() + 53 + 23), "INTL BUSINESS MA");
    EXPECT_EQ(master[53 + 33], 'D');
    EXPECT_EQ(master[53 + 50], ' ');
    EXPECT_EQ(master[53 + 51], ' ');
    // An empty file counts 1: its header record.
    std::vector<uint8_t> empty(static_cast<size_t>(fields * 4), 0);
    // The count byte sits at offset 2 of the header record.
    empty[2] = 1;
    EXPECT_EQ(t.read("MS/F1.DAT"), empty);
    // The field description lists one quoted line per field with two numbers, each ending in CRLF.
    // DATE comes first, OPEN appears from six fields on, and OI only at seven.
    std::string prices = "\"HIGH\",5,5\r\n\"LOW\",5,5\r\n\"CLOSE\",5,5\r\n\"VOL\",0,0\r\n";
    std::string dop = t.text("MS/F1.DOP");
    EXPECT_EQ(dop, fields == 5   ? "\"DATE\",0,0\r\n" + prices
                   : fields == 6 ? "\"DATE\",0,0\r\n\"OPEN\",5,5\r\n" + prices
                                 : "\"DATE\",0,0\r\n\"OPEN\",5,5\r\n" + prices + "\"OI\",0,0\r\n");
  }
}

TEST_F(MasterDirectoryTest, DeletedFileNumberIsReusedAndMasterShortensToItsCount) {
  auto dir = fresh();
  for (auto s : {"AAA", "BBB", "CCC"}) ASSERT_TRUE(dir->addSecurity(security(s, s)));
  SecurityInfo gone = security("BBB", "");
  ASSERT_TRUE(dir->deleteSecurity(gone));
  // deleteSecurity fills in the file name of the security it removed.
  EXPECT_EQ(gone.fileName, "F2.DAT");
  EXPECT_FALSE(tmp.exists("MS/F2.DAT"));
  EXPECT_FALSE(tmp.exists("MS/F2.DOP"));
  // 159 bytes is the header plus the two remaining records.
  EXPECT_EQ(tmp.size("MS/MASTER"), 53 * 3) << "no old record stays past the count";
  EXPECT_EQ(tmp.size("MS/EMASTER"), 192 * 3);
  auto emaster = tmp.read("MS/EMASTER");
  // The third security moved up into record 2; its long name is its symbol because security(s, s)
  // passed the symbol as the name.
  EXPECT_EQ(emasterLongName(emaster, 2), "CCC");
  checkDirectory(tmp, "MS/MASTER", "MS/EMASTER");
  ASSERT_TRUE(dir->addSecurity(security("DDD", "D")));
  SecurityInfo info;
  ASSERT_TRUE(dir->find("DDD"));
  dir->describe(info);
  // The number freed by the delete is handed to the next add.
  EXPECT_EQ(info.fileNumber, 2);
  // The highest number stays 3 because the third file still exists.
  EXPECT_EQ(dir->highestFileNumber(), 3);
  auto master = tmp.read("MS/MASTER");
  EXPECT_EQ(master[2], 3);
  // The second delete fails because the symbol is no longer found.
  EXPECT_FALSE(dir->deleteSecurity(gone)) << "already gone";
}

TEST_F(MasterDirectoryTest, SameSymbolNeedsAnotherPeriodicity) {
  auto dir = fresh();
  ASSERT_TRUE(dir->addSecurity(security("IBM", "IBM")));
  // The same symbol with the same periodicity is rejected, while another periodicity, 'W', is
  // accepted.
  EXPECT_FALSE(dir->addSecurity(security("IBM", "IBM")));
  EXPECT_TRUE(dir->addSecurity(security("IBM", "IBM WEEKLY", 7, 'W')));
  EXPECT_EQ(dir->count(), 2);
}

TEST_F(MasterDirectoryTest, ListingSkipsLowerCasePeriodicityAndFallsBackToTheName) {
  // Entry 2 has a lowercase periodicity and entry 3 an empty symbol.
  tmp.write("MASTER", masterFile({{1, "IBM", "IBM"}, {2, "XYZ", "HIDDEN", 7, 'd'}, {3, "", "NAME ONLY SECURI"}}));
  MasterDirectory dir(tmp.path(), tmp.env);
  ASSERT_TRUE(dir.open());
  std::vector<std::string> symbols;
  SecurityInfo info;
  while (dir.next(info)) symbols.push_back(info.symbol);
  // The lowercase entry is left out, and the empty symbol is replaced by the name's first 14
  // characters, the width of the symbol field.
  EXPECT_EQ(symbols, (std::vector<std::string>{"IBM", "NAME ONLY SECU"}));
  // find still reaches the record that the listing skips.
  EXPECT_EQ(dir.find("XYZ"), 2);
}

TEST_F(MasterDirectoryTest, FindsByRecordAndContinuesAfterIt) {
  tmp.write("MASTER", masterFile({{1, "IBM", "IBM"}, {2, "DEC", "DEC"}, {3, "IBM", "IBM W", 7, 'W'}}));
  MasterDirectory dir(tmp.path(), tmp.env);
  ASSERT_TRUE(dir.open());
  // find returns a 1-based record number, or 0 for no match, and findNext continues from the last
  // match.
  EXPECT_EQ(dir.find("IBM"), 1);
  EXPECT_EQ(dir.findNext("IBM"), 3);
  EXPECT_EQ(dir.findNext("IBM"), 0);
  // findWithPeriodicity matches symbol and periodicity together.
  EXPECT_EQ(dir.findWithPeriodicity("IBM", 'W'), 3);
  EXPECT_EQ(dir.find("ibm"), 1) << "symbols match whatever their case";
}

TEST_F(MasterDirectoryTest, RenameKeepsThePriceFile) {
  auto dir = fresh();
  ASSERT_TRUE(dir->addSecurity(security("IBM", "IBM")));
  ASSERT_TRUE(dir->addSecurity(security("DEC", "DEC")));
  // A rename onto a symbol already in use fails, and so does one whose source symbol is missing.
  EXPECT_FALSE(dir->renameSecurity(security("IBM", ""), security("DEC", "X")));
  EXPECT_FALSE(dir->renameSecurity(security("NONE", ""), security("NEW", "X")));
  ASSERT_TRUE(dir->renameSecurity(security("IBM", ""), security("IBMX", "NEW NAME")));
  SecurityInfo info;
  ASSERT_EQ(dir->find("IBMX"), 1);
  dir->describe(info);
  EXPECT_EQ(info.name, "NEW NAME");
  // A rename keeps the price file and its file name.
  EXPECT_EQ(info.fileName, "F1.DAT");
}

TEST_F(MasterDirectoryTest, FirstPriceRecordSetsCountAndBothDates) {
  auto dir = fresh();
  ASSERT_TRUE(dir->addSecurity(security("IBM", "IBM")));
  ASSERT_EQ(dir->find("IBM"), 1);
  {
    auto file = dir->newPriceFile();
    ASSERT_TRUE(file->open());
    // A count of 1 is the header record alone.
    EXPECT_EQ(file->count(), 1);
    // seek(1, 0) places the file at its first data record.
    ASSERT_TRUE(file->seek(1, 0));
    PriceRecord r{930814.0f, 45.5f, 44.25f, 45.0f, 12000.0f, 44.5f, 0.0f};
    ASSERT_TRUE(file->writePrice(r));
    EXPECT_TRUE(file->close());
  }
  auto dat = tmp.read("MS/F1.DAT");
  // 56 bytes is the header plus one 28-byte record, and the header count becomes 2.
  ASSERT_EQ(dat.size(), 56u);
  EXPECT_EQ(dat[2], 2);
  // Bytes 28 to 32 are the date in MBF form, at the start of record 1.
  EXPECT_EQ(std::vector<uint8_t>(dat.begin() + 28, dat.begin() + 32), (std::vector<uint8_t>{0xE0, 0x3F, 0x63, 0x94}));
  auto master = tmp.read("MS/MASTER");
  // MASTER's first date at 25 and last date at 29 both take those same four bytes.
  EXPECT_EQ(std::vector<uint8_t>(master.begin() + 53 + 25, master.begin() + 53 + 33),
            (std::vector<uint8_t>{0xE0, 0x3F, 0x63, 0x94, 0xE0, 0x3F, 0x63, 0x94}));
}

TEST_F(MasterDirectoryTest, FiveFieldFilesHaveNoOpenOrOpenInterest) {
  auto dir = fresh();
  ASSERT_TRUE(dir->addSecurity(security("DJ", "DJ", 5)));
  dir->find("DJ");
  auto file = dir->newPriceFile();
  ASSERT_TRUE(file->open());
  file->seek(1, 0);
  // The aggregate order is date, high, low, close, volume, open, open interest, so open 7 and open
  // interest 3 are dropped by a five-field file.
  ASSERT_TRUE(file->writePrice({930814.0f, 10, 8, 9, 500, 7, 3}));
  file->close();
  // 40 bytes is two records of five four-byte fields.
  EXPECT_EQ(tmp.size("MS/F1.DAT"), 40);
  // The security is found again before a second price-file handle is made.
  dir->find("DJ");
  auto again = dir->newPriceFile();
  ASSERT_TRUE(again->open());
  PriceRecord r;
  ASSERT_TRUE(again->readPrice(r));
  EXPECT_EQ(r.high, 10);
  EXPECT_EQ(r.volume, 500);
  EXPECT_EQ(r.open, 0);
  EXPECT_EQ(r.openInterest, 0);
  // Only one data record exists, so a second read fails.
  EXPECT_FALSE(again->readPrice(r));
}

TEST_F(MasterDirectoryTest, SevenFieldRecordsReadInTheirFileOrder) {
  tmp.write("MASTER", masterFile({{1, "IBM", "IBM"}}));
  tmp.write("F1.DAT", test::datFile({Day{930813, 1, 2, 3, 4, 5, 6}, Day{930816, 11, 12, 13, 14, 15, 16}}));
  MasterDirectory dir(tmp.path(), tmp.env);
  ASSERT_TRUE(dir.open());
  ASSERT_TRUE(dir.find("IBM"));
  auto file = dir.newPriceFile();
  ASSERT_TRUE(file->open());
  // The count of 3 includes the header record.
  EXPECT_EQ(file->count(), 3);
  PriceRecord r;
  ASSERT_TRUE(file->readPrice(r));
  EXPECT_EQ((std::array{r.date, r.open, r.high, r.low, r.close, r.volume, r.openInterest}),
            (std::array<float, 7>{930813, 1, 2, 3, 4, 5, 6}));
}

// A directory another program wrote, with a copyright text in EMASTER's
// header and a long name, kept in step through every kind of change.
TEST_F(MasterDirectoryTest, EmasterStaysInStepWithMaster) {
  // MASTER and the lowercase emaster describe the same two securities with matching dates.
  tmp.write("MASTER", masterFile({{1, "BHP", "BHP BILLITON LIM", 7, 'D', 1260105, 1260110},
                                  {2, "CBA", "COMMONWEALTH BAN", 7, 'D', 1260105, 1260110}}));
  tmp.write("emaster",
            emasterFile({{1, "BHP", "BHP BILLITON LIM", "BHP BILLITON LIMITED", 7, 'D', 1260105, 1260110},
                         {2, "CBA", "COMMONWEALTH BAN", "COMMONWEALTH BANK OF AUSTRALIA", 7, 'D', 1260105, 1260110}},
                        "(C) SOME DATA VENDOR"));
  tmp.write("F1.DAT", test::datFile({Day{1260105, 1, 2, 3, 4, 5, 6}, Day{1260110, 1, 2, 3, 4, 5, 6}}));
  tmp.write("F2.DAT", test::datFile({Day{1260105, 1, 2, 3, 4, 5, 6}, Day{1260110, 1, 2, 3, 4, 5, 6}}));
  // Re-runs checkDirectory after each step, labelled with the step's name.
  auto check = [&](const std::string& step) {
    SCOPED_TRACE(step);
    checkDirectory(tmp, "MASTER", "emaster");
  };
  MasterDirectory dir(tmp.path(), tmp.env);
  ASSERT_TRUE(dir.open());

  ASSERT_TRUE(dir.addSecurity(security("WBC", "WESTPAC BANKING CORPORATION")));
  check("add");
  auto emaster = tmp.read("emaster");
  // The header text at bytes 4 to 24 survives the rewrite.
  EXPECT_EQ(std::string(emaster.begin() + 4, emaster.begin() + 24), "(C) SOME DATA VENDOR");
  EXPECT_EQ(emasterLongName(emaster, 3), "WESTPAC BANKING CORPORATION");
  // The new record's short name is the long name cut to 16 characters with the trailing space
  // trimmed.
  EXPECT_EQ(blankText(tmp.read("MASTER"), 3 * 53 + 7, 16), "WESTPAC BANKING");

  // The name as the forms show it keeps its long name; a new one replaces it.
  ASSERT_TRUE(dir.renameSecurity(security("BHP", ""), security("BHPX", "BHP BILLITON LIM")));
  // This new name differs from the stored short name, so it replaces the long name.
  ASSERT_TRUE(dir.renameSecurity(security("CBA", ""), security("CBAX", "CBA")));
  check("rename");
  emaster = tmp.read("emaster");
  EXPECT_EQ(emasterLongName(emaster, 1), "BHP BILLITON LIMITED");
  EXPECT_EQ(emasterLongName(emaster, 2), "CBA");

  ASSERT_TRUE(dir.find("CBAX"));
  {
    auto file = dir.newPriceFile();
    ASSERT_TRUE(file->open());
    // seek(0, 2) is used throughout these tests to append after the last record.
    ASSERT_TRUE(file->seek(0, 2));
    ASSERT_TRUE(file->writePrice({1261212, 1, 1, 1, 1, 1, 1}));
    ASSERT_TRUE(file->close());
  }
  check("update");
  emaster = tmp.read("emaster");
  // The appended date becomes the last date at offset 72 of record 2, while the first date at 64
  // is unchanged.
  EXPECT_EQ(getFloat(emaster, 2 * 192 + 72), 1261212.0f);
  EXPECT_EQ(getFloat(emaster, 2 * 192 + 64), 1260105.0f);
  EXPECT_EQ(emasterLongName(emaster, 2), "CBA");

  SecurityInfo gone = security("BHPX", "");
  ASSERT_TRUE(dir.deleteSecurity(gone));
  check("delete");
  emaster = tmp.read("emaster");
  // After the delete the count is 2, and the later records have shifted up by one.
  EXPECT_EQ(get16(emaster, 0), 2);
  EXPECT_EQ(emasterLongName(emaster, 1), "CBA");
  EXPECT_EQ(emasterLongName(emaster, 2), "WESTPAC BANKING CORPORATION");
  // The last date updated earlier moved along with its record.
  EXPECT_EQ(getFloat(emaster, 192 + 72), 1261212.0f);
  EXPECT_EQ(std::string(emaster.begin() + 4, emaster.begin() + 24), "(C) SOME DATA VENDOR");
}

TEST_F(MasterDirectoryTest, NamesLongerThanMasterHoldsGoWholeIntoEmaster) {
  auto dir = fresh();
  const std::string names[] = {"SIXTEEN CHARS OK", "SEVENTEEN CHARS X", std::string(45, 'N')};
  int n = 0;
  for (const auto& name : names) {
    ASSERT_TRUE(dir->addSecurity(security("S" + std::to_string(++n), name)));
    // MASTER gets the first 16 characters with trailing spaces trimmed: "SEVENTEEN CHARS X"
    // becomes "SEVENTEEN CHARS".
    EXPECT_EQ(blankText(tmp.read("MS/MASTER"), 53u * static_cast<size_t>(n) + 7, 16),
              blankText(std::vector<uint8_t>(name.begin(), name.begin() + 16), 0, 16));
    // EMASTER keeps the whole name; 45 characters fit its 53-byte field.
    EXPECT_EQ(emasterLongName(tmp.read("MS/EMASTER"), n), name);
  }
  checkDirectory(tmp, "MS/MASTER", "MS/EMASTER");
}

TEST_F(MasterDirectoryTest, EmasterRecordsItLacksAreMadeFromMaster) {
  // EMASTER holds a record for the first security only.
  tmp.write("MASTER", masterFile({{1, "IBM", "INTERNATIONAL BU"}, {2, "DEC", "DIGITAL", 5, 'W', 930813, 930816}}));
  tmp.write("EMASTER", emasterFile({{1, "IBM", "INTERNATIONAL BU", "INTERNATIONAL BUSINESS MACHINES"}}));
  MasterDirectory dir(tmp.path(), tmp.env);
  ASSERT_TRUE(dir.open());
  ASSERT_TRUE(dir.addSecurity(security("HP", "HEWLETT")));
  checkDirectory(tmp, "MASTER", "EMASTER");
  auto emaster = tmp.read("EMASTER");
  EXPECT_EQ(emasterLongName(emaster, 1), "INTERNATIONAL BUSINESS MACHINES");
  // The missing second record was built from MASTER's data when the add extended EMASTER.
  EXPECT_EQ(nulText(emaster, 2 * 192 + 11, 14), "DEC");
}

TEST_F(MasterDirectoryTest, DirectoryWithoutEmasterGetsNone) {
  tmp.write("MASTER", masterFile({{1, "IBM", "IBM"}}));
  MasterDirectory dir(tmp.path(), tmp.env);
  ASSERT_TRUE(dir.open());
  ASSERT_TRUE(dir.addSecurity(security("HP", "HEWLETT")));
  SecurityInfo gone = security("IBM", "");
  ASSERT_TRUE(dir.deleteSecurity(gone));
  // A directory without EMASTER never gains one.
  EXPECT_FALSE(tmp.exists("EMASTER"));
  // 106 bytes is the header plus the one security left.
  EXPECT_EQ(tmp.size("MASTER"), 53 * 2);
}

// Changing MASTER alone would put the two lists out of step.
TEST_F(MasterDirectoryTest, AnEmasterThatCannotBeOpenedKeepsTheDirectoryShut) {
  tmp.write("MASTER", masterFile({{1, "IBM", "IBM"}}));
  // A directory in EMASTER's place cannot be opened as a file.
  tmp.makeDirectory("EMASTER");
  MasterDirectory dir(tmp.path(), tmp.env);
  EXPECT_FALSE(dir.open());
  EXPECT_NE(dir.openError(), 0);
}

// A price file built as the other programs write it, for a field count and
// periodicity: daily files from the Bar without its time.
std::vector<uint8_t> priceFileOf(int fields, char periodicity, const std::vector<test::Bar>& bars,
                                 int headerCount = -1) {
  // Intraday files keep the bar's time field; headerCount -1 is passed through unchanged.
  if (periodicity == 'I') return test::intradayFile(bars, fields, headerCount);
  std::vector<Day> days;
  // Daily files drop b[1], the time.
  for (const auto& b : bars) days.push_back(Day{b[0], b[2], b[3], b[4], b[5], b[6], b[7]});
  return test::datFile(days, fields, headerCount);
}

// Fields in Bar order, so a whole record can be compared with a case's expected bar.
std::array<float, 8> fieldsOf(const PriceRecord& r) {
  return {r.date, r.time, r.open, r.high, r.low, r.close, r.volume, r.openInterest};
}

TEST_F(MasterDirectoryTest, EveryFieldOrderReadsAndAppendsAsOtherProgramsWriteIt) {
  struct Case {
    int fields;
    char periodicity;
    test::Bar expected;  // date, time, open, high, low, close, volume, open interest
  };
  const test::Bar bar{1261211, 93000, 1, 2, 3, 4, 5, 6};
  const test::Bar next{1261214, 103000, 11, 12, 13, 14, 15, 16};
  // Each expected bar has zeros where its layout has no field: five daily fields lack open and
  // open interest, and six intraday fields have time but no open or open interest.
  const Case cases[] = {
      {5, 'D', {1261211, 0, 0, 2, 3, 4, 5, 0}},     {6, 'D', {1261211, 0, 1, 2, 3, 4, 5, 0}},
      {7, 'W', {1261211, 0, 1, 2, 3, 4, 5, 6}},     {6, 'I', {1261211, 93000, 0, 2, 3, 4, 5, 0}},
      {7, 'I', {1261211, 93000, 1, 2, 3, 4, 5, 0}}, {8, 'I', {1261211, 93000, 1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fields) + c.periodicity);
    MemoryDir t;
    t.write("MASTER", masterFile({{1, "IBM", "IBM", c.fields, c.periodicity}}));
    t.write("F1.DAT", priceFileOf(c.fields, c.periodicity, {bar}));
    MasterDirectory dir(t.path(), t.env);
    ASSERT_TRUE(dir.open());
    ASSERT_TRUE(dir.find("IBM"));
    auto file = dir.newPriceFile();
    ASSERT_TRUE(file->open());
    PriceRecord r;
    ASSERT_TRUE(file->readPrice(r));
    EXPECT_EQ(fieldsOf(r), c.expected);
    ASSERT_TRUE(file->seek(0, 2));
    // Reorders the Bar into the aggregate order: date, high, low, close, volume, open, open
    // interest, time.
    ASSERT_TRUE(file->writePrice({next[0], next[3], next[4], next[5], next[6], next[2], next[7], next[1]}));
    ASSERT_TRUE(file->close());
    // The whole appended file, header count included, must equal the fixture's two-bar file.
    EXPECT_EQ(t.read("F1.DAT"), priceFileOf(c.fields, c.periodicity, {bar, next}));
  }
}

TEST_F(MasterDirectoryTest, EightFieldDailyFileDoesNotOpen) {
  // Eight fields suit only an intraday layout, so a daily security with eight fields cannot open
  // its price file and is reported once.
  tmp.write("MASTER", masterFile({{1, "IBM", "IBM", 8, 'D'}}));
  tmp.write("F1.DAT", test::intradayFile({}, 8));
  auto dir = openDirectory(kMasterDirectory, tmp.path(), tmp.env, reporter);
  ASSERT_TRUE(dir->find("IBM"));
  EXPECT_FALSE(dir->newPriceFile()->open());
  EXPECT_EQ(damage.size(), 1u);
}

// Damaged files: the readers stop at the real end of the data and never
// write anything they were not asked to.
TEST_F(MasterDirectoryTest, MasterShorterThanItsCount) {
  // Whatever the header says, count() and the listing must stop at the two records actually on
  // disk.
  tmp.write("MASTER", masterFile({{1, "IBM", "IBM"}, {2, "DEC", "DEC"}}, 9));
  auto before = tmp.read("MASTER");
  {
    auto dir = openDirectory(kMasterDirectory, tmp.path(), tmp.env, reporter);
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->count(), 2);
    SecurityInfo info;
    int n = 0;
    while (dir->next(info)) ++n;
    EXPECT_EQ(n, 2);
    EXPECT_EQ(dir->find("NONE"), 0);
  }
  EXPECT_EQ(damage.size(), 1u);
  // Opening and reading left MASTER byte-identical.
  EXPECT_EQ(tmp.read("MASTER"), before);
}

TEST_F(MasterDirectoryTest, MasterCountAbove255) {
  std::vector<test::MasterEntry> entries;
  for (int i = 1; i <= 3; ++i) entries.push_back({i, "S" + std::to_string(i), "N"});
  // The header claims 300 over three records; count() falls back to 3, and two problems are
  // reported.
  tmp.write("MASTER", masterFile(entries, 300));
  auto dir = openDirectory(kMasterDirectory, tmp.path(), tmp.env, reporter);
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->count(), 3);
  EXPECT_EQ(damage.size(), 2u);
}

TEST_F(MasterDirectoryTest, ZeroLengthOrShortMasterDoesNotOpen) {
  // Both lengths are shorter than one 53-byte header.
  for (size_t length : {0, 20}) {
    tmp.write("MASTER", std::vector<uint8_t>(length, 0));
    damage.clear();
    EXPECT_FALSE(openDirectory(kMasterDirectory, tmp.path(), tmp.env, reporter));
    EXPECT_EQ(damage.size(), 1u);
    // The file's size is unchanged, so nothing was written to repair it.
    EXPECT_EQ(tmp.size("MASTER"), static_cast<long>(length));
  }
}

TEST_F(MasterDirectoryTest, DatCountRunningPastItsSize) {
  tmp.write("MASTER", masterFile({{1, "IBM", "IBM"}}));
  // The header count 40 lies over only two days of data.
  tmp.write("F1.DAT", test::datFile({Day{930813, 1, 2, 3, 4, 5, 6}, Day{930816, 1, 2, 3, 4, 5, 6}}, 7, 40));
  auto dir = openDirectory(kMasterDirectory, tmp.path(), tmp.env, reporter);
  ASSERT_TRUE(dir->find("IBM"));
  auto file = dir->newPriceFile();
  ASSERT_TRUE(file->open());
  // The count falls back to 3, the records actually present.
  EXPECT_EQ(file->count(), 3);
  PriceRecord r;
  int n = 0;
  while (file->readPrice(r)) ++n;
  EXPECT_EQ(n, 2);
  EXPECT_EQ(damage.size(), 1u);
  // An append goes right after the real data.
  ASSERT_TRUE(file->seek(0, 2));
  ASSERT_TRUE(file->writePrice({930817, 1, 1, 1, 1, 1, 1}));
  file->close();
  // 112 bytes is the header plus three 28-byte records, with the count byte at 4.
  EXPECT_EQ(tmp.size("F1.DAT"), 28 * 4);
  EXPECT_EQ(tmp.read("F1.DAT")[2], 4);
}

TEST_F(MasterDirectoryTest, RecordsPastTheCountAreNoPartOfTheFile) {
  // Three records on disk, the header counting two.
  tmp.write("MASTER", masterFile({{1, "IBM", "IBM"}}));
  tmp.write("F1.DAT",
            test::datFile({Day{930813, 1, 1, 1, 1, 1, 1}, Day{930816, 2, 2, 2, 2, 2, 2}, Day{930817, 9, 9, 9, 9, 9, 9}},
                          7, 3));
  auto dir = openDirectory(kMasterDirectory, tmp.path(), tmp.env, reporter);
  ASSERT_TRUE(dir->find("IBM"));
  auto file = dir->newPriceFile();
  ASSERT_TRUE(file->open());
  PriceRecord r;
  int n = 0;
  while (file->readPrice(r)) ++n;
  EXPECT_EQ(n, 2);
  EXPECT_EQ(file->error(), 0);
  PriceRecord bulk[4];
  ASSERT_TRUE(file->seek(1, 0));
  // Four records are asked for, but only the two counted are returned.
  EXPECT_EQ(file->readPrices(bulk, 4), 2);
  // The stray record's date is not found.
  EXPECT_FALSE(file->findDate(930817));
  // Deleting the last record leaves neither it nor the stray one behind.
  ASSERT_TRUE(file->seek(2, 0));
  EXPECT_TRUE(file->deleteCurrent());
  EXPECT_EQ(file->error(), 0);
  ASSERT_TRUE(file->close());
  // 56 bytes is the header plus the one remaining record.
  EXPECT_EQ(tmp.size("F1.DAT"), 2 * 28);
  EXPECT_EQ(tmp.read("F1.DAT")[2], 2);
  // A count smaller than the file is not reported as damage.
  EXPECT_TRUE(damage.empty());
}

TEST_F(MasterDirectoryTest, RecordWithImpossibleFieldCountDoesNotOpen) {
  auto bytes = masterFile({{1, "IBM", "IBM"}});
  // Byte 4 of record 1 is the field count; 40 fields match no layout.
  bytes[53 + 4] = 40;
  tmp.write("MASTER", bytes);
  tmp.write("F1.DAT", std::vector<uint8_t>(28, 0));
  auto dir = openDirectory(kMasterDirectory, tmp.path(), tmp.env, reporter);
  ASSERT_TRUE(dir->find("IBM"));
  EXPECT_FALSE(dir->newPriceFile()->open());
  EXPECT_EQ(damage.size(), 1u);
}

TEST_F(MasterDirectoryTest, FullDiskMakesAddFailWithMasterUntouched) {
  // TestEnv wraps the in-memory env so that write failures can be set up.
  platform::TestEnv env(tmp.env);
  MasterDirectory dir(tmp.file("MS"), env);
  ASSERT_TRUE(dir.create());
  env.failWritesAfter(0);
  EXPECT_FALSE(dir.addSecurity(security("IBM", "IBM")));
  // MASTER still holds only its 53-byte zero header.
  EXPECT_EQ(tmp.read("MS/MASTER"), std::vector<uint8_t>(53, 0));
}

// XMASTER as METASTOCK.md lays it out: counts, NUL padding, file numbers
// from 256 below the next free one, an F<n>.MWD whose header counts it,
// and dates as YYYYMMDD. Returns the symbols listed, in order.
std::vector<std::string> checkXmaster(MemoryDir& dir, const std::string& folder) {
  auto x = dir.read(folder + "/XMASTER");
  std::vector<std::string> symbols;
  // Without a full header nothing else can be checked, so the symbols found so far are returned
  // empty.
  EXPECT_GE(x.size(), 150u);
  if (x.size() < 150u) return symbols;
  // The leading four bytes are a fixed signature.
  EXPECT_EQ(std::vector<uint8_t>(x.begin(), x.begin() + 4), (std::vector<uint8_t>{0x5D, 0xFE, 0x58, 0x4D}));
  // The count appears at 10 and again at 14.
  int count = get16(x, 10);
  EXPECT_EQ(get16(x, 14), count);
  EXPECT_EQ(x.size(), 150u * static_cast<size_t>(count + 1)) << "XMASTER's length is its count";
  // The next free file number is at 18.
  int next = get16(x, 18);
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(x[at] | (x[at + 1] << 8) | (x[at + 2] << 16) | (x[at + 3] << 24));
  };
  for (int k = 1; k <= count; ++k) {
    SCOPED_TRACE("XMASTER record " + std::to_string(k));
    size_t at = 150u * static_cast<size_t>(k);
    // Byte 0 of every record must be 1.
    EXPECT_EQ(x[at], 1);
    symbols.push_back(nulText(x, at + 1, 15));
    // The name field is read only to check its padding.
    nulText(x, at + 16, 46);
    int number = get16(x, at + 65);
    EXPECT_GE(number, 256);
    EXPECT_LT(number, next) << "next free file number";
    // The field count is the number of set bits in the flags byte: 0x7F gives 7 and 0x3F gives 6.
    int fields = __builtin_popcount(x[at + 70]);
    auto dat = dir.read(folder + "/F" + std::to_string(number) + ".MWD");
    EXPECT_GE(dat.size(), static_cast<size_t>(fields * 4));
    // A price file too short for its header is skipped after the expectation above fails.
    if (dat.size() < static_cast<size_t>(fields * 4)) continue;
    size_t records = dat.size() / static_cast<size_t>(fields * 4);
    EXPECT_EQ(dat.size() % static_cast<size_t>(fields * 4), 0u);
    // The header count equals the records on disk, header included.
    EXPECT_EQ(get16(dat, 2), records) << "F" << number << ".MWD count";
    // XMASTER's dates are the first and last data records' MBF dates plus 19000000, or 0 when the
    // file holds only its header.
    uint32_t first =
        records > 1 ? static_cast<uint32_t>(io::mbfToIeee(&dat[static_cast<size_t>(fields * 4)])) + 19000000u : 0;
    uint32_t last =
        records > 1
            ? static_cast<uint32_t>(io::mbfToIeee(&dat[dat.size() - static_cast<size_t>(fields * 4)])) + 19000000u
            : 0;
    EXPECT_EQ(u32(at + 108), first) << "first date";
    EXPECT_EQ(u32(at + 116), last) << "last date";
    const std::pair<int, int> gaps[] = {{61, 62}, {67, 70}, {71, 104}, {112, 116}, {120, 150}};
    for (auto [from, to] : gaps) {
      for (int i = from; i < to; ++i) EXPECT_EQ(x[at + static_cast<size_t>(i)], 0) << "XMASTER byte " << i;
    }
  }
  return symbols;
}

// A directory whose MASTER is full and whose XMASTER holds two more, as
// current programs leave it; XMASTER's securities are found, updated,
// renamed and deleted there, and the next new one goes there too.
TEST_F(MasterDirectoryTest, XmasterHoldsTheSecuritiesBeyond255) {
  std::vector<test::MasterEntry> entries;
  // 255 records fill MASTER.
  for (int i = 1; i <= 255; ++i) entries.push_back({i, "S" + std::to_string(i), "N"});
  tmp.write("MASTER", masterFile(entries));
  const std::string longName = "BROKEN HILL PROPRIETARY COMPANY LIMITED";
  // Flags 0x7F and 0x3F give seven and six fields.
  tmp.write("XMASTER", test::xmasterFile({{256, "BHP", longName, 0x7F, 'D', 20261210, 20261211},
                                          {300, "CBA", "COMMONWEALTH", 0x3F, 'D', 20261210, 20261210}}));
  tmp.write("F256.MWD", test::datFile({Day{1261210, 1, 2, 3, 4, 5, 6}, Day{1261211, 1, 2, 3, 4, 5, 6}}));
  tmp.write("F300.MWD", test::datFile({Day{1261210, 1, 2, 3, 4, 5, 6}}, 6));
  MasterDirectory dir(tmp.path(), tmp.env);
  ASSERT_TRUE(dir.open());
  // 257 is 255 in MASTER plus 2 in XMASTER.
  EXPECT_EQ(dir.securityCount(), 257);
  EXPECT_FALSE(dir.full());
  std::vector<std::string> listed;
  SecurityInfo info;
  while (dir.next(info)) listed.push_back(info.symbol);
  ASSERT_EQ(listed.size(), 257u);
  // Index 255 is the first security listed after MASTER's 255.
  EXPECT_EQ(listed[255], "BHP");

  int rec = dir.find("CBA");
  // XMASTER securities get record numbers from kFirstXmasterRecord upward.
  ASSERT_GE(rec, kFirstXmasterRecord);
  dir.describe(info);
  EXPECT_EQ(info.fileName, "F300.MWD");
  // Six fields, counted from the 0x3F flags.
  EXPECT_EQ(info.fieldCount, 6);
  ASSERT_TRUE(dir.find("BHP"));
  dir.describe(info);
  // The whole long name comes back, not a 16-character cut.
  EXPECT_EQ(info.name, longName);
  {
    auto file = dir.newPriceFile();
    ASSERT_TRUE(file->open());
    PriceRecord r;
    ASSERT_TRUE(file->readPrice(r));
    EXPECT_EQ(r.high, 2);
    ASSERT_TRUE(file->seek(0, 2));
    ASSERT_TRUE(file->writePrice({1261212, 9, 9, 9, 9, 9, 9}));
    ASSERT_TRUE(file->close());
  }
  // The append changed XMASTER's last date, which checkXmaster compares with F256.MWD.
  EXPECT_EQ(checkXmaster(tmp, "."), (std::vector<std::string>{"BHP", "CBA"}));

  // MASTER full: the new one goes into XMASTER with the next free number.
  ASSERT_TRUE(dir.addSecurity(security("WBC", "WESTPAC BANKING CORPORATION LIMITED")));
  // MASTER stays at its header plus 255 records.
  EXPECT_EQ(tmp.size("MASTER"), 53 * 256);
  EXPECT_EQ(checkXmaster(tmp, "."), (std::vector<std::string>{"BHP", "CBA", "WBC"}));
  ASSERT_TRUE(dir.find("WBC"));
  dir.describe(info);
  // 301 is the next number after the highest one used, 300.
  EXPECT_EQ(info.fileName, "F301.MWD");
  EXPECT_EQ(info.name, "WESTPAC BANKING CORPORATION LIMITED");

  ASSERT_TRUE(dir.renameSecurity(security("CBA", ""), security("CBAX", "COMMONWEALTH BANK OF AUSTRALIA")));
  // The 16 characters a form shows keep the whole name.
  ASSERT_TRUE(dir.renameSecurity(security("BHP", ""), security("BHPX", longName.substr(0, 16))));
  EXPECT_EQ(checkXmaster(tmp, "."), (std::vector<std::string>{"BHPX", "CBAX", "WBC"}));
  ASSERT_TRUE(dir.find("BHPX"));
  dir.describe(info);
  // A new name equal to the 16-character prefix keeps the whole stored name.
  EXPECT_EQ(info.name, longName);

  SecurityInfo gone = security("BHPX", "");
  ASSERT_TRUE(dir.deleteSecurity(gone));
  // Deleting the security removes its price file.
  EXPECT_FALSE(tmp.exists("F256.MWD"));
  EXPECT_EQ(checkXmaster(tmp, "."), (std::vector<std::string>{"CBAX", "WBC"}));
  // The next free number stays 302 after the delete.
  EXPECT_EQ(get16(tmp.read("XMASTER"), 18), 302) << "a removed number is not handed out again";
  // 257 is 255 in MASTER plus the two left in XMASTER.
  EXPECT_EQ(dir.securityCount(), 257);
  // Every change went to XMASTER; MASTER is byte-identical throughout.
  EXPECT_EQ(tmp.read("MASTER"), masterFile(entries)) << "MASTER untouched throughout";
}

// A directory made by QMX gains an XMASTER with its 256th security.
TEST_F(MasterDirectoryTest, TheTwoHundredAndFiftySixthSecurityStartsXmaster) {
  auto dir = fresh();
  // The first 255 adds fill MASTER, and the 256th goes to XMASTER.
  for (int i = 1; i <= 256; ++i) ASSERT_TRUE(dir->addSecurity(security("S" + std::to_string(i), "N")));
  checkDirectory(tmp, "MS/MASTER", "MS/EMASTER");
  EXPECT_EQ(checkXmaster(tmp, "MS"), (std::vector<std::string>{"S256"}));
  EXPECT_TRUE(tmp.exists("MS/F256.MWD"));
  // XMASTER securities get no field-description file.
  EXPECT_FALSE(tmp.exists("MS/F256.DOP"));
  // Deleting from MASTER leaves XMASTER's security its number.
  int rec = dir->find("S256");
  SecurityInfo gone = security("S3", "");
  ASSERT_TRUE(dir->deleteSecurity(gone));
  // The delete in MASTER leaves the XMASTER record number unchanged.
  EXPECT_EQ(dir->find("S256"), rec);
  checkDirectory(tmp, "MS/MASTER", "MS/EMASTER");
}

TEST_F(MasterDirectoryTest, UnreadableOrForeignXmasterKeepsTheDirectoryShut) {
  tmp.write("MASTER", masterFile({{1, "IBM", "IBM"}}));
  // 150 zero bytes lack the signature, so open fails with one report and the file is left
  // untouched.
  tmp.write("XMASTER", std::vector<uint8_t>(150, 0));
  EXPECT_FALSE(openDirectory(kMasterDirectory, tmp.path(), tmp.env, reporter));
  EXPECT_EQ(damage.size(), 1u);
  EXPECT_EQ(tmp.read("XMASTER"), std::vector<uint8_t>(150, 0));
}

// A list cut inside a record (a copy that stopped half-way) is a list
// that cannot be read whole: the securities of the lost records are not
// missing ones, and adding one of them again must neither reuse the price
// file it still has nor drop the records after it from the list.
TEST_F(MasterDirectoryTest, AListCutInsideARecordAddsNoSecondCopy) {
  struct Case {
    const char* list;
    size_t cutAt;  // in the middle of the second security's record
    const char* priceFile;
  };
  // Byte 126 lies in MASTER's record 2, which spans 106 to 158, and byte 375 lies in XMASTER's
  // record 2, which spans 300 to 450.
  const Case cases[] = {{"MASTER", 53 * 2 + 20, "F2.DAT"}, {"XMASTER", 150 * 2 + 75, "F300.MWD"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    MemoryDir dir;
    std::vector<test::MasterEntry> entries;
    if (std::string(c.list) == "MASTER") {
      entries = {{1, "BHP", "N"}, {2, "CBA", "N"}, {3, "WBC", "N"}};
    } else {
      // MASTER is full here, so XMASTER is the list in use.
      for (int i = 1; i <= 255; ++i) entries.push_back({i, "S" + std::to_string(i), "N"});
      dir.write("XMASTER", test::xmasterFile({{256, "BHP", "BHP", 0x7F, 'D', 20261210, 20261210},
                                              {300, "CBA", "CBA", 0x7F, 'D', 20261210, 20261210},
                                              {301, "WBC", "WBC", 0x7F, 'D', 20261210, 20261210}}));
    }
    dir.write("MASTER", masterFile(entries));
    // The cut security's price file, which must survive untouched.
    dir.write(c.priceFile, test::datFile({Day{1261210, 1, 2, 3, 4, 5, 6}}));
    dir.cut(c.list, c.cutAt);
    auto cut = dir.read(c.list);
    auto history = dir.read(c.priceFile);

    MasterDirectory directory(dir.path(), dir.env);
    directory.setDamageReporter(reporter);
    // open may refuse the cut list; if it does open, adding the lost symbol again must fail.
    if (directory.open()) {
      EXPECT_FALSE(directory.addSecurity(security("CBA", "AGAIN")));
    }
    // Neither the cut list nor the price history was rewritten.
    EXPECT_EQ(dir.read(c.list), cut);
    EXPECT_EQ(dir.read(c.priceFile), history) << "the cut security's history";
  }
}

// Another program's EMASTER may stop short of MASTER; a security past its
// end that is updated must not leave blank records between them, which
// readers take for securities without symbol or file.
TEST_F(MasterDirectoryTest, UpdatingPastAShortEmasterLeavesNoBlankRecords) {
  tmp.write("MASTER", masterFile({{1, "BHP", "BHP BILLITON LIM", 7, 'D', 1261210, 1261210},
                                  {2, "CBA", "CBA", 7, 'D', 1261210, 1261210},
                                  {3, "WBC", "WBC", 7, 'D', 1261210, 1261210}}));
  auto emaster = emasterFile({{1, "BHP", "BHP BILLITON LIM", "BHP BILLITON LIMITED", 7, 'D', 1261210, 1261210},
                              {2, "CBA", "CBA", "", 7, 'D', 1261210, 1261210},
                              {3, "WBC", "WBC", "", 7, 'D', 1261210, 1261210}});
  // Keeps the header and the first record only.
  emaster.resize(2 * 192);
  tmp.write("EMASTER", emaster);
  // Only the third security has a price file.
  tmp.write("F3.DAT", test::datFile({Day{1261210, 1, 2, 3, 4, 5, 6}}));
  MasterDirectory dir(tmp.path(), tmp.env);
  ASSERT_TRUE(dir.open());
  ASSERT_TRUE(dir.find("WBC"));
  auto file = dir.newPriceFile();
  ASSERT_TRUE(file->open());
  ASSERT_TRUE(file->seek(0, 2));
  ASSERT_TRUE(file->writePrice({1261211, 1, 1, 1, 1, 1, 1}));
  ASSERT_TRUE(file->close());
  // The full check fails if any record between the short end of EMASTER and the updated one were
  // left blank.
  checkDirectory(tmp, "MASTER", "EMASTER");
}

TEST_F(MasterDirectoryTest, ClosedHandleIsAProgrammingError) {
  MasterDirectory dir(tmp.path(), tmp.env);
  // seek on a directory that was never opened ends the process with code 3 and an assertion
  // message naming m_fd. EXPECT_EXIT runs the call in a child process so this test survives.
  EXPECT_EXIT(dir.seek(1, 0), ::testing::ExitedWithCode(3), "Assertion failed: m_fd >= 0, file io, line [0-9]+");
}

}  // namespace
}  // namespace qmx::io
