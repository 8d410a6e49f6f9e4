// The INI reader/writer under the settings: case-insensitive names, lenient integers,
// lines it does not own kept as they are, missing keys appended to their section, and a
// failed write that leaves both the file and the in-memory copy as they were.
#include "settings/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/text.h"
#include "support/fakes.h"

namespace qm::settings {
namespace {

using test::TempDir;

// Each test gets a fixture and a temporary directory of its own, and test.ini does not exist until
// a test writes it. An IniFile keeps a copy in memory, so the tests read Content() or open a
// second IniFile when they want to know what is on disk.
class IniFileTest : public ::testing::Test {
 protected:
  std::string WriteIni(const std::string& content) { return dir_.Write("test.ini", content); }
  std::string Path() const { return dir_.path() + "test.ini"; }
  std::string Content() { return dir_.Read("test.ini"); }

  TempDir dir_;
};

TEST_F(IniFileTest, MissingFileReadsFallbacks) {
  // Opening a path without a file is no error; each read then gives the caller's fallback.
  IniFile ini(Path());
  EXPECT_EQ(ini.ReadString("Connection", "Host", "none"), "none");
  EXPECT_EQ(ini.ReadInteger("Connection", "PingInterval", 10000), 10000);
  EXPECT_TRUE(ini.ReadBool("Connection", "ConfirmClose", true));
  EXPECT_FALSE(ini.HasKey("Connection", "Host"));
}

TEST_F(IniFileTest, SectionAndKeyNamesIgnoreCaseAndSurroundingBlanks) {
  // The section [other] with its own host comes first, so a lookup that ignored sections would
  // return "wrong". The blanks within the brackets and around the key and the value have to be
  // dropped.
  WriteIni("[other]\nhost=wrong\n[ connection ]\n  HOST  =  srv.example  \nPort=22\n");
  IniFile ini(Path());
  EXPECT_EQ(ini.ReadString("Connection", "Host", ""), "srv.example");
  EXPECT_EQ(ini.ReadString("CONNECTION", "port", ""), "22");
  EXPECT_EQ(ini.ReadString("Other", "Host", ""), "wrong");
  EXPECT_TRUE(ini.HasKey("connection", "hOsT"));
  EXPECT_FALSE(ini.HasKey("Connection", "Username"));
}

TEST_F(IniFileTest, ValueKeepsEqualsSignsAndCrLfFilesRead) {
  // Only the first equals sign separates key and value, so "Opt=yes" stays part of the value. The
  // carriage return before each line feed must not end up in the value.
  WriteIni("[Connection]\r\nExecArguments=-N -o Opt=yes\r\nHost=a\r\n");
  IniFile ini(Path());
  EXPECT_EQ(ini.ReadString("Connection", "ExecArguments", ""), "-N -o Opt=yes");
  EXPECT_EQ(ini.ReadString("Connection", "Host", ""), "a");
}

TEST_F(IniFileTest, ValuesAreReadUpTo2047Characters) {
  // 3000 characters are cut to 2047, and a value of exactly 2047 is returned whole. The key after
  // the long line shows that the excess does not disturb the reading of the next line.
  const std::string longer(3000, 'u');
  WriteIni("[Connection]\nUsername=" + longer + "\nShort=" + std::string(2047, 's') + "\n");
  IniFile ini(Path());
  EXPECT_EQ(ini.ReadString("Connection", "Username", ""), std::string(2047, 'u'));
  EXPECT_EQ(ini.ReadString("Connection", "Short", ""), std::string(2047, 's'));
}

TEST_F(IniFileTest, IntegersAcceptDecimalAndHexadecimalElseFallback) {
  struct Case {
    const char* value;
    int32_t want;
  };
  // -99 is the fallback, and no text in the table stands for that number, so it marks a rejected
  // value. Hexadecimal may fill all 32 bits, which makes $FFFFFFFF come out as -1, while decimal
  // 2147483648 is one above the largest int32_t and is rejected. A sign applies to the hexadecimal
  // number after it: "-$10" is -16.
  const Case cases[] = {
      {"200", 200},
      {"-5", -5},
      {" 7 ", 7},
      {"$1F", 31},
      {"$1f", 31},
      {"0x3E8", 1000},
      {"0X10", 16},
      {"$FFFFFFFF", -1},
      {"abc", -99},
      {"12abc", -99},
      {"", -99},
      {"1.5", -99},
      {"2147483648", -99},
      {"yes", -99},
      // Only "$" and "0x" mark hexadecimal, also after a sign; a bare "x" is no number.
      {"x10", -99},
      {"X10", -99},
      {"-x10", -99},
      {"+x10", -99},
      {"-X1F", -99},
      {"-$10", -16},
      {"-0x10", -16},
      {"+$10", 16},
  };
  std::string content = "[Connection]\n";
  for (size_t i = 0; i < std::size(cases); ++i)
    content += "K" + std::to_string(i) + "=" + cases[i].value + "\n";
  WriteIni(content);
  IniFile ini(Path());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string("value \"") + cases[i].value + "\"");
    EXPECT_EQ(ini.ReadInteger("Connection", "K" + std::to_string(i), -99), cases[i].want);
  }
}

