/*
 * Tests the configuration reader and writer and the keyword-file layer beneath them by writing
 * text to qmx.cnf in a temporary directory and reading the settings back. Most tests round-trip:
 * save, load into a fresh Settings, compare, and sometimes save again to check the bytes do not
 * change. Failure paths go through FailingEnv, which layers close and rename errors over TestEnv's
 * own write budget and call failures. The tests read loadConfig's result as -1 for a missing file,
 * 1 for a file that was used, and -3 for a file refused for a NUL byte.
 */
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

// Each test gets its own TempDir and a default Settings s, so no file or value carries over
// between tests.
class ConfigTest : public ::testing::Test {
 protected:
  std::string path() const { return tmp.file("qmx.cnf"); }
  // Replaces the whole file with text, then loads it into s and passes on loadConfig's result.
  int load(const std::string& text) {
    writeText(path(), text);
    return loadConfig(s, platform::Env::standard(), path());
  }
  TempDir tmp;
  Settings s;
};

TEST_F(ConfigTest, MissingFileKeepsDefaults) {
  // No file was written, so the load reports -1 and every setting keeps its default.
  EXPECT_EQ(loadConfig(s, platform::Env::standard(), path()), -1);
  EXPECT_EQ(s.MAX_LOOKBACK, 4000);
  EXPECT_EQ(s.DJNEWS, 1);
}

TEST_F(ConfigTest, OneLineChangesOneSetting) {
  // The trailing blank and the CRLF ending must not disturb the number.
  EXPECT_EQ(load("MAX_LOOKBACK = 260 \r\n"), 1);
  EXPECT_EQ(s.MAX_LOOKBACK, 260);
  // A default-constructed Settings is the reference for fields the line must leave alone.
  Settings defaults;
  EXPECT_EQ(s.AVERAGE_VOLUME_DAYS, defaults.AVERAGE_VOLUME_DAYS);
  EXPECT_EQ(s.MAX_SYMBOLS, defaults.MAX_SYMBOLS);
  EXPECT_EQ(s.FLAG_PRICE_CHANGE_PCTG, defaults.FLAG_PRICE_CHANGE_PCTG);
}

