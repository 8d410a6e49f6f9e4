// The output interpreter: how a batch of client output becomes lines, and what each line
// makes the program do.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace qm::test {
namespace {

// An interpreter with a running scripted client whose first poll delivers `output`.
struct Interp : Harness {
  std::shared_ptr<FakeProcess> proc;
  connection::OutputInterpreter& interp = form.connection().Interpreter();

  Interp() {
    FakeScript s;
    s.output_at_poll[1] = "";
    launcher.Add(s);
    auto r = launcher.Launch({"plink"});
    proc = launcher.Last();
    form.session().SetProcess(std::move(r.process));
    form.session().Secret = "Pw-123";
    // The interpreter works during a session: the toggle reads "Disconnect".
    (*this)["Connect"].SetCaption("Disco&nnect");
  }
  ~Interp() { form.session().CloseProcess(); }
  // Delivers bytes as the client's next batch and interprets it.
  void Batch(const std::string& bytes) {
    proc->Inject(bytes);
    interp.ProcessStandardIO();
  }
  void Line(const std::string& text) { interp.InterpretLine("plink.exe: " + text); }
};

TEST(ProcessStandardIO, SplitsOnEveryKindOfLineEndAndInterpretsTheRestAtOnce) {
  struct Case {
    std::string batch;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"Using username \"usr\".\r\nusr@srv's password: ",
       {"plink.exe: Using username \"usr\".", "plink.exe: usr@srv's password: "}},
      {"a\nb\rc", {"plink.exe: a", "plink.exe: b", "plink.exe: c"}},
      {"one\r\n\r\ntwo\n", {"plink.exe: one", "plink.exe: two"}},
      {"\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.batch);
    Interp t;
    t.Batch(c.batch);
    std::vector<std::string> got;
    for (const auto& l : t.Texts())
      if (l != "Sending password") got.push_back(l);
    EXPECT_EQ(got, c.lines);
  }
}

TEST(ProcessStandardIO, ABatchEndingInCrLeavesTheLfToTheNextBatch) {
  Interp t;
  t.Batch("abc\r");
  t.Batch("\ndef\n");
  EXPECT_EQ(t.Texts(), (std::vector<std::string>{"plink.exe: abc", "plink.exe: def"}));
}

TEST(ProcessStandardIO, ReadsAFull256ByteBatchWithoutWaitingForMore) {
  Interp t;
  std::string batch(255, 'x');
  batch += '\n';
  t.Batch(batch);
  ASSERT_EQ(t.Texts().size(), 1u);
  EXPECT_EQ(t.Texts()[0], "plink.exe: " + std::string(255, 'x'));
  std::string longer(700, 'y');
  t.Batch(longer + "\n");
  EXPECT_EQ(t.Texts().back(), "plink.exe: " + longer);
}

TEST(ProcessStandardIO, APromptWrittenInPiecesIsReadWhole) {
  Interp t;
  // The rest of the prompt arrives while the interpreter looks again after its short pause.
  t.proc->Inject("usr@srv's pass");
  t.proc->InjectAfterRead("word: ");
  t.interp.ProcessStandardIO();
  EXPECT_TRUE(t.Logged("plink.exe: usr@srv's password: "));
  EXPECT_TRUE(t.Logged("Sending password"));
}

TEST(ProcessStandardIO, TheProgramDirectoryIsRemovedFromLines) {
  Interp t;
  const std::string dir = t.form.state().AppDir;
  t.Line("Unable to use key file \"" + dir + "keyfile.ppk\" (unable to open file)");
  EXPECT_TRUE(t.Logged("plink.exe: Unable to use key file \"keyfile.ppk\" (unable to open file)"));
}

TEST(InterpretLine, RefusedConnectionForcesARestartWithOneNotification) {
  Interp t;
  t.Line("FATAL ERROR: Connection refused");
  EXPECT_EQ(t.desktop.balloons.size(), 1u);  // rule a only, not also rule c
  EXPECT_FALSE(t.proc->IsRunning());
  EXPECT_EQ(t.proc->ExitCode(), 255u);
  EXPECT_EQ(t["Connect"].Caption(), "Connect");
  EXPECT_EQ(t["Connect1"].Caption(), "Connect");
}

TEST(InterpretLine, ARefusedSingleForwardIsOnlyLogged) {
  for (const char* line :
       {"Forwarded connection refused by remote: Connect failed [Connection refused]",
        "Forwarded port closed due to local error: Connection refused",
        "Forwarded connection refused"}) {
    SCOPED_TRACE(line);
    Interp t;
    t.Line(line);
    EXPECT_TRUE(t.Logged(std::string("plink.exe: ") + line));
    EXPECT_TRUE(t.proc->IsRunning());
    EXPECT_TRUE(t.desktop.balloons.empty());
  }
}

TEST(InterpretLine, TooManyAuthenticationFailuresStopsTheSession) {
  for (const char* line : {"\"Too many authentication failures\"",
                           "Disconnected: Too many authentication failures for remote"}) {
    SCOPED_TRACE(line);
    Interp t;
    t.form.session().StopRequested = false;
    t.Line(line);
    EXPECT_TRUE(t.Logged("Manually terminated"));
    EXPECT_TRUE(t.form.session().StopRequested);
    EXPECT_EQ(t.proc->ExitCode(), 0u);
  }
}

TEST(InterpretLine, PromptsAreAnsweredWithTheSecretAndALineFeed) {
  struct Case {
    const char* line;
    bool keyfile;
    bool answered;
    const char* logged;
  };
  const Case cases[] = {
      {"usr@srv's password: ", false, true, "Sending password"},
      {"Current PaSsWoRd: ", false, true, "Sending password"},
      {"Passphrase for key \"qm-key\": ", true, true, "Sending passphrase"},
      {"passphrase for key \"qm-key\": ", true, false, nullptr},
      {"Sent password", false, false, nullptr},
      {"Password authentication failed", false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Interp t;
    t["UseKeyfile"].SetChecked(c.keyfile);
    t.form.session().CredentialSent = false;
    t.Line(c.line);
    EXPECT_EQ(t.form.session().CredentialSent.load(), c.answered);
    if (c.answered) {
      EXPECT_EQ(t.proc->Answers(), std::vector<std::string>{"Pw-123\n"});
      EXPECT_TRUE(t.Logged(c.logged));
    } else {
      EXPECT_TRUE(t.proc->Answers().empty());
    }
  }
}

TEST(InterpretLine, ASecondPromptGetsTheSameSecretAgain) {
  Interp t;
  t.Line("usr@srv's password: ");
  t.Line("Access denied");
  t.Line("usr@srv's password: ");
  EXPECT_EQ(t.proc->Answers(), (std::vector<std::string>{"Pw-123\n", "Pw-123\n"}));
}

TEST(InterpretLine, TheThirdWrongPassphraseStopsTheSession) {
  Interp t;
  t["UseKeyfile"].SetChecked(true);
  t.form.session().StopRequested = false;
  for (int i = 0; i < 2; ++i) {
    t.Line("Passphrase for key \"k\": ");
    t.Line("Wrong passphrase");
  }
  EXPECT_FALSE(t.form.session().StopRequested);
  EXPECT_TRUE(t.desktop.balloons.empty());
  t.Line("Passphrase for key \"k\": ");
  t.Line("Wrong passphrase");
  EXPECT_TRUE(t.form.session().StopRequested);
  EXPECT_TRUE(t.Logged("Manually terminated"));
  ASSERT_EQ(t.desktop.balloons.size(), 1u);
  EXPECT_EQ(t.desktop.balloons[0].second, "plink.exe: Wrong passphrase");
}

TEST(InterpretLine, ConnectionFilterDropsPortChatterOnlyWhenChecked) {
  for (bool filter : {true, false}) {
    Interp t;
    t["ConnectionFilter"].SetChecked(filter);
    t.Line("Opening connection to 127.0.0.1:17007 for forwarding from 127.0.0.1:38332");
    t.Line("Forwarded port closed");
    t.Line("Access granted");
    EXPECT_EQ(t.Texts().size(), filter ? 1u : 3u);
    EXPECT_TRUE(t.Logged("plink.exe: Access granted"));
  }
}

// The block today's plink prints for an unknown host key.
const char* const kUnknownHostKey[] = {
    "The host key is not cached for this server:",
    "  127.0.0.1 (port 2222)",
    "You have no guarantee that the server is the computer you",
    "think it is.",
    "If you trust this host, enter \"y\" to add the key to Plink's",
    "cache and carry on connecting.",
    "If you want to carry on connecting just once, without adding",
    "the key to the cache, enter \"n\".",
    "If you do not trust this host, press Return to abandon the",
    "connection.",
};

TEST(InterpretLine, HostKeyQuestionShowsTheRewrittenWarningAndSendsTheAnswer) {
  struct Case {
    platform::MsgResult answer;
    std::vector<std::string> written;
    const char* logged;
  };
  const Case cases[] = {
      {platform::MsgResult::Yes, {"Y\n"}, "Yes, store key in registry"},
      {platform::MsgResult::No, {"N\n"}, "Accept key but do not store key in registry"},
      {platform::MsgResult::Cancel, {}, "User canceled connection"},
  };
  for (const Case& c : cases) {
    Interp t;
    t.desktop.box_answers.push_back(c.answer);
    for (const char* line : kUnknownHostKey) t.Line(line);
    EXPECT_TRUE(t.desktop.boxes.empty());
    t.Line("Store key in cache? (y/n, Return cancels connection, i for more info) ");
    ASSERT_EQ(t.desktop.boxes.size(), 1u);
    const auto& box = t.desktop.boxes[0];
    EXPECT_EQ(box.caption, "Quillmarsh");
    EXPECT_EQ(box.buttons, platform::MsgButtons::YesNoCancel);
    EXPECT_EQ(box.default_button, platform::MsgResult::Yes);
    EXPECT_EQ(box.text.find("plink.exe: "), std::string::npos);
    EXPECT_NE(box.text.find("The host key is not cached for this server:   127.0.0.1 (port 2222) "),
              std::string::npos);
    EXPECT_NE(box.text.find("enter \"Yes\" to add"), std::string::npos);
    EXPECT_NE(box.text.find("enter \"No\"."), std::string::npos);
    EXPECT_NE(box.text.find("press \"Cancel\" to abandon"), std::string::npos);
    EXPECT_EQ(box.text.find("Store key"), std::string::npos);
    EXPECT_EQ(t.proc->Answers(), c.written);
    EXPECT_TRUE(t.Logged(c.logged));
    EXPECT_FALSE(t.form.session().HostKeyPending);
    if (c.answer == platform::MsgResult::Cancel) {
      EXPECT_LT(t.IndexOf("Manually terminated"), t.IndexOf("User canceled connection"));
      EXPECT_FALSE(t.proc->IsRunning());
    }
  }
}

TEST(InterpretLine, ChangedHostKeyAsksToUpdate) {
  Interp t;
  t.desktop.box_answers.push_back(platform::MsgResult::Yes);
  t.Line("WARNING - POTENTIAL SECURITY BREACH!");
  t.Line("The host key does not match the one Plink has cached for");
  t.Line("Update cached key? (y/n, Return cancels connection, i for more info) ");
  ASSERT_EQ(t.desktop.boxes.size(), 1u);
  EXPECT_EQ(t.desktop.boxes[0].text,
            "WARNING - POTENTIAL SECURITY BREACH! The host key does not match the one Plink has "
            "cached for ");
  EXPECT_EQ(t.proc->Answers(), std::vector<std::string>{"Y\n"});
}

TEST(InterpretLine, StoreQuestionWithoutAWarningIsOnlyLogged) {
  Interp t;
  t.Line("Store key in cache? (y/n) ");
  EXPECT_TRUE(t.desktop.boxes.empty());
  EXPECT_TRUE(t.proc->Answers().empty());
  EXPECT_EQ(t.Texts().size(), 1u);
}

TEST(InterpretLine, LinesOfOtherRulesAreNotCollectedIntoTheWarning) {
  Interp t;
  t.Line("The server's host key is not cached in the registry.");
  t.Line("FATAL ERROR: something");
  t.Line("more text");
  t.Line("Store key in cache? (y/n) ");
  ASSERT_EQ(t.desktop.boxes.size(), 1u);
  EXPECT_EQ(t.desktop.boxes[0].text,
            "The server's host key is not cached in the registry. more text ");
  EXPECT_EQ(t.desktop.balloons.size(), 1u);
}

TEST(InterpretLine, ASecondWarningStartsTheTextAfresh) {
  Interp t;
  t.Line("host key is not cached, first");
  t.Line("stale");
  t.Line("WARNING - POTENTIAL SECURITY BREACH!");
  t.Line("Update cached key? (y/n) ");
  ASSERT_EQ(t.desktop.boxes.size(), 1u);
  EXPECT_EQ(t.desktop.boxes[0].text, "WARNING - POTENTIAL SECURITY BREACH! ");
}

}  // namespace
}  // namespace qm::test
