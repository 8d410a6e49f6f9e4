// Language files against real files in a temporary program directory: the UTF-16 line
// reader and its quirks, line kinds, numbered and named keys, the captions rebuilt from the
// table, the stored choice, the chooser's events and the shipped German file.
#include "settings/language.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/files.h"
#include "platform/text.h"
#include "settings/ini_file.h"
#include "settings/message_table.h"
#include "settings/state.h"
#include "support/fakes.h"
#include "ui/main_window.h"

namespace qm::settings {
namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;
using namespace std::string_literals;

// Both addresses go into each LanguageContext. The loader puts them in parentheses behind the
// texts of Label4 and Label5.
const char* const kPutty = "https://putty.example/";
const char* const kHome = "https://home.example/";

// UTF-16LE bytes of a UTF-8 text, with the byte-order mark unless told otherwise.
std::string Utf16Le(const std::string& utf8, bool bom = true) {
  std::string out = bom ? "\xFF\xFE" : "";
  // The low byte goes first, so U+20AC becomes AC 20. A character beyond U+FFFF arrives as two
  // surrogate units and is written as four bytes.
  for (char16_t u : Utf8ToUtf16(utf8)) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

std::vector<std::string> AsUtf8(const std::vector<std::u16string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(Utf16ToUtf8(l));
  return out;
}

// One program instance: the window's controls with their design captions, the built-in
// table and a program directory of its own.
struct Window {
  // Nothing is loaded here, so a test starts from the design captions and the built-in texts.
  // AppDir points at the temporary directory, which is where WriteLng puts its files and where the
  // loader looks for them.
  Window() {
    ui::CreateMainWindowControls(c);
    ui::InstallWindowRules(c, m);
    m.SetBuiltIn();
    st.AppDir = dir.path();
  }
  platform::Control& operator[](const std::string& name) { return c[name]; }
  void WriteLng(const std::string& name, const std::string& utf8, bool bom = true) {
    dir.Write(name, Utf16Le(utf8, bom));
  }
  const platform::LineList& Memo() { return c["StatusMemo"].Lines(); }
  platform::Control& Box() { return c["ComboBox1"]; }
  // Entries that differ from the built-in table.
  std::vector<int> ChangedEntries() {
    // A fresh built-in table is the yardstick, so a write to an entry the test did not expect
    // shows up too. An entry set to its own built-in text does not count as changed.
    MessageTable builtin;
    builtin.SetBuiltIn();
    std::vector<int> out;
    for (int n = 0; n < MessageTable::kSize; ++n)
      if (m[n] != builtin[n]) out.push_back(n);
    return out;
  }
  std::string StoredChoice() {
    return IniFile(dir.path() + kLanguageChoiceFile).ReadString("Language", "Language", "<none>");
  }

  test::TempDir dir;
  platform::Controls c;
  MessageTable m;
  ProgramState st;
  // This member stays behind c, m and st because members are built in the order of declaration and
  // the context is bound to those three. The tests call the loader through ctx and read the
  // results straight from the members.
  LanguageContext ctx{c, m, st, kPutty, kHome};
};

// --- The line reader ----------------------------------------------------------------------

struct ReaderCase {
  // The field bytes holds the raw file content, mark included, and lines holds the expected result
  // as UTF-8 without line ends.
  const char* what;
  std::string bytes;
  std::vector<std::string> lines;
};

// The reader skips the first unit without looking at it, and a CR ends a line only if another unit
// follows, which is swallowed unseen. In the odd-byte case the final 0A is half a unit, so the CR
// before it is the last whole unit and "one" is not taken.
TEST(LanguageReader, SplitsUnitsIntoLinesWithTheFileFormatsQuirks) {
  const ReaderCase cases[] = {
      {"two lines", Utf16Le("one\r\ntwo\r\n"), {"one", "two"}},
      {"empty file", "", {}},
      {"mark only", "\xFF\xFE", {}},
      {"empty lines are lines", Utf16Le("\r\n\r\nx\r\n"), {"", "", "x"}},
      {"no mark: the first character is lost", Utf16Le("25=x\r\n", false), {"5=x"}},
      {"a last line without CR LF is not taken", Utf16Le("one\r\ntwo"), {"one"}},
      {"a CR as the very last unit ends nothing", Utf16Le("one\r\ntwo\r"), {"one"}},
      {"the unit after a CR is dropped whatever it is", Utf16Le("one\rXtwo\r\n"), {"one", "two"}},
      {"a lone LF belongs to the line", Utf16Le("a\nb\r\n"), {"a\nb"}},
      {"a bar becomes CR LF", Utf16Le("first|second|\r\n"), {"first\r\nsecond\r\n"}},
      {"a trailing odd byte is ignored", Utf16Le("one\r") + "\n", {}},
      {"characters beyond ASCII", Utf16Le("Über\r\n€ß\r\n"), {"Über", "€ß"}},
  };
  for (const auto& tc : cases) EXPECT_EQ(AsUtf8(ReadLanguageLines(tc.bytes)), tc.lines) << tc.what;
}

TEST(LanguageReader, ReadsUnitsLittleEndian) {
  // U+4E2D as 2D 4E; read big-endian it would be U+2D4E.
  std::string bytes = "\xFF\xFE\x2D\x4E\r\0\n\0"s;
  // The s suffix on the literal keeps its zero bytes. A plain C string would stop behind the \r,
  // leaving half a unit there and no line at all.
  auto lines = ReadLanguageLines(bytes);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::u16string(1, u'\u4E2D'));
}

// --- Loading a file -----------------------------------------------------------------------

TEST(LanguageLoad, AFileWithOnlyItsNameListsItAndRebuildsTheAboutTexts) {
  Window w;
  w.WriteLng("deutsch.lng", "Language: Deutsch\r\n");
  // The design captions are checked before the load, so the different ones further down can only
  // come from the loader.
  ASSERT_EQ(w["TabSheet6"].Caption(), "About");
  ASSERT_EQ(w["Label2"].Caption(), "Maintains persistent SSH tunnels");
  LoadLanguage(w.ctx, "deutsch");
  EXPECT_EQ(w.st.LanguageFile, "deutsch.lng");
  EXPECT_EQ(w.Memo(), (std::vector<std::string>{"Loading Language:", "Language: Deutsch"}));
  EXPECT_EQ(w.Box().items, std::vector<std::string>{"Deutsch"});
  EXPECT_EQ(w.Box().item_index, 0);
  EXPECT_EQ(w.Box().Text(), "Deutsch");
  EXPECT_EQ(w["TabSheet6"].Caption(), "About Quillmarsh");
  EXPECT_EQ(w["PassLabel"].Caption(), "Password:");
  // Label2, Label4, Label5 and Label6 are rebuilt from table entries that are empty in the
  // built-in table. Only the fixed parts remain: nothing, a blank with the address in parentheses,
  // and " Tarnwick".
  EXPECT_EQ(w["Label2"].Caption(), "");
  EXPECT_EQ(w["Label4"].Caption(), std::string(" (") + kPutty + ")");
  EXPECT_EQ(w["Label5"].Caption(), std::string(" (") + kHome + ")");
  EXPECT_EQ(w["Label6"].Caption(), " Tarnwick");
  EXPECT_TRUE(w.ChangedEntries().empty());
}

// A name or author line needs the exact prefix with its capital letter and the blank behind the
// colon. So "language: klein", "Language:Eng" and "Author:Ohne" are neither logged nor listed,
// while the three proper names are appended in file order and the first one is selected.
TEST(LanguageLoad, AuthorLinesAreLoggedAndEveryNameLineIsAppended) {
  Window w;
  w.WriteLng("x.lng",
             "Author: Jemand|Anderes\r\nLanguage: Erste\r\nlanguage: klein\r\nLanguage:Eng\r\n"
             "Language: Zweite\r\nAuthor:Ohne\r\nLanguage: A=B\r\n");
  LoadLanguage(w.ctx, "x.lng");
  EXPECT_EQ(w.Memo(),
            (std::vector<std::string>{"Loading Language:", "Author: Jemand\r\nAnderes",
                                      "Language: Erste", "Language: Zweite", "Language: A=B"}));
  EXPECT_EQ(w.Box().items, (std::vector<std::string>{"Erste", "Zweite", "A=B"}));
  EXPECT_EQ(w.Box().item_index, 0);
  EXPECT_EQ(w.Box().Text(), "Erste");
  // "Language: A=B" is a name line, not a key "Language: A".
  EXPECT_TRUE(w.ChangedEntries().empty());
}

// One key and its expected effect. An empty entries list together with a null probe_changed means
// that the line has no visible effect.
struct KeyCase {
  const char* key;
  std::vector<int> entries;   // entries the line changes
  const char* probe_changed;  // probe label whose caption the line changes, or nullptr
};

// A key is first tried as a number: leading blanks, a sign, and hex behind 0x, 0X, x, X or $ are
// accepted, so $19 is 1 * 16 + 9 = 25. $FFFFFFFF still fits 32 bits and counts as a number outside
// the table, so not even a control of that name is touched. 4294967321 is 2^32 + 25 and would hit
// entry 25 if the upper bits were cut off.
TEST(LanguageLoad, NumberedKeysUseTheLenientIntegerGrammarWithinTheTable) {
  static_assert(MessageTable::kSize == 470, "470 below is the first number outside the table");
  const KeyCase cases[] = {
      {"25", {25}, nullptr},
      {"0x19", {25}, nullptr},
      {"0X19", {25}, nullptr},
      {"$19", {25}, nullptr},
      {"x19", {25}, nullptr},
      {"X19", {25}, nullptr},
      {" 25", {25}, nullptr},
      {"  $19", {25}, nullptr},
      {"+25", {25}, nullptr},
      {"0", {0}, nullptr},
      {"61", {61}, nullptr},
      {"57", {57}, nullptr},
      // A blank behind the number makes it a name.
      {"25 ", {}, "25 "},
      // Numbers outside the table name no entry and no control either.
      {"470", {}, nullptr},
      {"-1", {}, nullptr},
      {"$FFFFFFFF", {}, nullptr},
      // Too large for 32 bits: a name (one no control has), not entry 25 by wrap-around.
      {"4294967321", {}, nullptr},
      {"0x100000019", {}, nullptr},
  };
  for (const auto& tc : cases) {
    // Each key gets a window of its own, since texts from an earlier load would stay in the table
    // and blur the comparison.
    Window w;
    // Controls named like numbers show whether a key was taken as a name.
    for (const char* probe : {"25 ", "470", "-1", "$FFFFFFFF"})
      w.c.Add(probe, platform::ControlKind::Label).SetCaption("design");
    w.WriteLng("k.lng", std::string(tc.key) + "=Neu\r\n");
    LoadLanguage(w.ctx, "k");
    EXPECT_EQ(w.ChangedEntries(), tc.entries) << "key \"" << tc.key << "\"";
    for (int n : tc.entries) EXPECT_EQ(w.m[n], "Neu") << "key \"" << tc.key << "\"";
    for (const char* probe : {"25 ", "470", "-1", "$FFFFFFFF"}) {
      // At most one probe may change. The others must keep "design", which shows that a number
      // outside the table is dropped rather than looked up as a control name.
      bool want = tc.probe_changed && std::string(probe) == tc.probe_changed;
      EXPECT_EQ(w[probe].Caption(), want ? "Neu" : "design")
          << "key \"" << tc.key << "\", probe \"" << probe << "\"";
    }
  }
}

// The line is split at the first equals sign only, so "25=a=b" gives "a=b". Blanks around the
// value survive, a bar becomes CR LF, and "25=" empties the entry instead of leaving the built-in
// text.
TEST(LanguageLoad, ValuesKeepEverythingAfterTheFirstEqualsSign) {
  const struct {
    const char* line;
    const char* entry25;
  } cases[] = {
      {"25=Erst.|Dann.", "Erst.\r\nDann."},
      {"25=a=b", "a=b"},
      {"25=", ""},
      {"25= mit Blanks ", " mit Blanks "},
      {"25=Wiederverbindung in", "Wiederverbindung in"},
  };
  for (const auto& tc : cases) {
    Window w;
    w.WriteLng("v.lng", std::string(tc.line) + "\r\n");
    LoadLanguage(w.ctx, "v");
    EXPECT_EQ(w.m[25], tc.entry25) << tc.line;
  }
}

TEST(LanguageLoad, NamedKeysSetCaptionsOfCaptionedControlsInAnyLetterCase) {
  const struct {
    const char* key;
    const char* control;
    bool has_caption;
  } cases[] = {
      {"TabSheet1", "TabSheet1", true},
      {"tabsheet1", "TabSheet1", true},
      {"TABSHEET1", "TabSheet1", true},
      {"ServerLabel", "ServerLabel", true},
      {"Connect", "Connect", true},
      {"UseKeyfile", "UseKeyfile", true},
      {"TunnelLabel", "TunnelLabel", true},
      {"exit1", "Exit1", true},
      {"SSHServer", "SSHServer", false},
      {"ComboBox1", "ComboBox1", false},
      {"Form1", "Form1", false},
      {"PageControl1", "PageControl1", false},
  };
  for (const auto& tc : cases) {
    Window w;
    // Caption and text are taken before the load, because a control without a caption must come
    // out with both unchanged. For a captioned control the text must not move either.
    const std::string caption = w[tc.control].Caption();
    const std::string text = w[tc.control].Text();
    w.WriteLng("n.lng", std::string(tc.key) + "=Neu\r\n");
    LoadLanguage(w.ctx, "n");
    EXPECT_EQ(w[tc.control].Caption(), tc.has_caption ? "Neu" : caption) << tc.key;
    EXPECT_EQ(w[tc.control].Text(), text) << tc.key;
    EXPECT_TRUE(w.ChangedEntries().empty()) << tc.key;
  }
  // A memo has no caption: the log holds only the loader's own line.
  Window w;
  // A name that no control has is skipped without a log line, as the single memo line below shows.
  w.WriteLng("n.lng", "StatusMemo=Neu\r\nNoSuchControl=Neu\r\n");
  LoadLanguage(w.ctx, "n");
  EXPECT_EQ(w["StatusMemo"].Caption(), "");
  EXPECT_EQ(w.Memo(), std::vector<std::string>{"Loading Language:"});
}

TEST(LanguageLoad, ProfileMenuEntriesCreatedAtRunTimeCanBeNamed) {
  Window w;
  // The entry is added after the window was built. The loader has to find it by name at load time,
  // here again regardless of letter case.
  w.c.Add("TI_0", platform::ControlKind::MenuItem, "Profiles1").SetCaption("default");
  w.WriteLng("p.lng", "ti_0=Standard\r\n");
  LoadLanguage(w.ctx, "p");
  EXPECT_EQ(w["TI_0"].Caption(), "Standard");
}

// Only a whole line that is exactly "EOF" stops the loader. A blank on either side, lower case or
// an equals sign makes it an ordinary line, and the lines behind it are applied.
TEST(LanguageLoad, AnExactEofLineEndsTheFile) {
  const struct {
    const char* stop_line;
    bool stops;
  } cases[] = {
      {"EOF", true}, {"EOF ", false}, {" EOF", false}, {"eof", false}, {"EOF=", false},
  };
  for (const auto& tc : cases) {
    Window w;
    w.WriteLng("e.lng", "24=Vorher\r\n" + std::string(tc.stop_line) +
                            "\r\n25=Danach\r\nLanguage: Danach\r\n");
    LoadLanguage(w.ctx, "e");
    EXPECT_EQ(w.m[24], "Vorher") << tc.stop_line;
    // "Reconnecting in" is the built-in text of entry 25, so seeing it means that the line behind
    // the stop was not read. The name line there serves as a second witness.
    EXPECT_EQ(w.m[25], tc.stops ? "Reconnecting in" : "Danach") << tc.stop_line;
    EXPECT_EQ(w.Box().items.size(), tc.stops ? 0u : 1u) << tc.stop_line;
    // The About texts are rebuilt after an early end as well.
    EXPECT_EQ(w["TabSheet6"].Caption(), "About Quillmarsh") << tc.stop_line;
  }
}

TEST(LanguageLoad, FormatQuirksReachTheTable) {
  // Without the mark the first character goes: "25=" becomes "5=".
  Window no_mark;
  // Only the first character of the whole file is lost. The name line further down therefore
  // arrives intact and is still listed.
  no_mark.WriteLng("m.lng", "25=Neu\r\nLanguage: Deutsch\r\n", false);
  LoadLanguage(no_mark.ctx, "m");
  EXPECT_EQ(no_mark.ChangedEntries(), std::vector<int>{5});
  EXPECT_EQ(no_mark.Box().items, std::vector<std::string>{"Deutsch"});

  // A last line without CR LF is not applied.
  Window unterminated;
  unterminated.WriteLng("u.lng", "24=Erste\r\n25=Letzte");
  LoadLanguage(unterminated.ctx, "u");
  EXPECT_EQ(unterminated.ChangedEntries(), std::vector<int>{24});
}

TEST(LanguageLoad, PasswordLabelFollowsTheKeyFileBox) {
  for (bool keyfile : {false, true}) {
    Window w;
    // The box is set before the load because the loader builds the label from its state: entry 43
    // when it is checked, entry 44 when it is not. The colon is added by the program and is not
    // part of the translation.
    w["UseKeyfile"].SetChecked(keyfile);
    w.WriteLng("p.lng", "43=Schlüsselsatz\r\n44=Kennwort\r\n");
    LoadLanguage(w.ctx, "p");
    EXPECT_EQ(w["PassLabel"].Caption(), keyfile ? "Schlüsselsatz:" : "Kennwort:");
  }
}

// The menu item names what it will do: a language's own "Show1=" caption must not say Show
// while the window is shown (the first run picks its language with the window open).
TEST(LanguageLoad, TheShowItemFollowsTheWindowNotTheFilesCaption) {
  for (bool shown : {false, true}) {
    Window w;
    // Entry 33 is the text for a hidden window and entry 34 the one for a shown window. The Show1
    // line stands last in the file, so a loader that let it win would leave "Zeigen" in both
    // rounds.
    w["Form1"].SetVisible(shown);
    w.WriteLng("s.lng", "33=Zeigen\r\n34=Verbergen\r\nShow1=Zeigen\r\n");
    LoadLanguage(w.ctx, "s");
    EXPECT_EQ(w["Show1"].Caption(), shown ? "Verbergen" : "Zeigen") << shown;
  }
}

// Entry 36 becomes the tab caption and entries 57 to 60 feed Label2, Label4, Label5 and Label6 in
// that order. The blank before the parenthesis and before the name is added by the program, so
// "Vier" turns into "Vier (" plus the address and ")".
TEST(LanguageLoad, AboutTextsComeFromEntries57To60) {
  Window w;
  w.WriteLng("a.lng", "36=Über|Quillmarsh\r\n57=Zwei\r\n58=Vier\r\n59=Fünf\r\n60=Von\r\n");
  LoadLanguage(w.ctx, "a");
  EXPECT_EQ(w["TabSheet6"].Caption(), "Über\r\nQuillmarsh");
  EXPECT_EQ(w["Label2"].Caption(), "Zwei");
  EXPECT_EQ(w["Label4"].Caption(), std::string("Vier (") + kPutty + ")");
  EXPECT_EQ(w["Label5"].Caption(), std::string("Fünf (") + kHome + ")");
  EXPECT_EQ(w["Label6"].Caption(), "Von Tarnwick");
}

// Loading does not go back to the built-in texts first. Whatever the second file leaves out, here
// entry 26 and the TabSheet1 caption, keeps the wording of the first.
TEST(LanguageLoad, AnotherLanguageAppliesOverTheCurrentTexts) {
  Window w;
  w.WriteLng("a.lng", "Language: A\r\n25=A25\r\n26=A26\r\nTabSheet1=A-Status\r\n");
  w.WriteLng("b.lng", "Language: B\r\n25=B25\r\n");
  LoadLanguage(w.ctx, "a");
  LoadLanguage(w.ctx, "b");
  EXPECT_EQ(w.st.LanguageFile, "b.lng");
  EXPECT_EQ(w.m[25], "B25");
  EXPECT_EQ(w.m[26], "A26");
  EXPECT_EQ(w["TabSheet1"].Caption(), "A-Status");
  EXPECT_EQ(w.Box().items, (std::vector<std::string>{"A", "B"}));
  // The loader appends its name at the end but selects the first item. After a second load the box
  // therefore shows the older language, which ComboBox1Change has to put right after a pick.
  EXPECT_EQ(w.Box().Text(), "A");
}

TEST(LanguageLoad, AMissingFileChangesNothing) {
  Window w;
  // The preset name reveals whether LanguageFile is touched before the file is known to open. The
  // files x.LNG and ohne do exist, so a loader that took the name as given would change entry 25.
  w.st.LanguageFile = "vorher.lng";
  w.WriteLng("x.LNG", "Language: X\r\n25=Neu\r\n");
  w.WriteLng("ohne", "Language: Ohne\r\n25=Neu\r\n");
  // "x.LNG" lacks ".lng" in lower case and becomes "x.LNG.lng"; "ohne" becomes "ohne.lng".
  for (const char* name : {"fehlt", "fehlt.lng", "x.LNG", "ohne"}) {
    LoadLanguage(w.ctx, name);
    EXPECT_EQ(w.st.LanguageFile, "vorher.lng") << name;
  }
  EXPECT_TRUE(w.ChangedEntries().empty());
  EXPECT_TRUE(w.Memo().empty());
  EXPECT_TRUE(w.Box().items.empty());
  EXPECT_EQ(w["TabSheet6"].Caption(), "About");
  EXPECT_EQ(w["Label2"].Caption(), "Maintains persistent SSH tunnels");
}

// An empty file that opens counts as loaded, unlike a missing one: LanguageFile is set, the log
// line is written and the About texts are rebuilt.
TEST(LanguageLoad, AnEmptyFileStillRebuildsTheAboutTexts) {
  Window w;
  w.dir.Write("leer.lng", "");
  LoadLanguage(w.ctx, "leer");
  EXPECT_EQ(w.st.LanguageFile, "leer.lng");
  EXPECT_EQ(w.Memo(), std::vector<std::string>{"Loading Language:"});
  EXPECT_EQ(w["TabSheet6"].Caption(), "About Quillmarsh");
  EXPECT_EQ(w["Label6"].Caption(), " Tarnwick");
}

// --- The stored choice --------------------------------------------------------------------

TEST(LanguageChoice, ReadLangAppliesTheStoredFileByName) {
  // The row with "fehlt.lng" shows that the stored name reaches LanguageFile even when no such
  // file can be loaded. A successful load then replaces it with the completed name, so "deutsch"
  // ends up as "deutsch.lng" and "x.LNG" as "x.LNG.lng". An empty stored name loads nothing.
  const struct {
    const char* stored;  // nullptr: no choice file
    const char* file;    // the language file present, or nullptr
    const char* result;  // LanguageFile afterwards
    bool applied;
  } cases[] = {
      {nullptr, "deutsch.lng", "", false},
      {"", "deutsch.lng", "", false},
      {"deutsch", "deutsch.lng", "deutsch.lng", true},
      {"deutsch.lng", "deutsch.lng", "deutsch.lng", true},
      {"fehlt.lng", "deutsch.lng", "fehlt.lng", false},
      {"x.LNG", "x.LNG", "x.LNG", false},
      {"x.LNG", "x.LNG.lng", "x.LNG.lng", true},
  };
  for (const auto& tc : cases) {
    Window w;
    std::string what = std::string(tc.stored ? tc.stored : "(none)") + " with " + tc.file;
    if (tc.stored)
      w.dir.Write(kLanguageChoiceFile, std::string("[Language]\nLanguage=") + tc.stored + "\n");
    // Entry 25 and the name line are the traces of a load. A row that is not applied must show
    // neither of them.
    w.WriteLng(tc.file, "Language: Deutsch\r\n25=Neu\r\n");
    ReadLang(w.ctx);
    EXPECT_EQ(w.st.LanguageFile, tc.result) << what;
    EXPECT_EQ(w.m[25], tc.applied ? "Neu" : "Reconnecting in") << what;
    EXPECT_EQ(w.Box().items,
              tc.applied ? std::vector<std::string>{"Deutsch"} : std::vector<std::string>{})
        << what;
    EXPECT_EQ(w["TabSheet6"].Caption(), tc.applied ? "About Quillmarsh" : "About") << what;
  }
}

TEST(LanguageChoice, SaveLangStoresTheChoiceForTheNextStart) {
  Window first;
  first.WriteLng("deutsch.lng", "Language: Deutsch\r\n25=Neu\r\n");
  LoadLanguage(first.ctx, "deutsch");
  EXPECT_EQ(SaveLang(first.ctx), std::nullopt);
  EXPECT_EQ(first.StoredChoice(), "deutsch.lng");

  Window second;
  // The second window looks into the first one's directory, as a restarted program would. Both the
  // language file and the choice file live there, so first must still exist at this point.
  second.st.AppDir = first.dir.path();
  ReadLang(second.ctx);
  EXPECT_EQ(second.st.LanguageFile, "deutsch.lng");
  EXPECT_EQ(second.m[25], "Neu");
}

TEST(LanguageChoice, AnUnwritableChoiceFileIsReported) {
  Window w;
  // A directory in the file's place: not even root can replace it with a file.
  const std::string path = w.dir.path() + kLanguageChoiceFile;
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  // SaveLang stores LanguageFile as it stands and needs no loaded language. On failure it returns
  // the message to show, with the full path in it, and std::nullopt otherwise.
  w.st.LanguageFile = "deutsch.lng";
  EXPECT_EQ(SaveLang(w.ctx), "Unable to write to " + path);
}

// --- The chooser --------------------------------------------------------------------------

TEST(LanguageChooser, DropDownListsEveryFileAlignedWithItsSlot) {
  Window w;
  w.WriteLng("a.lng", "Author: Jemand\r\nLanguage: Alpha\r\nLanguage: Zweitname\r\n");
  w.WriteLng("b.lng", "25=Kein Name\r\n");               // no name line
  w.WriteLng("c.lng", "EOF\r\nLanguage: Nach EOF\r\n");  // EOF means nothing to a name search
  w.WriteLng("d.lng", "Language: Ohne Zeilenende");      // unterminated: no name
  w.WriteLng("e.LNG", "Language: Gross\r\n");            // not a ".lng" file
  w.dir.Write("notes.txt", "Language: Text");
  // A previous selection is set up by hand. Opening the list must remember its text for
  // ComboBox1CloseUp and then clear the box.
  w.Box().items = {"Vorher"};
  w.Box().item_index = 0;
  w.Box().SetText("Vorher");

  ComboBox1DropDown(w.ctx);

  EXPECT_EQ(w.ctx.language.LanguageBeforeDropDown, "Vorher");
  EXPECT_EQ(w.Box().Text(), "");
  EXPECT_EQ(w.Box().item_index, -1);
  // The expected order is taken from ListFiles itself, so the test does not depend on how a
  // directory happens to be listed.
  auto files = platform::ListFiles(w.dir.path(), ".lng");
  ASSERT_EQ(files.size(), 4u);
  const std::map<std::string, std::string> shown = {
      {"a.lng", "Alpha"}, {"b.lng", "b.lng"}, {"c.lng", "Nach EOF"}, {"d.lng", "d.lng"}};
  ASSERT_EQ(w.Box().items.size(), files.size());
  // Item i and slot i must belong to the same file, because a pick is turned into a file by its
  // position. That is why a file without a name is listed under its file name: leaving it out
  // would shift the items behind it against their slots.
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(w.ctx.language.LanguageFileSlots[i], files[i]);
    EXPECT_EQ(w.Box().items[i], shown.at(files[i])) << files[i];
  }
  // The slots behind the last file have to be empty. A leftover name from an earlier listing would
  // make a position without a file loadable.
  for (size_t i = files.size(); i < w.ctx.language.LanguageFileSlots.size(); ++i)
    EXPECT_EQ(w.ctx.language.LanguageFileSlots[i], "");
  // Listing reads names only: nothing applied, nothing logged.
  EXPECT_TRUE(w.ChangedEntries().empty());
  EXPECT_TRUE(w.Memo().empty());
}