TEST_F(ConfigTest, KeywordsIgnoreCaseAndTextValuesFollowTheirBlanks) {
  // A pointer to a string member lets one loop check a different field for each line.
  struct Case {
    const char* line;
    std::string Settings::*field;
    const char* value;
  };
  // Only the first '=' after the keyword separates it from the value, so "= =lead" gives "=lead".
  // Blanks and tabs are trimmed at both ends but kept inside ("p\tw"). A text keyword with no '='
  // clears the field.
  const Case cases[] = {
      {"log_append=Y\n", &Settings::LOG_APPEND, "Y"},
      {"LOG_APPEND = Y \n", &Settings::LOG_APPEND, "Y"},
      {"LOG_APPEND   = Y\n", &Settings::LOG_APPEND, "Y"},
      {"MODEMIN1 = AT&F S0=0 X4\n", &Settings::MODEMIN1, "AT&F S0=0 X4"},
      {"CISPWD=se=cret\n", &Settings::CISPWD, "se=cret"},
      {"CISPWD = =lead\n", &Settings::CISPWD, "=lead"},
      {"CISPWD\t=\tp\tw \n", &Settings::CISPWD, "p\tw"},
      {"CISSPEED = 115200\n", &Settings::CISSPEED, "115200"},
      {"CISPHONE = 555 1212\n", &Settings::CISPHONE, "555 1212"},
      {"RAW_QUOTE_FILE\n", &Settings::RAW_QUOTE_FILE, ""},
  };
  for (const auto& c : cases) {
    Settings fresh;
    // Starting from "old" makes a line that was ignored fail, where a default-matching value could
    // hide it.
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
  // readParms is called directly; each complaint arrives as a printf format plus one string
  // argument, and the table binds the keywords to target's fields.
  readParms(
      path(), mainKeywordTable(target),
      [&](const char* format, const std::string& arg) {
        // Messages longer than 255 characters would be cut by snprintf here.
        char buffer[256];
        std::snprintf(buffer, sizeof buffer, format, arg.c_str());
        complaints.push_back(buffer);
      },
      platform::Env::standard());
  // Four lines give three complaints; the valid AVERAGE_VOLUME_DAYS line is silent. Only the range
  // message carries the path prefix.
  EXPECT_EQ(complaints, (std::vector<std::string>{
                            "INVALID KEYWORD 'NOSUCHKEY'\n", "KEYWORD 'MAX_LOOKBACK' HAS NO VALUE\n",
                            path() + ": MAX_SYMBOLS 'lots' is not a number from 1 to 16383; 1000 is kept\n"}));
  EXPECT_EQ(target.MAX_LOOKBACK, 4000);
  EXPECT_EQ(target.MAX_SYMBOLS, 1000);
  EXPECT_EQ(target.AVERAGE_VOLUME_DAYS, 20);
}

// Numbers are held whole: refused below their minimum or when not a
// number, clamped past their cap, each with a line saying so.
TEST_F(ConfigTest, NumbersAreRangeCheckedWithAMessage) {
  // An empty problem means the line must produce no message at all.
  struct Case {
    const char* line;
    int Settings::*field;
    int value;
    const char* problem;  // the message after "path: "
  };
  // Above the cap, the value is clamped and the message says "is used": 99999 becomes 10000. Below
  // 1, or not wholly a number ("12abc"), the default 4000 stays and the message says "is kept".
  // The 70000 line shows AVERAGE_VOLUME_DAYS takes values past 65535.
  const Case cases[] = {
      {"MAX_LOOKBACK = 99999", &Settings::MAX_LOOKBACK, 10000,
       "MAX_LOOKBACK '99999' is more than 10000; 10000 is used"},
      {"MAX_LOOKBACK = 40000", &Settings::MAX_LOOKBACK, 10000,
       "MAX_LOOKBACK '40000' is more than 10000; 10000 is used"},
      {"MAX_LOOKBACK = 9000", &Settings::MAX_LOOKBACK, 9000, ""},
      {"MAX_LOOKBACK = 0", &Settings::MAX_LOOKBACK, 4000,
       "MAX_LOOKBACK '0' is not a number from 1 to 10000; 4000 is kept"},
      {"MAX_LOOKBACK = -5", &Settings::MAX_LOOKBACK, 4000,
       "MAX_LOOKBACK '-5' is not a number from 1 to 10000; 4000 is kept"},
      {"MAX_LOOKBACK = 12abc", &Settings::MAX_LOOKBACK, 4000,
       "MAX_LOOKBACK '12abc' is not a number from 1 to 10000; 4000 is kept"},
      {"MAX_SYMBOLS = 50000", &Settings::MAX_SYMBOLS, 16383, "MAX_SYMBOLS '50000' is more than 16383; 16383 is used"},
      {"AVERAGE_VOLUME_DAYS = 70000", &Settings::AVERAGE_VOLUME_DAYS, 70000, ""},
      {"SKIP_MISSING_SYMBOLS = 0", &Settings::SKIP_MISSING_SYMBOLS, 0, ""},
      {"DJNEWS = 7", &Settings::DJNEWS, 1, "DJNEWS '7' is more than 1; 1 is used"},
  };
  for (const auto& c : cases) {
    Settings fresh;
    std::vector<std::string> problems;
    writeText(path(), std::string(c.line) + "\n");
    // With a problems vector, messages are collected instead of printed; the file still counts as
    // used, so the result is 1.
    EXPECT_EQ(loadConfig(fresh, platform::Env::standard(), path(), &problems), 1);
    EXPECT_EQ(fresh.*c.field, c.value) << c.line;
    if (*c.problem) {
      EXPECT_EQ(problems, std::vector<std::string>{path() + ": " + c.problem}) << c.line;
    } else {
      EXPECT_TRUE(problems.empty()) << c.line;
    }
  }
}

// Texts come back as they were written: paths of any length, values with
// "=", commas, parentheses and blanks, unknown directory formats.
TEST_F(ConfigTest, ValuesComeBackAsTyped) {
  // A 4000-character segment shows that no fixed-size buffer cuts paths on save or load.
  std::string longPath = "/srv/" + std::string(4000, 'd') + "/MS";
  s.MODEMIN1 = "ATS0=0 &C1";
  s.CISPWD = "pa=ss,wo(r)d";
  s.RAW_QUOTE_FILE = longPath + "/QUOTES.PRN";
  s.DATA_DIR[0] = longPath;
  s.DATA_DIR[1] = "/home/me/My Data (old), 1999";
  // Leading and trailing blanks and embedded quotes must survive the save and the load.
  s.DATA_DIR[2] = " padded \"quoted\" ";
  s.DATA_DIR[3] = "/data/PRO";
  s.DATA_FORMAT_CODE[0] = 1;
  s.DATA_FORMAT_CODE[1] = 0;
  s.DATA_FORMAT_CODE[2] = 1;
  s.DATA_FORMAT_CODE[3] = 2;
  // Directory 1 has the unknown name "XYZ" with code 0, so the save writes the name and the load
  // must report it.
  s.DATA_FORMAT[1] = "XYZ";
  ASSERT_TRUE(saveConfig(s, platform::Env::standard(), path()));
  Settings back;
  std::vector<std::string> problems;
  ASSERT_EQ(loadConfig(back, platform::Env::standard(), path(), &problems), 1);
  EXPECT_EQ(back.MODEMIN1, s.MODEMIN1);
  EXPECT_EQ(back.CISPWD, s.CISPWD);
  EXPECT_EQ(back.RAW_QUOTE_FILE, s.RAW_QUOTE_FILE);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(back.DATA_DIR[i], s.DATA_DIR[i]) << i;
  // The fifth slot was never set, so the save must not add a directory.
  EXPECT_EQ(back.DATA_DIR[4], "");
  // Worked case: the codes come back as 1,0,1,2. The unknown format at index 1 yields 0, and
  // indices 2 and 3 keep their own codes rather than moving up.
  EXPECT_EQ((std::array{back.DATA_FORMAT_CODE[0], back.DATA_FORMAT_CODE[1], back.DATA_FORMAT_CODE[2],
                        back.DATA_FORMAT_CODE[3]}),
            (std::array<int16_t, 4>{1, 0, 1, 2}))
      << "an unknown format costs no later directory its code";
  EXPECT_EQ(problems, std::vector<std::string>{path() + ": DATA_FORMAT 'XYZ' of " + s.DATA_DIR[1] +
                                               " is not MSP or PRO; the directory is left out"});
  // Saved again, the typo is still there to be mended.
  ASSERT_TRUE(saveConfig(back, platform::Env::standard(), path()));
  // The unknown name stays in the file after a second save, so the user can still see and mend it.
  EXPECT_NE(readText(path()).find("XYZ"), std::string::npos);
  // "1234" is stored as "1" because MODEMPORT holds one character.
  load("MODEMPORT = 1234\n");
  EXPECT_EQ(s.MODEMPORT, "1") << "one-letter settings keep their width";
}

// A value cut to its setting's width reads as it is saved: cut where a
// blank stood, it would otherwise lose that blank at the next load, and
// each save of the file would change it again.
TEST_F(ConfigTest, AValueCutToItsWidthIsTheValueASaveKeeps) {
  // The expected text ends without the blank that followed "FMT", so what a load keeps is exactly
  // what a save writes.
  load("F_TYPE = CUSTOM FMT FILE\n");
  EXPECT_EQ(s.F_TYPE, "CUSTOM FMT");
  ASSERT_TRUE(saveConfig(s, platform::Env::standard(), path()));
  // The first saved text is kept to compare byte for byte after the second save.
  std::string saved = readText(path());
  Settings back;
  ASSERT_EQ(loadConfig(back, platform::Env::standard(), path()), 1);
  EXPECT_EQ(back.F_TYPE, s.F_TYPE);
  ASSERT_TRUE(saveConfig(back, platform::Env::standard(), path()));
  EXPECT_EQ(readText(path()), saved);
}

// A quoted list element is taken as it stands, control characters at its
// ends included; saved without its quotes it would lose them at the next
// load.
TEST_F(ConfigTest, AQuotedListElementIsSavedToComeBackAsItStands) {
  // The first element is quoted and carries 0x02 bytes at both ends; the second follows on a
  // continuation line after tabs.
  load("DATA_DIR = (\t\"\x02MS\x02\",\n\t\tPRO)\n");
  ASSERT_EQ(s.DATA_DIR[0], "\x02MS\x02");
  ASSERT_TRUE(saveConfig(s, platform::Env::standard(), path()));
  Settings back;
  ASSERT_EQ(loadConfig(back, platform::Env::standard(), path()), 1);
  EXPECT_EQ(back.DATA_DIR[0], "\x02MS\x02");
  EXPECT_EQ(back.DATA_DIR[1], "PRO");
}

TEST_F(ConfigTest, ListsSpanLinesAndFormatsBecomeCodes) {
  // An unclosed '(' carries the list across lines. Format names are matched without regard to
  // case, and the unknown "XYZ" becomes code 0.
  load("DATA_DIR = (\tC:\\DATA,\n\t\tD:\\PRO,\n\t\tE:\\MORE)\nDATA_FORMAT = (msp, PRO, XYZ)\n");
  EXPECT_EQ(s.DATA_DIR[0], "C:\\DATA");
  EXPECT_EQ(s.DATA_DIR[1], "D:\\PRO");
  EXPECT_EQ(s.DATA_DIR[2], "E:\\MORE");
  // Only three directories were listed, so the fourth slot stays empty.
  EXPECT_EQ(s.DATA_DIR[3], "");
  EXPECT_EQ((std::array{s.DATA_FORMAT_CODE[0], s.DATA_FORMAT_CODE[1], s.DATA_FORMAT_CODE[2]}),
            (std::array<int16_t, 3>{1, 2, 0}));
  EXPECT_EQ(s.DATA_FORMAT[0], "") << "names are released once converted";
}

// Lists as they were always written (blanks between elements) still split;
// a quote left open ends its list at the line's end, said, and the
// settings after it are kept.
TEST_F(ConfigTest, ListsSplitAtBlanksAndAnOpenQuoteSwallowsNothing) {
  std::vector<std::string> problems;
  // Blank-separated elements still split, both inside paths and inside format lists.
  writeText(path(), "DATA_DIR = (C:\\A C:\\B)\nDATA_FORMAT = (MSP PRO)\n");
  ASSERT_EQ(loadConfig(s, platform::Env::standard(), path(), &problems), 1);
  EXPECT_EQ(s.DATA_DIR[0], "C:\\A");
  EXPECT_EQ(s.DATA_DIR[1], "C:\\B");
  EXPECT_EQ(s.DATA_FORMAT_CODE[1], 2);
  Settings open;
  problems.clear();
  // The open quote makes the first element run to the end of its line, ')' included. The
  // DATA_FORMAT, CISUSERID and CISPWD lines after it still load normally.
  writeText(path(), "DATA_DIR = (\t\"/tmp/data)\nDATA_FORMAT = (\tMSP)\nCISUSERID = 123,456\nCISPWD = secret\n");
  ASSERT_EQ(loadConfig(open, platform::Env::standard(), path(), &problems), 1);
  EXPECT_EQ(open.DATA_DIR[0], "/tmp/data)");
  EXPECT_EQ(open.DATA_FORMAT_CODE[0], 1);
  EXPECT_EQ(open.CISUSERID, "123,456");
  EXPECT_EQ(open.CISPWD, "secret");
  // Exactly one message, and unlike the range messages it has no path prefix.
  EXPECT_EQ(problems, std::vector<std::string>{"A quote of DATA_DIR is not closed on its line"});
}

// No setting holds a NUL: a value with one would be cut short wherever it
// is used as a path or sent, and once saved and read back a directory
// that is only the NUL is gone and the formats after it move up. The file
// is refused, naming the line, whatever the line is.
TEST_F(ConfigTest, ANulByteRefusesTheFileNamingItsLine) {
  using namespace std::string_literals;
  std::string longPath = "/srv/" + std::string(5000, 'd');  // read in two pieces
  // Lines are counted from 1, with a CRLF ending counting as one line and a comment line counting
  // too. A NUL inside a keyword refuses the file just as one inside a value does.
  struct Case {
    std::string text;
    int line;
  } cases[] = {
      {"DATA_DIR = (\"/data/\0\", \"/data/PRO\")\nDATA_FORMAT = (MSP, PRO)\n"s, 1},
      {"MAX_LOOKBACK = 260\r\nDATA_DIR = (\"\0\",\r\n\t\"/data/PRO\")\r\n"s, 2},
      {"DATA_DIR = (" + longPath + ",\n\t/data/PRO,\n\t\"/data/\0MS\")\n"s, 3},
      {"; notes\nCISPWD = se\0cret\n"s, 2},
      {"MAX_LOOKBACK = 260\nNO\0SUCH = 1\n"s, 2},
  };
  for (const auto& c : cases) {
    Settings fresh;
    std::vector<std::string> problems;
    writeText(path(), c.text);
    // Each file is refused with -3, even though lines before the NUL were valid.
    EXPECT_EQ(loadConfig(fresh, platform::Env::standard(), path(), &problems), -3) << c.line;
    ASSERT_FALSE(problems.empty()) << c.line;
    // The last message names the file and the line as "path:line: ...".
    EXPECT_EQ(problems.back(), path() + ":" + std::to_string(c.line) +
                                   ": the line holds a NUL byte; the file is not used until it is mended");
  }
}

TEST_F(ConfigTest, MoreListElementsThanSlotsAreDropped) {
  std::string line = "DATA_DIR = (";
  // Sixty elements followed by a trailing comma; the load must still keep the elements that fit.
  for (int i = 0; i < 60; ++i) line += "D" + std::to_string(i) + ",";
  load(line + ")\n");
  // Slot 49 holding D49 shows the elements that fit are kept in order despite the overflow.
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
  // Scalars are saved as "KEY = value " with a trailing blank and CRLF.
  EXPECT_NE(text.find("AVERAGE_VOLUME_DAYS = 50 \r\n"), std::string::npos);
  EXPECT_NE(text.find("VERIFY_MSP_FILES = 1 \r\n"), std::string::npos);
  // FULL_FILE_VERIFY was never set, so its default is written as well.
  EXPECT_NE(text.find("FULL_FILE_VERIFY = 1 \r\n"), std::string::npos);
  EXPECT_NE(text.find("LOG_APPEND = Y \r\n"), std::string::npos);
  // A list opens with "(\t", puts each later element on its own line after two tabs, ends lines
  // with ",\r\n", and closes with ")".
  EXPECT_NE(text.find("DATA_DIR = (\tC:\\DATA,\r\n\t\tD:\\PRO)\r\n"), std::string::npos);
  EXPECT_NE(text.find("DATA_FORMAT = (\tMSP,\r\n\t\tPRO)\r\n"), std::string::npos);
  EXPECT_EQ(text.find("HASH"), std::string::npos) << "empty texts are not written";
  EXPECT_EQ(text.find("AVERAGE_VOLUME_DAYS"), 0u) << "table order";
  struct stat st;
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  // The permission bits must be exactly 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds passwords";

  Settings back;
  ASSERT_EQ(loadConfig(back, platform::Env::standard(), path()), 1);
  EXPECT_EQ(back.DATA_DIR[1], "D:\\PRO");
  EXPECT_EQ(back.DATA_FORMAT_CODE[1], 2);
  EXPECT_EQ(back.CISPWD, "secret");
  EXPECT_EQ(back.HASH, "");
  // The save must leave the caller's codes as they were.
  EXPECT_EQ(s.DATA_FORMAT_CODE[0], 1) << "saveConfig reloads the codes";
}

// A disk on which closing or renaming the new file fails as well.
class FailingEnv : public platform::TestEnv {
 public:
  // Zero passes the call through; any other value makes it fail with that errno.
  int closeError = 0;
  int replaceError = 0;
  int close(int fd) override {
    // The descriptor is really closed before the failure is reported, so only the result changes.
    int result = TestEnv::close(fd);
    if (closeError == 0) return result;
    errno = closeError;
    return -1;
  }
  // The rename fails without touching either file.
  int replace(const std::string& from, const std::string& to) override {
    if (replaceError == 0) return TestEnv::replace(from, to);
    errno = replaceError;
    return -1;
  }
};

TEST_F(ConfigTest, FailedSaveKeepsTheOldFileAndTheEdits) {
  struct Case {
    const char* step;
    // This is passed to failWritesAfter. It is -1 in the cases where something other than writing
    // fails.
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
  // The old file's bytes must survive every failed step.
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
    // After each failure, the error holds the strerror text, qmx.cnf is unchanged, and the
    // qmx.cnf.$$$ temporary is gone. The caller's edited values, including the cleared DATA_FORMAT
    // name, are untouched.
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

// The temporary a save writes first is never gone through as a link, nor
// taken over from another user: the settings, passwords and all, would
// land in the file the link names, and qmx.cnf would become the link.
TEST_F(ConfigTest, ASaveNeverWritesThroughAPlantedTemporary) {
  const std::string old = "MAX_LOOKBACK = 260 \r\n";
  writeText(path(), old);
  writeText(tmp.file("victim"), "mine\n");
  Settings edited;
  edited.CISPWD = "secret";
  // Both a link to an existing file and a dangling link are refused. The target keeps its text,
  // "nowhere" is not created, and qmx.cnf stays a plain file with its old content.
  for (bool dangling : {false, true}) {
    std::filesystem::remove(path() + ".$$$");
    std::filesystem::create_symlink(tmp.file(dangling ? "nowhere" : "victim"), path() + ".$$$");
    std::string error;
    EXPECT_FALSE(saveConfig(edited, platform::Env::standard(), path(), &error)) << dangling;
    EXPECT_EQ(error, path() + ".$$$ is a symbolic link; delete it") << dangling;
    EXPECT_EQ(readText(tmp.file("victim")), "mine\n");
    EXPECT_FALSE(std::filesystem::exists(tmp.file("nowhere")));
    EXPECT_EQ(readText(path()), old);
    EXPECT_FALSE(std::filesystem::is_symlink(path()));
  }
  // Another user's file under that name: not ours to fill.
  std::filesystem::remove(path() + ".$$$");
  writeText(path() + ".$$$", "theirs\n");
  ::chmod((path() + ".$$$").c_str(), 0666);
  std::string error;
  EXPECT_FALSE(saveConfig(edited, platform::Env::standard(), path(), &error));
  EXPECT_EQ(error, path() + ".$$$ may be written by other users; delete it");
  EXPECT_EQ(readText(path() + ".$$$"), "theirs\n");
  // One a save of ours left behind is taken over.
  ::chmod((path() + ".$$$").c_str(), 0600);
  EXPECT_TRUE(saveConfig(edited, platform::Env::standard(), path(), &error)) << error;
}

TEST(FormatCodes, NamesAndCodes) {
  // Names match without regard to case; an unknown name gives 0. An out-of-range code gives "UNK",
  // and three formats are counted.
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
  // Each entry gives a keyword, a printf format, a target array, its element count, and its
  // element size in bytes (2 for int16_t, 1 for uint8_t).
  ParmTable table{{"WORDS", "%d", words, 3, 2, 0}, {"BYTES", "%02X", bytes, 4, 1, 0}};
  // Worked case: hex "ff" gives 0xFF, "1B7" gives 0x1B (only the first two digits), and "zz"
  // leaves its slot at 0. The read still returns 1.
  writeText(tmp.file("t.cnf"), "WORDS = (1 -2\n 300)\nBYTES = (0A,ff 1B7, zz)\n");
  ASSERT_EQ(readParms(tmp.file("t.cnf"), table, {}, platform::Env::standard()), 1);
  EXPECT_EQ((std::array{words[0], words[1], words[2]}), (std::array<int16_t, 3>{1, -2, 300}));
  EXPECT_EQ((std::array{bytes[0], bytes[1], bytes[2]}), (std::array<uint8_t, 3>{0x0A, 0xFF, 0x1B}));
  ASSERT_TRUE(writeParms(tmp.file("out.cnf"), table, platform::Env::standard()));
  // Every slot is written, unset ones included, each followed by a blank, with a CRLF ending.
  EXPECT_EQ(readText(tmp.file("out.cnf")), "WORDS = (1 -2 300 )\r\nBYTES = (0A FF 1B 00 )\r\n");
  // Lookup ignores case but needs the whole keyword, so "BYTE" does not find "BYTES".
  EXPECT_NE(findParm(table, "bytes"), nullptr);
  EXPECT_EQ(findParm(table, "BYTE"), nullptr);
}

}  // namespace
}  // namespace qmx::utl