TEST_F(IniFileTest, BooleansAreIntegersNonZeroIsSetTextGivesTheDefault) {
  struct Case {
    const char* value;
    bool when_default_clear;
    bool when_default_set;
  };
  // Each value is read with both defaults. A number gives the same answer twice, as "2" gives true
  // and "$0" gives false; a text such as "yes", or nothing at all, simply returns the default,
  // even for "no" and "true".
  const Case cases[] = {
      {"1", true, true},    {"0", false, false},  {"2", true, true},    {"-1", true, true},
      {"$0", false, false}, {"0x10", true, true}, {"yes", false, true}, {"true", false, true},
      {"no", false, true},  {"", false, true},
  };
  std::string content = "[Connection]\n";
  for (size_t i = 0; i < std::size(cases); ++i)
    content += "B" + std::to_string(i) + "=" + cases[i].value + "\n";
  WriteIni(content);
  IniFile ini(Path());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string("value \"") + cases[i].value + "\"");
    const std::string key = "B" + std::to_string(i);
    EXPECT_EQ(ini.ReadBool("Connection", key, false), cases[i].when_default_clear);
    EXPECT_EQ(ini.ReadBool("Connection", key, true), cases[i].when_default_set);
  }
}

TEST_F(IniFileTest, WritingReplacesAKeyInPlaceAndKeepsEveryOtherLine) {
  const std::string before =
      "; written by hand\n"
      "[Connection]\n"
      "host=old\n"
      "# a note\n"
      "Unknown=keep me\n"
      "\n"
      "[Other]\n"
      "Host=other\n";
  WriteIni(before);
  IniFile ini(Path());
  // The key is found although the file spells it "host", and the line is written back with the
  // caller's spelling. The Host under [Other] must not be touched.
  ASSERT_TRUE(ini.WriteString("Connection", "Host", "new"));
  const std::string after = Content();
  EXPECT_EQ(after,
            "; written by hand\n"
            "[Connection]\n"
            "Host=new\n"
            "# a note\n"
            "Unknown=keep me\n"
            "\n"
            "[Other]\n"
            "Host=other\n");
  // This reads the copy in memory; the next line opens the file again and so reads the disk.
  EXPECT_EQ(ini.ReadString("Connection", "Host", ""), "new");
  EXPECT_EQ(IniFile(Path()).ReadString("Other", "Host", ""), "other");
}

TEST_F(IniFileTest, LinesItDoesNotOwnAreKeptByteForByte) {
  // Every kind of line end a hand-edited file may hold, on lines the writer never touches.
  const std::string before =
      "; note\r\r\n"
      "[Connection]\r\n"
      "Host=old\r\n"
      "Custom=kept\r\r\n"
      "Other=lf only\n"
      "  Spaced = value  \r\n"
      "\r\n"
      "[Tail]\r\n"
      "last=no line end";
  WriteIni(before);
  IniFile ini(Path());
  ASSERT_TRUE(ini.WriteString("Connection", "Host", "new"));
  std::string want = before;
  // Eight characters are "Host=old" without its line end, so the expected text keeps the "\r\n"
  // that was there.
  want.replace(want.find("Host=old"), 8, "Host=new");
  EXPECT_EQ(Content(), want);
  ASSERT_TRUE(ini.WriteString("Connection", "Custom", "x"));  // now a line it owns
  // Twelve characters are "Custom=kept" and the first of its two carriage returns. That first one
  // counts as part of the old value and goes with it; the "\r\n" after it is the line end and
  // stays.
  want.replace(want.find("Custom=kept\r"), 12, "Custom=x");
  EXPECT_EQ(Content(), want);
  // The blanks around the key and the value stay in the file but are dropped on reading.
  EXPECT_EQ(IniFile(Path()).ReadString("Connection", "Spaced", ""), "value");
}