TEST(LanguageChooser, ReadLanguageNameAppendsOnlyAFirstNameLine) {
  // The search stops at the first complete name line and appends to the items already there. With
  // no such line, or no file, nothing is added: falling back to the file name is not part of this
  // call.
  const struct {
    const char* content;  // nullptr: no file
    std::vector<std::string> items;
  } cases[] = {
      {"Language: Eins\r\nLanguage: Zwei\r\n", {"alt", "Eins"}},
      {"Author: A\r\n\r\nLanguage: Drei\r\n", {"alt", "Drei"}},
      {"25=x\r\n", {"alt"}},
      {"Language: Offen", {"alt"}},
      {nullptr, {"alt"}},
  };
  for (const auto& tc : cases) {
    Window w;
    if (tc.content) w.WriteLng("r.lng", tc.content);
    w.Box().items = {"alt"};
    ReadLanguageName(w.ctx, "r.lng");
    EXPECT_EQ(w.Box().items, tc.items) << (tc.content ? tc.content : "(no file)");
  }
}

TEST(LanguageChooser, TwelveFilesListEleven) {
  Window w;
  // The list takes eleven files at most, so one of these twelve is left out without an error.
  for (int i = 0; i < 12; ++i)
    w.WriteLng("l" + std::to_string(i) + ".lng", "Language: Name" + std::to_string(i) + "\r\n");
  ComboBox1DropDown(w.ctx);
  auto files = platform::ListFiles(w.dir.path(), ".lng");
  ASSERT_EQ(files.size(), 12u);
  ASSERT_EQ(w.Box().items.size(), 11u);
  // For "l10.lng", seven characters long, the part taken below is substr(1, 2), which is "10", and
  // the expected item is "Name10".
  for (size_t i = 0; i < 11; ++i) {
    EXPECT_EQ(w.ctx.language.LanguageFileSlots[i], files[i]);
    // "lN.lng" is shown as "NameN".
    EXPECT_EQ(w.Box().items[i], "Name" + files[i].substr(1, files[i].size() - 5));
  }
}

