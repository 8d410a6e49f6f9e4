// The password in the keyring, on a keyring in memory: the Settings tab's box moving it in
// and out, what SaveINI leaves in the file, the session start taking it from the keyring, and
// the refusals that must lose nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/ini_file.h"
#include "settings/settings.h"
#include "support/harness.h"

namespace qm::test {
namespace {

// Distinctive enough that finding it in the file's text or a logged line means the password itself
// got there.
constexpr const char* kSecret = "Kr-Secret-42";

std::string Key(Harness& h, const char* key) {
  return settings::IniFile(h.dir.path() + "quillmarsh.ini").ReadString("Connection", key, "<none>");
}

// A window that read a file holding kSecret scrambled, as a user of the file store has it.
void StoredInFile(Harness& h) {
  h["DecPass"].SetText(kSecret);
  // A failed ASSERT leaves only this helper; the calling test would run on.
  ASSERT_FALSE(settings::SaveINI(h.form.settings_context()).error);
  // Emptied between the save and the read, so that the text asserted at the end can only have come
  // out of the file.
  h["DecPass"].SetText("");
  settings::ReadINI(h.form.settings_context());
  ASSERT_EQ(h["DecPass"].Text(), kSecret);
}

TEST(PasswordStore, TickingTheBoxMovesThePasswordIntoTheKeyringAndOutOfTheFile) {
  Harness h;
  StoredInFile(h);
  const size_t lines_before = h.Lines().size();
  h["KeepInKeyring"].SetChecked(true);
  // Asserted before the lookups below, because operator[] would itself add an entry for a missing
  // name. The profile without a name is kept under "".
  ASSERT_EQ(h.secrets.kept.count(""), 1u);
  EXPECT_EQ(h.secrets.kept[""].secret, kSecret);
  EXPECT_EQ(h.secrets.kept[""].label, "Quillmarsh password for usr@srv");
  EXPECT_EQ(Key(h, "PasswordStore"), "keyring");
  EXPECT_EQ(Key(h, "Password"), "");
  EXPECT_EQ(h["DecPass"].Text(), "");
  EXPECT_TRUE(h["KeepInKeyring"].Checked());
  EXPECT_EQ(h.Lines().size(), lines_before + 1);
  // A save now keeps it so: no password value comes back into the file.
  ASSERT_FALSE(settings::SaveINI(h.form.settings_context()).error);
  EXPECT_EQ(Key(h, "Password"), "");
  EXPECT_EQ(h.secrets.kept[""].secret, kSecret);
  EXPECT_EQ(h.dir.Read("quillmarsh.ini").find(kSecret), std::string::npos);
  // Another run reads the box ticked, moves nothing and shows no password.
  Harness again;
  again.dir.Write("quillmarsh.ini", h.dir.Read("quillmarsh.ini"));
  // Emptied so that a password found after ReadINI would have to come from the file.
  again["DecPass"].SetText("");
  settings::ReadINI(again.form.settings_context());
  EXPECT_TRUE(again["KeepInKeyring"].Checked());
  EXPECT_TRUE(again.form.state().KeyringPassword);
  EXPECT_EQ(again["DecPass"].Text(), "");
  // Reading the file ticks the box without running the move that a user's tick runs: this run's
  // keyring is not asked once.
  EXPECT_EQ(again.secrets.calls, 0);
}

TEST(PasswordStore, UntickingTheBoxMovesThePasswordBackIntoTheScrambledForm) {
  Harness h;
  StoredInFile(h);
  h["KeepInKeyring"].SetChecked(true);
  ASSERT_EQ(h["DecPass"].Text(), "");
  h["KeepInKeyring"].SetChecked(false);
  // The way back is a move too: the entry leaves the keyring and is not merely copied into the
  // file.
  EXPECT_TRUE(h.secrets.kept.empty());
  EXPECT_EQ(Key(h, "PasswordStore"), "file");
  EXPECT_NE(Key(h, "Password"), "");
  EXPECT_EQ(h["DecPass"].Text(), kSecret);
  // The file alone gives it back.
  h["DecPass"].SetText("");
  settings::ReadINI(h.form.settings_context());
  EXPECT_EQ(h["DecPass"].Text(), kSecret);
  EXPECT_FALSE(h["KeepInKeyring"].Checked());
}

TEST(PasswordStore, ARefusingKeyringLosesNothingAndSaysWhyOnce) {
  for (bool into : {true, false}) {
    SCOPED_TRACE(into ? "into the keyring" : "out of the keyring");
    Harness h;
    StoredInFile(h);
    // For the way out, the password must first get in while the keyring still accepts. The refusal
    // is set only afterwards, so it hits the one move under test.
    if (!into) h["KeepInKeyring"].SetChecked(true);
    const std::string file_before = h.dir.Read("quillmarsh.ini");
    const auto kept_before = h.secrets.kept.size();
    h.secrets.refusal = "the collection is locked";
    const size_t lines_before = h.Lines().size();
    h["KeepInKeyring"].SetChecked(into);
    EXPECT_EQ(h["KeepInKeyring"].Checked(), !into);  // set back
    EXPECT_EQ(h.form.state().KeyringPassword, !into);
    EXPECT_EQ(h.dir.Read("quillmarsh.ini"), file_before);
    EXPECT_EQ(h.secrets.kept.size(), kept_before);
    // Exactly one line: putting the box back changes it a second time, and that must not count as
    // another move with a report of its own.
    ASSERT_EQ(h.Lines().size(), lines_before + 1);
    const std::string& line = h.Lines()[lines_before];
    EXPECT_NE(line.find("the collection is locked"), std::string::npos) << line;
    EXPECT_NE(line.find(into ? "stays in the settings file" : "stays in the keyring"),
              std::string::npos)
        << line;
    // On the way out the field was already empty, since the password lives in the keyring; only on
    // the way in is there a text to lose.
    if (into) {
      EXPECT_EQ(h["DecPass"].Text(), kSecret);
    }
  }
}

// A refusal is said where the user clicked, in the table's words, and the empty field of a
// password that lives in the keyring says so; a kept password in the file leaves it blank.
TEST(PasswordStore, ARefusalIsABoxAndTheFieldShowsWhereThePasswordIs) {
  Harness h;
  StoredInFile(h);
  EXPECT_EQ(h["DecPass"].Caption(), "");
  h.secrets.refusal = "the collection is locked";
  h["KeepInKeyring"].SetChecked(true);
  ASSERT_EQ(h.desktop.boxes.size(), 1u);
  EXPECT_EQ(h.desktop.boxes[0].text,
            "The password stays in the settings file: the keyring did not take it (the "
            "collection is locked).");
  EXPECT_EQ(h.desktop.boxes[0].icon, platform::MsgIcon::Error);
  // After its first 17 characters the logged line is the box's text, word for word.
  EXPECT_EQ(h.Lines().back().substr(17), h.desktop.boxes[0].text);
  EXPECT_EQ(h["DecPass"].Caption(), "");
  // Translated, and accepted: no box, and the field names the keyring.
  h.form.messages().Set(142, "Bleibt in der Datei: %1.");
  // The two texts nest: the keyring's reason fills %1 of 144, and that result fills %1 of 142,
  // giving "abgelehnt (the collection is locked)" inside "Bleibt in der Datei: ...".
  h.form.messages().Set(144, "abgelehnt (%1)");
  h["KeepInKeyring"].SetChecked(true);
  EXPECT_EQ(h.desktop.boxes.back().text,
            "Bleibt in der Datei: abgelehnt (the collection is locked).");
  h.secrets.refusal.clear();
  h["KeepInKeyring"].SetChecked(true);
  // Still the two boxes of the two refusals; a move that succeeds opens none.
  EXPECT_EQ(h.desktop.boxes.size(), 2u);
  EXPECT_TRUE(h.form.state().KeyringPassword);
  EXPECT_EQ(h["DecPass"].Text(), "");
  EXPECT_EQ(h["DecPass"].Caption(), "(kept in the keyring)");
  // Read from the file by another run, too.
  Harness again;
  again.dir.Write("quillmarsh.ini", h.dir.Read("quillmarsh.ini"));
  settings::ReadINI(again.form.settings_context());
  EXPECT_EQ(again["DecPass"].Caption(), "(kept in the keyring)");
  h["KeepInKeyring"].SetChecked(false);
  EXPECT_EQ(h["DecPass"].Caption(), "");
}

// With the box ticked, an empty field at a save means "unchanged", not "no password". Writing it
// through would wipe the kept password, as the field stays empty after each move into the keyring.
// A filled field replaces what is kept.
TEST(PasswordStore, AnEmptyFieldLeavesTheKeyringsPasswordAtASave) {
  Harness h;
  h["KeepInKeyring"].SetChecked(true);  // nothing to move: an empty file
  h["DecPass"].SetText("");
  // Put into the keyring directly, past the form, so that the field is empty while a password is
  // kept.
  h.secrets.kept[""] = {"l", kSecret};
  ASSERT_FALSE(settings::SaveINI(h.form.settings_context()).error);
  EXPECT_EQ(h.secrets.kept[""].secret, kSecret);
  h["DecPass"].SetText("New-Secret-7");
  ASSERT_FALSE(settings::SaveINI(h.form.settings_context()).error);
  EXPECT_EQ(h.secrets.kept[""].secret, "New-Secret-7");
  EXPECT_EQ(h.dir.Read("quillmarsh.ini").find("New-Secret-7"), std::string::npos);
  EXPECT_EQ(Key(h, "Password"), "");
}

TEST(PasswordStore, AProfileKeepsItsPasswordUnderItsOwnName) {
  Harness h({"Work"});
  h["DecPass"].SetText(kSecret);
  h["KeepInKeyring"].SetChecked(true);
  // The entry's name is the profile's in lower case, as in its file name: "Work" gives "work" and
  // work-quillmarsh.ini. The nameless profile's entry stays untouched.
  ASSERT_EQ(h.secrets.kept.count("work"), 1u);
  EXPECT_EQ(h.secrets.kept.count(""), 0u);
  EXPECT_EQ(settings::IniFile(h.dir.path() + "work-quillmarsh.ini")
                .ReadString("Connection", "PasswordStore", ""),
            "keyring");
}

// A client that asks at its first poll and exits at its second, so a session reaches the question
// and then ends by itself, which WaitSessionEnd needs.
FakeScript AsksPasswordThenEnds() {
  FakeScript s;
  s.output_at_poll[1] = "usr@srv's password: ";
  s.exit_at_poll = 2;
  return s;
}

TEST(PasswordStore, TheSessionTakesThePasswordFromTheKeyringWithoutAPrompt) {
  Harness h;
  h["KeepInKeyring"].SetChecked(true);
  // With the field empty, the keyring is the only place the answer can come from.
  h["DecPass"].SetText("");
  h.secrets.kept[""] = {"l", kSecret};
  h.launcher.Add(AsksPasswordThenEnds());
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd());
  EXPECT_TRUE(h.desktop.prompts.empty());
  // The client gets the password once, with the line end that a typed answer would have.
  EXPECT_EQ(h.launcher.Last()->Answers(), std::vector<std::string>{std::string(kSecret) + "\n"});
  for (const auto& line : h.Lines()) EXPECT_EQ(line.find(kSecret), std::string::npos);
  EXPECT_EQ(h.dir.Read("quillmarsh.ini").find(kSecret), std::string::npos);
}

TEST(PasswordStore, WithoutAnAnswerFromTheKeyringTheQuestionIsAskedAndTheAnswerKept) {
  for (bool unavailable : {false, true}) {
    SCOPED_TRACE(unavailable ? "keyring unavailable" : "nothing kept");
    Harness h;
    h["KeepInKeyring"].SetChecked(true);
    h["DecPass"].SetText("");
    h.secrets.kept.clear();  // the move took the harness's password there
    // Set only after the tick above: a keyring that refuses earlier would have the box set back,
    // and the session would not turn to it at all.
    if (unavailable) h.secrets.refusal = "no Secret Service";
    h.launcher.Add(AsksPasswordThenEnds());
    h.desktop.prompt_answers.push_back({true, "Typed-Secret-9"});
    h.Connect();
    ASSERT_TRUE(h.WaitSessionEnd());
    ASSERT_EQ(h.desktop.prompts.size(), 1u);
    EXPECT_EQ(h.launcher.Last()->Answers(), std::vector<std::string>{"Typed-Secret-9\n"});
    const auto t = h.Texts();
    bool named = false;
    for (const auto& line : t)
      named |= line.find("keyring: no Secret Service") != std::string::npos;
    // Checked both ways: an unavailable keyring is named in the log with its reason, while one
    // that merely holds nothing is no problem to report.
    EXPECT_EQ(named, unavailable);
    // Only a working keyring can keep the typed answer. With a refusing one it serves this session
    // alone and, as checked below for both cases, does not fall back to the file.
    if (!unavailable) {
      EXPECT_EQ(h.secrets.kept[""].secret, "Typed-Secret-9");
    }
    EXPECT_EQ(h.dir.Read("quillmarsh.ini").find("Typed-Secret-9"), std::string::npos);
    EXPECT_EQ(h.form.session().KeyringProblem, unavailable ? "no Secret Service" : "");
  }
}

TEST(PasswordStore, WithoutAKeyringTheBoxIsRefused) {
  FakeClock clock;
  platform::LoopDispatcher dispatcher{clock};
  ScriptedDesktop desktop;
  FakeLauncher launcher{&clock};
  TempDir dir;
  // Built by hand because Harness brings a keyring along; this list ends at the directory and
  // names none. Ticking the box must then set it back and leave the field's password where it is.
  ui::TForm1 form{{dispatcher, clock, desktop, launcher, dir.path()}};
  form.FormCreate({});
  form.controls()["DecPass"].SetText(kSecret);
  form.controls()["KeepInKeyring"].SetChecked(true);
  EXPECT_FALSE(form.controls()["KeepInKeyring"].Checked());
  EXPECT_FALSE(form.state().KeyringPassword);
  EXPECT_EQ(form.controls()["DecPass"].Text(), kSecret);
}

}  // namespace
}  // namespace qm::test