TEST_F(IniFileTest, NewKeysFollowTheLineEndsOfTheFile) {
  // The last line has no line end. Before "y=2" can follow, "x=1" must be given one, or the two
  // would run together as "x=1y=2". Port goes above the blank line that closes its section, and
  // the new section too takes "\r\n" from the rest of the file.
  WriteIni("[Connection]\r\nHost=a\r\n\r\n[Other]\r\nx=1");
  IniFile ini(Path());
  ASSERT_TRUE(ini.WriteString("Connection", "Port", "22"));
  ASSERT_TRUE(ini.WriteString("Other", "y", "2"));
  ASSERT_TRUE(ini.WriteString("New", "z", "3"));
  EXPECT_EQ(Content(),
            "[Connection]\r\nHost=a\r\nPort=22\r\n\r\n[Other]\r\nx=1\r\ny=2\r\n[New]\r\nz=3\r\n");
  IniFile again(Path());
  EXPECT_EQ(again.ReadString("Other", "x", ""), "1");
  EXPECT_EQ(again.ReadString("New", "z", ""), "3");
}

TEST_F(IniFileTest, LineBreaksInAWrittenValueBecomeBlanks) {
  struct Case {
    std::string value;
    std::string line;
  };
  // "\r\n" counts as one break and becomes one blank, while "\n\n" and "\r\r" are two breaks and
  // become two. Were a break written as it is, "B=injected" would turn into a key and "[Other]"
  // into a section of its own.
  const Case cases[] = {
      {"a\nB=injected", "K=a B=injected"},
      {"a\r\nB=injected", "K=a B=injected"},
      {"a\rB=injected", "K=a B=injected"},
      {"a\n\nb", "K=a  b"},
      {"a\r\rb", "K=a  b"},
      {"\n[Other]", "K= [Other]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WriteIni("[S]\nK=old\n");
    IniFile ini(Path());
    ASSERT_TRUE(ini.WriteString("S", "K", c.value));
    EXPECT_EQ(Content(), "[S]\n" + c.line + "\n");
    IniFile again(Path());
    EXPECT_FALSE(again.HasKey("S", "B"));
    EXPECT_FALSE(again.HasKey("Other", "K"));
    // Memory and disk must agree, including for the value that now begins with a blank. The two
    // fallbacks differ, so a key missing from both would not pass as equal.
    EXPECT_EQ(again.ReadString("S", "K", ""), ini.ReadString("S", "K", "-"));
  }
}

TEST_F(IniFileTest, SeveralKeysGoIntoTheFileInOneReplacement) {
  WriteIni("[Connection]\nHost=h\nPasswordSalt1=1\n");
  IniFile ini(Path());
  // PasswordSalt1 exists and is replaced where it stands; the other two are appended in the order
  // given. Salts and password belong together, so a file holding only some of them would be of no
  // use.
  ASSERT_TRUE(ini.WriteStrings(
      "Connection", {{"PasswordSalt1", "11"}, {"PasswordSalt2", "22"}, {"Password", "333"}}));
  EXPECT_EQ(Content(), "[Connection]\nHost=h\nPasswordSalt1=11\nPasswordSalt2=22\nPassword=333\n");
  EXPECT_EQ(ini.ReadString("Connection", "Password", ""), "333");

  // A failed replacement changes neither the file nor the copy in memory, for all keys.
  const std::string path = dir_.path() + "missing/test.ini";
  // The directory "missing" does not exist, so the new file cannot be created.
  IniFile nowhere(path);
  EXPECT_FALSE(nowhere.WriteStrings("Connection", {{"A", "1"}, {"B", "2"}}));
  EXPECT_FALSE(nowhere.HasKey("Connection", "A"));
  EXPECT_FALSE(nowhere.HasKey("Connection", "B"));
}

TEST_F(IniFileTest, FileWithoutAnyWritePermissionIsReadOnlyForEveryone) {
  WriteIni("[Connection]\nHost=h\n");
  // The system lets root write despite this mode, and replacing a file by another needs rights on
  // the directory only. The refusal therefore has to come from IniFile looking at the write bits
  // itself.
  ASSERT_EQ(chmod(Path().c_str(), 0444), 0);
  IniFile ini(Path());
  EXPECT_FALSE(ini.WriteString("Connection", "Host", "changed"));
  // The copy in memory also keeps the old value after the refusal.
  EXPECT_EQ(ini.ReadString("Connection", "Host", ""), "h");
  EXPECT_EQ(Content(), "[Connection]\nHost=h\n");
  // One write bit, for anyone, is enough to let the owner (or root) through.
  ASSERT_EQ(chmod(Path().c_str(), 0644), 0);
  EXPECT_TRUE(ini.WriteString("Connection", "Host", "changed"));
}

TEST_F(IniFileTest, MissingKeyIsAppendedAtTheEndOfItsSection) {
  // The end of a section is its last line with content: Port and then Username go after "Host=a",
  // above the blank line, not directly before [Other].
  WriteIni("[Connection]\nHost=a\n\n[Other]\nx=1\n");
  IniFile ini(Path());
  ASSERT_TRUE(ini.WriteString("Connection", "Port", "2222"));
  ASSERT_TRUE(ini.WriteString("Connection", "Username", "me"));
  ASSERT_TRUE(ini.WriteString("Other", "y", "2"));
  const auto lines = platform::SplitLines(Content());
  const std::vector<std::string> want = {"[Connection]", "Host=a", "Port=2222", "Username=me", "",
                                         "[Other]",      "x=1",    "y=2"};
  EXPECT_EQ(lines, want);
}

TEST_F(IniFileTest, MissingSectionIsAddedAtTheEnd) {
  WriteIni("[Other]\nx=1\n");
  IniFile ini(Path());
  ASSERT_TRUE(ini.WriteString("Connection", "Host", "h"));
  // The second write must find the section that the first one added, instead of adding
  // [Connection] again.
  ASSERT_TRUE(ini.WriteString("Connection", "Port", "22"));
  EXPECT_EQ(Content(), "[Other]\nx=1\n[Connection]\nHost=h\nPort=22\n");
}

TEST_F(IniFileTest, NewFileIsOwnerOnlyAndAnExistingFileKeepsNoMoreThanThat) {
  {
    IniFile ini(Path());
    ASSERT_TRUE(ini.WriteString("Connection", "Host", "h"));
  }
  struct stat st {};
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  // The permission bits are compared whole, so a setuid, setgid or sticky bit would also fail the
  // test.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // What the group might read is taken away; what the owner may not do stays forbidden.
  for (unsigned before : {0640u, 0200u}) {
    SCOPED_TRACE(before);
    ASSERT_EQ(chmod(Path().c_str(), before), 0);
    IniFile again(Path());
    ASSERT_TRUE(again.WriteString("Connection", "Host", "h2"));
    ASSERT_EQ(stat(Path().c_str(), &st), 0);
    // The old mode is reduced to the owner's read and write bits: 0640 becomes 0600, and 0200
    // stays 0200 rather than gaining the right to read.
    EXPECT_EQ(st.st_mode & 07777, before & 0600u);
  }
}

TEST_F(IniFileTest, FailedWriteChangesNeitherDiskNorMemory) {
  // A directory that does not exist: no temporary file can be made there, even by root.
  const std::string path = dir_.path() + "missing/test.ini";
  IniFile ini(path);
  EXPECT_FALSE(ini.WriteString("Connection", "Host", "h"));
  // The key must not appear in memory either, or later reads would return a value that was never
  // stored.
  EXPECT_FALSE(ini.HasKey("Connection", "Host"));
  EXPECT_EQ(ini.ReadString("Connection", "Host", "fallback"), "fallback");
  struct stat st {};
  // The attempt must not leave a file at the path.
  EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST_F(IniFileTest, WrittenIntegersAndBooleansReadBack) {
  {
    IniFile ini(Path());
    // The smallest int32_t. It is written as a subtraction because 2147483648 does not fit an int,
    // so a plain -2147483648 would have a wider type.
    ASSERT_TRUE(ini.WriteInteger("Connection", "PasswordSalt1", -2147483647 - 1));
    ASSERT_TRUE(ini.WriteBool("Connection", "AutoStart", true));
    ASSERT_TRUE(ini.WriteBool("Connection", "ConfirmClose", false));
  }
  EXPECT_EQ(Content(), "[Connection]\nPasswordSalt1=-2147483648\nAutoStart=1\nConfirmClose=0\n");
  // A new reader takes the values from the file, not from the memory of the one that wrote them.
  // Each fallback below differs from the stored value, so a lost key would be noticed.
  IniFile ini(Path());
  EXPECT_EQ(ini.ReadInteger("Connection", "PasswordSalt1", 0), -2147483647 - 1);
  EXPECT_TRUE(ini.ReadBool("Connection", "AutoStart", false));
  EXPECT_FALSE(ini.ReadBool("Connection", "ConfirmClose", true));
}

}  // namespace
}  // namespace qm::settings