// Opens the list and picks the entry showing `shown`; returns its position.
int Pick(Window& w, const std::string& shown) {
  // Opening the list fills the slots that ComboBox1Change needs to turn a position into a file, so
  // this has to come before the selection is set.
  ComboBox1DropDown(w.ctx);
  auto& items = w.Box().items;
  auto it = std::find(items.begin(), items.end(), shown);
  EXPECT_NE(it, items.end()) << shown;
  int i = static_cast<int>(it - items.begin());
  // Position and text are set by hand, as a real combo box would do before it raises its change
  // event.
  w.Box().item_index = i;
  w.Box().SetText(shown);
  return i;
}

TEST(LanguageChooser, PickingALanguageAppliesAndStoresIt) {
  Window w;
  w.WriteLng("a.lng", "Language: Alpha\r\n25=A\r\n");
  w.WriteLng("b.lng", "Language: Beta\r\n25=B\r\n");
  // Pick the second listed file, so that the loader's selection of the first entry shows.
  ComboBox1DropDown(w.ctx);
  ASSERT_EQ(w.Box().items.size(), 2u);
  const std::string file = w.ctx.language.LanguageFileSlots[1];
  const std::string name = w.Box().items[1];
  w.Box().item_index = 1;
  w.Box().SetText(name);
  // The flag says whether a session is running. The change loads the file from the slot, stores
  // its name and puts the selection back on the pick, since the loader has just moved it to the
  // first item.
  EXPECT_EQ(ComboBox1Change(w.ctx, false), std::nullopt);
  EXPECT_EQ(w.st.LanguageFile, file);
  EXPECT_EQ(w.m[25], file == "a.lng" ? "A" : "B");
  EXPECT_EQ(w.StoredChoice(), file);
  // The loader appended a copy of the name; the selection is back on the pick.
  EXPECT_EQ(w.Box().items.size(), 3u);
  EXPECT_EQ(w.Box().items.back(), name);
  EXPECT_EQ(w.Box().item_index, 1);
  EXPECT_EQ(w.Box().Text(), name);
  EXPECT_EQ(w.Memo(), (std::vector<std::string>{"Loading Language:", "Language: " + name}));
}

