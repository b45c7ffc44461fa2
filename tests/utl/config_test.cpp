#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/test_env.h"
#include "support/temp_dir.h"
#include "utl/config.h"
#include "utl/getparms.h"

namespace qmx::utl {
namespace {

using test::readText;
using test::TempDir;
using test::writeText;

class ConfigTest : public ::testing::Test {
 protected:
  std::string path() const { return tmp.file("qmx.cnf"); }
  int load(const std::string& text) {
    writeText(path(), text);
    return loadConfig(s, platform::Env::standard(), path());
  }
  TempDir tmp;
  Settings s;
};

TEST_F(ConfigTest, MissingFileKeepsDefaults) {
  EXPECT_EQ(loadConfig(s, platform::Env::standard(), path()), -1);
  EXPECT_EQ(s.MAX_LOOKBACK, 4000);
  EXPECT_EQ(s.DJNEWS, 1);
}

TEST_F(ConfigTest, OneLineChangesOneSetting) {
  EXPECT_EQ(load("MAX_LOOKBACK = 260 \r\n"), 1);
  EXPECT_EQ(s.MAX_LOOKBACK, 260);
  Settings defaults;
  EXPECT_EQ(s.AVERAGE_VOLUME_DAYS, defaults.AVERAGE_VOLUME_DAYS);
  EXPECT_EQ(s.MAX_SYMBOLS, defaults.MAX_SYMBOLS);
  EXPECT_EQ(s.FLAG_PRICE_CHANGE_PCTG, defaults.FLAG_PRICE_CHANGE_PCTG);
}

TEST_F(ConfigTest, KeywordsIgnoreCaseAndTextValuesFollowTheirBlanks) {
  struct Case {
    const char* line;
    std::string Settings::*field;
    const char* value;
  };
  const Case cases[] = {
      {"log_append=Y\n", &Settings::LOG_APPEND, "Y"},
      {"LOG_APPEND = Y \n", &Settings::LOG_APPEND, "Y"},
      {"LOG_APPEND   = Y\n", &Settings::LOG_APPEND, ""},
      {"CISPHONE = 555 1212\n", &Settings::CISPHONE, "555 1212"},
      {"RAW_QUOTE_FILE\n", &Settings::RAW_QUOTE_FILE, ""},
  };
  for (const auto& c : cases) {
    Settings fresh;
    fresh.*c.field = "old";
    writeText(path(), c.line);
    loadConfig(fresh, platform::Env::standard(), path());
    EXPECT_EQ(fresh.*c.field, c.value) << c.line;
  }
  EXPECT_EQ(load("max_lookback=300\n"), 1);
  EXPECT_EQ(s.MAX_LOOKBACK, 300);
}

TEST_F(ConfigTest, ComplaintsGoToTheCallbackAndLeaveValuesAlone) {
  Settings target;
  writeText(path(), "NOSUCHKEY = 1\nMAX_LOOKBACK\nMAX_SYMBOLS = lots\nAVERAGE_VOLUME_DAYS = 20\n");
  std::vector<std::string> complaints;
  readParms(path(), mainKeywordTable(target),
            [&](const char* format, const std::string& arg) {
              char buffer[128];
              std::snprintf(buffer, sizeof buffer, format, arg.c_str());
              complaints.push_back(buffer);
            });
  EXPECT_EQ(complaints, (std::vector<std::string>{"INVALID KEYWORD 'NOSUCHKEY'\n", "KEYWORD 'MAX_LOOKBACK' HAS NO VALUE\n",
                                                  "INVALID VALUE for MAX_SYMBOLS\n"}));
  EXPECT_EQ(target.MAX_LOOKBACK, 4000);
  EXPECT_EQ(target.MAX_SYMBOLS, 1000);
  EXPECT_EQ(target.AVERAGE_VOLUME_DAYS, 20);
}

TEST_F(ConfigTest, ValuesAreCutToTheirCapacity) {
  load("MODEMPORT = 1234\nASCII_OUTPUT_FILE = " + std::string(60, 'A') + "\nDATA_DIR = (" + std::string(50, 'D') +
       ")\n");
  EXPECT_EQ(s.MODEMPORT, "1");
  EXPECT_EQ(s.ASCII_OUTPUT_FILE, std::string(44, 'A'));
  EXPECT_EQ(s.DATA_DIR[0], std::string(44, 'D'));
}

TEST_F(ConfigTest, ListsSpanLinesAndFormatsBecomeCodes) {
  load("DATA_DIR = (\tC:\\DATA,\n\t\tD:\\PRO,\n\t\tE:\\MORE)\nDATA_FORMAT = (msp, PRO, XYZ)\n");
  EXPECT_EQ(s.DATA_DIR[0], "C:\\DATA");
  EXPECT_EQ(s.DATA_DIR[1], "D:\\PRO");
  EXPECT_EQ(s.DATA_DIR[2], "E:\\MORE");
  EXPECT_EQ(s.DATA_DIR[3], "");
  EXPECT_EQ((std::array{s.DATA_FORMAT_CODE[0], s.DATA_FORMAT_CODE[1], s.DATA_FORMAT_CODE[2]}),
            (std::array<int16_t, 3>{1, 2, 0}));
  EXPECT_EQ(s.DATA_FORMAT[0], "") << "names are released once converted";
}

TEST_F(ConfigTest, MoreListElementsThanSlotsAreDropped) {
  std::string line = "DATA_DIR = (";
  for (int i = 0; i < 60; ++i) line += "D" + std::to_string(i) + ",";
  load(line + ")\n");
  EXPECT_EQ(s.DATA_DIR[49], "D49");
}

TEST_F(ConfigTest, SavedFileHasTheDocumentedShape) {
  s.DATA_DIR[0] = "C:\\DATA";
  s.DATA_DIR[1] = "D:\\PRO";
  s.DATA_FORMAT_CODE[0] = 1;
  s.DATA_FORMAT_CODE[1] = 2;
  s.VERIFY_MSP_FILES = 1;
  s.LOG_APPEND = "Y";
  s.CISPWD = "secret";
  ASSERT_TRUE(saveConfig(s, platform::Env::standard(), path()));
  std::string text = readText(path());
  EXPECT_NE(text.find("AVERAGE_VOLUME_DAYS = 50 \r\n"), std::string::npos);
  EXPECT_NE(text.find("VERIFY_MSP_FILES = 1 \r\n"), std::string::npos);
  EXPECT_NE(text.find("FULL_FILE_VERIFY = 1 \r\n"), std::string::npos);
  EXPECT_NE(text.find("LOG_APPEND = Y \r\n"), std::string::npos);
  EXPECT_NE(text.find("DATA_DIR = (\tC:\\DATA,\r\n\t\tD:\\PRO)\r\n"), std::string::npos);
  EXPECT_NE(text.find("DATA_FORMAT = (\tMSP,\r\n\t\tPRO)\r\n"), std::string::npos);
  EXPECT_EQ(text.find("HASH"), std::string::npos) << "empty texts are not written";
  EXPECT_EQ(text.find("AVERAGE_VOLUME_DAYS"), 0u) << "table order";
  struct stat st;
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds passwords";

  Settings back;
  ASSERT_EQ(loadConfig(back, platform::Env::standard(), path()), 1);
  EXPECT_EQ(back.DATA_DIR[1], "D:\\PRO");
  EXPECT_EQ(back.DATA_FORMAT_CODE[1], 2);
  EXPECT_EQ(back.CISPWD, "secret");
  EXPECT_EQ(back.HASH, "");
  EXPECT_EQ(s.DATA_FORMAT_CODE[0], 1) << "saveConfig reloads the codes";
}

// A disk on which closing or renaming the new file fails as well.
class FailingEnv : public platform::TestEnv {
 public:
  int closeError = 0;
  int replaceError = 0;
  int close(int fd) override {
    int result = TestEnv::close(fd);
    if (closeError == 0) return result;
    errno = closeError;
    return -1;
  }
  int replace(const std::string& from, const std::string& to) override {
    if (replaceError == 0) return TestEnv::replace(from, to);
    errno = replaceError;
    return -1;
  }
};

TEST_F(ConfigTest, FailedSaveKeepsTheOldFileAndTheEdits) {
  struct Case {
    const char* step;
    long writeBudget;
    int closeError;
    int replaceError;
    int expected;
    bool syncFails = false;
  };
  const Case cases[] = {
      {"write", 10, 0, 0, ENOSPC},
      {"sync", -1, 0, 0, EIO, true},
      {"close", -1, EIO, 0, EIO},
      {"rename", -1, 0, EACCES, EACCES},
  };
  const std::string old = "MAX_LOOKBACK = 260 \r\n";
  for (const auto& c : cases) {
    writeText(path(), old);
    Settings edited;
    edited.MAX_LOOKBACK = 999;
    edited.DATA_DIR[0] = "NEW";
    edited.DATA_FORMAT_CODE[0] = 2;
    FailingEnv env;
    env.failWritesAfter(c.writeBudget);
    env.closeError = c.closeError;
    env.replaceError = c.replaceError;
    if (c.syncFails) env.failCall(platform::TestEnv::Call::Sync, 1, EIO);
    std::string error;
    EXPECT_FALSE(saveConfig(edited, env, path(), &error)) << c.step;
    EXPECT_EQ(error, std::strerror(c.expected)) << c.step;
    EXPECT_EQ(readText(path()), old) << c.step;
    EXPECT_FALSE(std::filesystem::exists(path() + ".$$$")) << c.step;
    EXPECT_EQ(edited.MAX_LOOKBACK, 999) << c.step << ": the old file must not be read back over the edits";
    EXPECT_EQ(edited.DATA_DIR[0], "NEW") << c.step;
    EXPECT_EQ(edited.DATA_FORMAT_CODE[0], 2) << c.step;
    EXPECT_EQ(edited.DATA_FORMAT[0], "") << c.step;

    // Once the disk is well again the kept edits save as they are.
    ASSERT_TRUE(saveConfig(edited, platform::Env::standard(), path(), &error)) << c.step;
    Settings back;
    ASSERT_EQ(loadConfig(back, platform::Env::standard(), path()), 1);
    EXPECT_EQ(back.MAX_LOOKBACK, 999) << c.step;
    EXPECT_EQ(back.DATA_FORMAT_CODE[0], 2) << c.step;
  }
}

TEST(FormatCodes, NamesAndCodes) {
  EXPECT_EQ(formatCode("msp"), 1);
  EXPECT_EQ(formatCode("PRO"), 2);
  EXPECT_EQ(formatCode("CSI"), 0);
  EXPECT_STREQ(formatName(1), "MSP");
  EXPECT_STREQ(formatName(7), "UNK");
  EXPECT_EQ(formatCount(), 3);
}

TEST(KeywordFiles, NumericListsInDecimalAndHex) {
  TempDir tmp;
  int16_t words[3] = {};
  uint8_t bytes[4] = {};
  ParmTable table{{"WORDS", "%d", words, 3, 2, 0}, {"BYTES", "%02X", bytes, 4, 1, 0}};
  writeText(tmp.file("t.cnf"), "WORDS = (1 -2\n 300)\nBYTES = (0A,ff 1B7, zz)\n");
  ASSERT_EQ(readParms(tmp.file("t.cnf"), table), 1);
  EXPECT_EQ((std::array{words[0], words[1], words[2]}), (std::array<int16_t, 3>{1, -2, 300}));
  EXPECT_EQ((std::array{bytes[0], bytes[1], bytes[2]}), (std::array<uint8_t, 3>{0x0A, 0xFF, 0x1B}));
  ASSERT_TRUE(writeParms(tmp.file("out.cnf"), table));
  EXPECT_EQ(readText(tmp.file("out.cnf")), "WORDS = (1 -2 300 )\r\nBYTES = (0A FF 1B 00 )\r\n");
  EXPECT_NE(findParm(table, "bytes"), nullptr);
  EXPECT_EQ(findParm(table, "BYTE"), nullptr);
}

}  // namespace
}  // namespace qmx::utl