TEST(LanguageChooser, PickingTheAppliedLanguageStoresItWithoutReadingItAgain) {
  Window w;
  w.WriteLng("a.lng", "Language: Alpha\r\n25=A\r\n");
  LoadLanguage(w.ctx, "a");
  ASSERT_EQ(w.st.LanguageFile, "a.lng");
  // Changed on disk since: a new read would show.
  w.WriteLng("a.lng", "Language: Alpha\r\n25=A2\r\n");
  // The picked slot holds the name that is already in LanguageFile, so the load is skipped. That
  // is also why the list keeps one item: it is the loader that appends a copy of the name.
  int i = Pick(w, "Alpha");
  EXPECT_EQ(ComboBox1Change(w.ctx, false), std::nullopt);
  EXPECT_EQ(w.m[25], "A");
  EXPECT_EQ(w.Memo().size(), 2u);  // only the first load's lines
  EXPECT_EQ(w.StoredChoice(), "a.lng");
  EXPECT_EQ(w.Box().items.size(), 1u);
  EXPECT_EQ(w.Box().item_index, i);
}

TEST(LanguageChooser, DuringASessionTheConnectButtonKeepsItsDisconnectCaption) {
  for (bool running : {false, true}) {
    Window w;
    // Entry 18 is the disconnect text, while the Connect line sets the button's normal caption.
    // During a session the text from entry 18 must win, or the button would offer to connect while
    // it disconnects.
    w.WriteLng("a.lng", "Language: Alpha\r\n18=Tre&nnen\r\nConnect=Verbi&nden\r\n");
    Pick(w, "Alpha");
    ComboBox1Change(w.ctx, running);
    EXPECT_EQ(w["Connect"].Caption(), running ? "Tre&nnen" : "Verbi&nden") << running;
  }
}

TEST(LanguageChooser, AFailedStoreIsReportedAndTheLanguageStaysApplied) {
  Window w;
  w.WriteLng("a.lng", "Language: Alpha\r\n25=A\r\n");
  const std::string path = w.dir.path() + kLanguageChoiceFile;
  // A directory in place of the choice file makes the store fail. The language is applied all the
  // same and is not rolled back when the error comes.
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  Pick(w, "Alpha");
  EXPECT_EQ(ComboBox1Change(w.ctx, false), "Unable to write to " + path);
  EXPECT_EQ(w.st.LanguageFile, "a.lng");
  EXPECT_EQ(w.m[25], "A");
}

TEST(LanguageChooser, ClosingWithoutAPickRestoresThePreviousText) {
  Window w;
  w.WriteLng("a.lng", "Language: Alpha\r\n");
  w.WriteLng("b.lng", "Language: Beta\r\n");
  LoadLanguage(w.ctx, "a");
  ASSERT_EQ(w.Box().Text(), "Alpha");

  ComboBox1DropDown(w.ctx);
  ASSERT_EQ(w.Box().items.size(), 2u);
  // Opening the list emptied the text and replaced the items. Closing without a change brings back
  // the remembered text as the only item and selects it.
  ComboBox1CloseUp(w.ctx);
  EXPECT_EQ(w.Box().items, std::vector<std::string>{"Alpha"});
  EXPECT_EQ(w.Box().item_index, 0);
  EXPECT_EQ(w.Box().Text(), "Alpha");

  // After a pick the list stays as it is.
  Pick(w, "Beta");
  ComboBox1Change(w.ctx, false);
  ComboBox1CloseUp(w.ctx);
  EXPECT_EQ(w.Box().Text(), "Beta");
  // Two listed files plus the copy appended by the loader make three items. Closing after a pick
  // must not shrink the list to the old text.
  EXPECT_EQ(w.Box().items.size(), 3u);
}

TEST(LanguageChooser, EntriesWithoutASlotLoadNothing) {
  Window w;
  w.WriteLng("a.lng", "Language: Alpha\r\n25=A\r\n");
  w.st.LanguageFile = "vorher.lng";
  ComboBox1DropDown(w.ctx);
  // A copy the loader appended, beyond the listed files, and no selection at all.
  w.Box().items.push_back("Kopie");
  // Position 1 lies behind the only file, so its slot is empty, and -1 means no selection and must
  // not be used as an index.
  for (int index : {1, -1}) {
    w.Box().item_index = index;
    ComboBox1Change(w.ctx, false);
    EXPECT_EQ(w.st.LanguageFile, "vorher.lng") << index;
    EXPECT_EQ(w.m[25], "Reconnecting in") << index;
  }
  // The change stores LanguageFile even when nothing was loaded, so the earlier name is what ends
  // up in the choice file.
  EXPECT_EQ(w.StoredChoice(), "vorher.lng");
}

// --- The shipped German file --------------------------------------------------------------

TEST(ShippedLanguage, GermanFileTranslatesEveryTextAndTheWindow) {
  auto bytes = platform::ReadFile(std::string(QM_SOURCE_DIR) + "/lang/deutsch.lng");
  ASSERT_TRUE(bytes);
  ASSERT_GE(bytes->size(), 2u);
  // Without the mark the reader would swallow the first real character of the file. The ten bytes
  // compared further down are the five units of "EOF", CR and LF.
  EXPECT_EQ(bytes->substr(0, 2), "\xFF\xFE");
  // Ends with the EOF line, so nothing a copy appends by mistake is read.
  EXPECT_EQ(bytes->substr(bytes->size() - 10), Utf16Le("EOF\r\n", false));

  Window w;
  // The bytes are copied unchanged into the temporary directory, so the shipped file goes through
  // the same loader path as the small files above.
  w.dir.Write("deutsch.lng", *bytes);
  LoadLanguage(w.ctx, "deutsch");
  EXPECT_EQ(w.Box().items, std::vector<std::string>{"Deutsch"});
  // Three lines mean one name line and one author line besides the loader's own. A second name
  // would also appear as a second item in the box.
  ASSERT_EQ(w.Memo().size(), 3u);
  EXPECT_EQ(w.Memo()[0], "Loading Language:");
  EXPECT_EQ(w.Memo()[1], "Language: Deutsch");
  EXPECT_EQ(w.Memo()[2].rfind("Author: ", 0), 0u);

  MessageTable english;
  english.SetBuiltIn();
  for (int n = 0; n < MessageTable::kSize; ++n) {
    // Numbers the program does not use may stay empty. For the others the translation must have a
    // text, and must carry an ampersand or a trailing blank exactly where the English one does.
    if (!MessageTable::InUse(n)) continue;
    const std::string& de = w.m[n];
    const std::string& en = english[n];
    EXPECT_FALSE(de.empty()) << n;
    // Accelerators and the trailing blanks the program builds on are kept.
    EXPECT_EQ(de.find('&') != std::string::npos, en.find('&') != std::string::npos) << n;
    EXPECT_EQ(!de.empty() && de.back() == ' ', !en.empty() && en.back() == ' ') << n;
  }
  EXPECT_EQ(w.m[41], "Verbinden");
  EXPECT_EQ(w.m[18], "Tre&nnen");
  EXPECT_EQ(w["Connect"].Caption(), "Verbi&nden");
  EXPECT_EQ(w["TabSheet2"].Caption(), "Einstellungen");
  EXPECT_EQ(w["TabSheet6"].Caption(), "Über Quillmarsh");
  EXPECT_EQ(w["UseKeyfile"].Caption(), "Privaten Schlüssel nutzen");
  EXPECT_EQ(w["Exit1"].Caption(), "Beenden");
  EXPECT_EQ(w["PassLabel"].Caption(), "Passwort:");
  // The built-in entries behind these labels are empty, so the words here can come only from the
  // file. The addresses and the name at the end are added by the program.
  EXPECT_EQ(w["Label2"].Caption(), "Hält SSH-Tunnel dauerhaft offen");
  EXPECT_EQ(w["Label4"].Caption(),
            std::string("Verwendet plink aus der PuTTY-Suite (") + kPutty + ")");
  EXPECT_EQ(w["Label5"].Caption(),
            std::string("Besuchen Sie die Homepage von Quillmarsh (") + kHome + ")");
  EXPECT_EQ(w["Label6"].Caption(), "Von Tarnwick");
}

}  // namespace
}  // namespace qm::settings
