// The output interpreter: how a batch of client output becomes lines, and what each line
// makes the program do.
#include <gtest/gtest.h>

#include "settings/message_table.h"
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
  // A finished line, and the unfinished piece the client waits on.
  void Line(const std::string& text) { interp.InterpretLine("plink.exe: " + text); }
  void Prompt(const std::string& text) { interp.InterpretPrompt("plink.exe: " + text); }
};

TEST(ProcessStandardIO, SplitsOnEveryKindOfLineEndAndAnswersTheQuestionAtTheEnd) {
  struct Case {
    std::string batch;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"Using username \"usr\".\r\nusr@srv's password: ",
       {"plink.exe: Using username \"usr\".", "plink.exe: usr@srv's password: "}},
      {"a\nb\rc", {"plink.exe: a", "plink.exe: b"}},  // "c" waits for its line end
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

// plink says a refusal in up to three lines: one restart. The attempt's end says why; the
// toggle still stops the session, which goes on with its retries.
TEST(InterpretLine, RefusedConnectionForcesOneRestartAndTheToggleStillStops) {
  Interp t;
  t.Line("Failed to connect to 127.0.0.1: Connection refused");
  t.Line("Connection refused");
  t.Line("FATAL ERROR: Connection refused");
  EXPECT_TRUE(t.desktop.balloons.empty());
  EXPECT_FALSE(t.proc->IsRunning());
  EXPECT_EQ(t.proc->ExitCode(), 255u);
  EXPECT_EQ(t.form.session().Cause, connection::FailureCause::PortClosed);
  EXPECT_EQ(t["Connect"].Caption(), "Disco&nnect");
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
    t.Prompt(c.line);
    EXPECT_EQ(t.form.session().CredentialSent.load(), c.answered);
    if (c.answered) {
      EXPECT_EQ(t.proc->Answers(), std::vector<std::string>{"Pw-123\n"});
      EXPECT_TRUE(t.Logged(c.logged));
    } else {
      EXPECT_TRUE(t.proc->Answers().empty());
    }
  }
}

// A secret the server refused is never sent again: the same one would only be refused again
// and count against the server's limit of failed logins. The user is asked; what the user
// types goes to plink and becomes the session's secret; no answer ends the session as needing
// its user.
TEST(InterpretLine, ARefusedSecretIsNeverSentAgain) {
  struct Case {
    bool keyfile;
    const char* prompt;
    const char* refusal;
    const char* said;
  } cases[] = {
      {false, "usr@srv's password: ", "Access denied",
       "The server refused the password; it is not sent again"},
      {false, "usr@srv's password: ", "Password authentication failed",
       "The server refused the password; it is not sent again"},
      {true, "Passphrase for key \"k\": ", "Wrong passphrase",
       "The pass phrase of the private key is wrong; it is not sent again"},
  };
  for (const Case& c : cases) {
    for (bool user_answers : {true, false}) {
      SCOPED_TRACE(std::string(c.refusal) + (user_answers ? ", answered" : ", not answered"));
      Interp t;
      t["UseKeyfile"].SetChecked(c.keyfile);
      t.form.session().StopRequested = false;
      if (user_answers) t.desktop.prompt_answers.push_back({true, "Typed-9"});
      t.Prompt(c.prompt);
      t.Line(c.refusal);
      t.Line("Access denied");  // plink's second line of the same refusal
      EXPECT_EQ(t.Count(c.said), 1);
      t.Prompt(c.prompt);
      ASSERT_EQ(t.desktop.prompts.size(), 1u);
      EXPECT_NE(t.desktop.prompts[0].prompt.find("usr@srv"), std::string::npos);
      if (user_answers) {
        EXPECT_EQ(t.proc->Answers(), (std::vector<std::string>{"Pw-123\n", "Typed-9\n"}));
        EXPECT_EQ(t.form.session().Secret, "Typed-9");
        EXPECT_FALSE(t.form.session().StopRequested);
      } else {
        EXPECT_EQ(t.proc->Answers(), std::vector<std::string>{"Pw-123\n"});
        EXPECT_TRUE(t.form.session().StopRequested);
        EXPECT_EQ(t.form.session().Outcome, connection::SessionOutcome::NeedsUser);
      }
    }
  }
}

// A second question before the server judged the first answer comes from another factor
// (a second PAM module, a one-time code): the stored secret does not answer it.
TEST(InterpretLine, QuestionsTheProfileCannotAnswerGoToTheUserInPlinksWords) {
  Interp t;
  t.form.session().StopRequested = false;
  t.desktop.prompt_answers.push_back({true, "123456"});
  t.Prompt("Password: ");
  t.Prompt("Password: ");
  ASSERT_EQ(t.desktop.prompts.size(), 1u);
  EXPECT_EQ(t.desktop.prompts[0].prompt, "Password:");
  EXPECT_EQ(t.desktop.prompts[0].caption, "Quillmarsh - Question from the server");
  EXPECT_EQ(t.proc->Answers(), (std::vector<std::string>{"Pw-123\n", "123456\n"}));
  EXPECT_TRUE(t.form.session().MetQuestion);
  // The answer is neither logged nor kept.
  EXPECT_FALSE(t.LoggedContaining("123456"));
  EXPECT_EQ(t.form.session().Secret, "Pw-123");
}

// A wrong one-time code after the password was taken is no refusal of the password, and a
// question nobody answers says why the tunnel will not come back on its own.
TEST(InterpretLine, AfterASecondQuestionARefusalIsNotThePasswords) {
  {
    Interp t;
    t.form.session().StopRequested = false;
    t.desktop.prompt_answers.push_back({true, "111111"});
    t.Prompt("Password: ");
    t.Batch("One-time code: ");
    t.interp.PollEnded();
    t.interp.PollEnded();
    t.Line("Access denied");
    EXPECT_FALSE(t.form.session().SecretRefused);
    EXPECT_FALSE(t.LoggedContaining("The server refused the password"));
  }
  {
    Interp t;
    t.form.session().StopRequested = false;
    t.Batch("One-time code: ");
    t.interp.PollEnded();
    t.interp.PollEnded();
    ASSERT_EQ(t.desktop.prompts.size(), 1u);  // asked, and nobody answered
    EXPECT_TRUE(t.form.session().StopRequested);
    const std::string why =
        "The server asked \"One-time code:\", which only you can answer: the tunnel is not "
        "started again on its own; connect again to answer it";
    EXPECT_TRUE(t.Logged(why));
    ASSERT_EQ(t.desktop.balloons.size(), 1u);
    EXPECT_EQ(t.desktop.balloons[0].second, why);
  }
}

TEST(ProcessStandardIO, AnUnknownQuestionThatStaysOpenThroughAPollGoesToTheUser) {
  for (const char* question : {"One-time code: ", "Verification code: ", "Continue? "}) {
    SCOPED_TRACE(question);
    Interp t;
    t.form.session().StopRequested = false;
    t.desktop.prompt_answers.push_back({true, "424242"});
    t.Batch(std::string("Using keyboard-interactive authentication.\r\n") + question);
    EXPECT_TRUE(t.desktop.prompts.empty());  // it may still be growing
    t.interp.PollEnded();
    t.interp.PollEnded();
    ASSERT_EQ(t.desktop.prompts.size(), 1u);
    EXPECT_EQ(t.desktop.prompts[0].prompt + " ", question);
    EXPECT_EQ(t.proc->Answers(), std::vector<std::string>{"424242\n"});
    EXPECT_TRUE(t.Logged(std::string("plink.exe: ") + question));
    EXPECT_FALSE(t.LoggedContaining("424242"));
  }
  // A piece that is no question is only logged.
  Interp t;
  t.Batch("Banner without an end");
  t.interp.PollEnded();
  t.interp.PollEnded();
  EXPECT_TRUE(t.desktop.prompts.empty());
  EXPECT_TRUE(t.Logged("plink.exe: Banner without an end"));
}

TEST(InterpretLine, ThreeWrongPassphrasesTypedInARowStopTheSession) {
  Interp t;
  t["UseKeyfile"].SetChecked(true);
  t.form.session().StopRequested = false;
  for (int i = 0; i < 2; ++i) t.desktop.prompt_answers.push_back({true, "typed"});
  for (int i = 0; i < 2; ++i) {
    t.Prompt("Passphrase for key \"k\": ");
    t.Line("Wrong passphrase");
  }
  EXPECT_FALSE(t.form.session().StopRequested);
  EXPECT_TRUE(t.desktop.balloons.empty());
  t.Prompt("Passphrase for key \"k\": ");
  t.Line("Wrong passphrase");
  EXPECT_TRUE(t.form.session().StopRequested);
  EXPECT_TRUE(t.Logged("Manually terminated"));
  ASSERT_EQ(t.desktop.balloons.size(), 1u);
  EXPECT_EQ(t.desktop.balloons[0].second, "plink.exe: Wrong passphrase");
}

TEST(InterpretLine, ConnectionFilterDropsPortChatterOnlyWhenChecked) {
  for (bool filter : {true, false}) {
    Interp t;
    t["BeVerbose"].SetChecked(true);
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
    t.Prompt("Store key in cache? (y/n, Return cancels connection, i for more info) ");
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
  t.Prompt("Update cached key? (y/n, Return cancels connection, i for more info) ");
  ASSERT_EQ(t.desktop.boxes.size(), 1u);
  // The question in the program's words first, then plink's own.
  EXPECT_EQ(t.desktop.boxes[0].text,
            settings::MessageTable::BuiltIn()[267] +
                "\r\n\r\nWARNING - POTENTIAL SECURITY BREACH! The host key does not match the one "
                "Plink has cached for ");
  EXPECT_EQ(t.proc->Answers(), std::vector<std::string>{"Y\n"});
}

TEST(InterpretLine, StoreQuestionWithoutAWarningIsOnlyLogged) {
  Interp t;
  t.Prompt("Store key in cache? (y/n) ");
  EXPECT_TRUE(t.desktop.boxes.empty());
  EXPECT_TRUE(t.proc->Answers().empty());
  EXPECT_EQ(t.Texts().size(), 1u);
}

TEST(InterpretLine, LinesOfOtherRulesAreNotCollectedIntoTheWarning) {
  Interp t;
  t.Line("The server's host key is not cached in the registry.");
  t.Line("FATAL ERROR: something");
  t.Line("more text");
  t.Prompt("Store key in cache? (y/n) ");
  ASSERT_EQ(t.desktop.boxes.size(), 1u);
  EXPECT_EQ(t.desktop.boxes[0].text,
            settings::MessageTable::BuiltIn()[266] +
                "\r\n\r\nThe server's host key is not cached in the registry. more text ");
  EXPECT_TRUE(t.Logged("plink.exe: FATAL ERROR: something"));
}

TEST(InterpretLine, ASecondWarningStartsTheTextAfresh) {
  Interp t;
  t.Line("host key is not cached, first");
  t.Line("stale");
  t.Line("WARNING - POTENTIAL SECURITY BREACH!");
  t.Prompt("Update cached key? (y/n) ");
  ASSERT_EQ(t.desktop.boxes.size(), 1u);
  EXPECT_EQ(t.desktop.boxes[0].text, settings::MessageTable::BuiltIn()[267] +
                                         "\r\n\r\nWARNING - POTENTIAL SECURITY BREACH! ");
}

// What the client waits on is the unfinished last piece of its output; only that is answered,
// and only with the secret it asks for.
TEST(ProcessStandardIO, ASecretGoesOnlyToTheQuestionThatAsksForIt) {
  struct Case {
    const char* batch;
    bool keyfile;
    bool answered;
    const char* logged;  // besides the client's lines
  };
  const Case cases[] = {
      // Finished lines are logged, never answered, whatever they say.
      {"Banner: your old password: expired\r\n", false, false, nullptr},
      {"Banner: your old password: expired\n", true, false, nullptr},
      // plink frames a server's banner, each line behind "| ".
      {"-- Pre-authentication banner message from server: ----\r\n| Your password: "
       "\r\n-- End of banner message from server ----\r\n",
       false, false, nullptr},
      {"Passphrase for key \"qm-key\": \r\n", true, false, nullptr},
      // The questions themselves.
      {"Using username \"usr\".\r\nusr@srv's password: ", false, true, "Sending password"},
      {"Current PaSsWoRd: ", false, true, "Sending password"},
      {"| Password: ", false, true, "Sending password"},  // keyboard-interactive
      {"Using username \"usr\".\r\nPassphrase for key \"qm-key\": ", true, true,
       "Sending passphrase"},
      // A key session's pass phrase never goes to the server's password question: a refused
      // key, or a second factor after an accepted one.
      {"Using username \"usr\".\r\nusr@srv's password: ", true, false,
       connection::kPasswordNotHeldLine},
      {"Further authentication required\r\nusr@srv's password: ", true, false,
       connection::kPasswordNotHeldLine},
      // The key's question as a server can ask it (keyboard-interactive) or fake it in a
      // banner that ends without a line end.
      {"| Passphrase for key \"qm-key\": ", true, false, connection::kPasswordNotHeldLine},
      {"Banner Passphrase for key \"qm-key\": ", true, false, connection::kPasswordNotHeldLine},
      // The password does not unlock a key the profile does not name.
      {"Passphrase for key \"qm-key\": ", false, false, connection::kPassphraseNotHeldLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.batch);
    Interp t;
    t["UseKeyfile"].SetChecked(c.keyfile);
    t.form.session().StopRequested = false;
    t.form.session().CredentialSent = false;
    t.Batch(c.batch);
    EXPECT_EQ(t.form.session().CredentialSent.load(), c.answered);
    EXPECT_EQ(t.proc->Answers(),
              c.answered ? std::vector<std::string>{"Pw-123\n"} : std::vector<std::string>{});
    if (c.logged) {
      EXPECT_TRUE(t.Logged(c.logged)) << ::testing::PrintToString(t.Texts());
    }
    const bool refused = c.logged && !c.answered;
    // A refused question ends the session for good, as too many failures do.
    EXPECT_EQ(t.form.session().StopRequested.load(), refused);
    EXPECT_EQ(t.proc->IsRunning(), !refused);
    if (refused) {
      EXPECT_EQ(t.proc->ExitCode(), 0u);
      EXPECT_FALSE(t.LoggedContaining("Sending"));
      // A service manager must not start it again: only the user can supply the secret.
      EXPECT_EQ(t.form.session().Outcome.load(), connection::SessionOutcome::NeedsUser);
    }
  }
}

TEST(ProcessStandardIO, AQuestionSplitBetweenTwoBatchesIsAnsweredOnceWhole) {
  Interp t;
  t.Batch("Using username \"usr\".\r\nusr@srv's pass");
  EXPECT_TRUE(t.proc->Answers().empty());
  EXPECT_EQ(t.Texts(), std::vector<std::string>{"plink.exe: Using username \"usr\"."});
  t.Batch("word: ");
  EXPECT_EQ(t.proc->Answers(), std::vector<std::string>{"Pw-123\n"});
  EXPECT_EQ(t.Count("plink.exe: usr@srv's password: "), 1);
  EXPECT_EQ(t.Texts().size(), 3u);  // the two lines and "Sending password"
}

TEST(ProcessStandardIO, APieceThatIsNoQuestionIsKeptUntilItsLineEnds) {
  Interp t;
  t.Batch("Banner: your old pass");
  t.Batch("word: expired");
  EXPECT_TRUE(t.Texts().empty());
  t.Batch("\r\nnext\n");
  EXPECT_EQ(t.Texts(), (std::vector<std::string>{"plink.exe: Banner: your old password: expired",
                                                 "plink.exe: next"}));
  EXPECT_TRUE(t.proc->Answers().empty());
}

TEST(ProcessStandardIO, AQuestionTheProgramDoesNotKnowIsLoggedAfterAWholePoll) {
  Interp t;
  t.Batch("Continue with connection? (y/n) ");
  EXPECT_TRUE(t.interp.HasPartialLine());
  t.interp.PollEnded();  // it may have come just before this poll's end
  EXPECT_TRUE(t.Texts().empty());
  t.interp.PollEnded();
  EXPECT_EQ(t.Texts(), std::vector<std::string>{"plink.exe: Continue with connection? (y/n) "});
  EXPECT_FALSE(t.interp.HasPartialLine());
  t.interp.PollEnded();
  EXPECT_EQ(t.Texts().size(), 1u);
  EXPECT_TRUE(t.proc->Answers().empty());
}

TEST(ProcessStandardIO, APieceThatGrowsIsNotLoggedBeforeItRestsAWholePoll) {
  Interp t;
  t.Batch("slow");
  t.interp.PollEnded();
  t.Batch(" writer");
  t.interp.PollEnded();
  EXPECT_TRUE(t.Texts().empty());
  t.interp.PollEnded();
  EXPECT_EQ(t.Texts(), std::vector<std::string>{"plink.exe: slow writer"});
}

// A server's banner reaches the log through the client: its escape sequences, C1 controls and
// broken UTF-8 are replaced, a TAB and well-formed text stay.
TEST(ProcessStandardIO, ControlCharactersFromTheServerAreReplaced) {
  Interp t;
  t["Notifications"].SetChecked(false);
  t.Batch(
      "\x1b[2J\x1b]0;title\x07Hi\x08\x7f\tz\xc2\x9b"
      "1m\x9b\xc0\x9b\xc3\xa9\r\n");
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(t.Texts(),
            std::vector<std::string>{"plink.exe: " + r + "[2J" + r + "]0;title" + r + "Hi" + r + r +
                                     "\tz" + r + "1m" + r + r + r + "\xc3\xa9"});
  t.Batch("FATAL ERROR: \x1b[5mgone\r\n");
  EXPECT_EQ(t.Texts().back(), "plink.exe: FATAL ERROR: " + r + "[5mgone");
}

// The block today's plink prints before it asks "Update cached key?".
const char* const kChangedHostKey =
    "WARNING - POTENTIAL SECURITY BREACH!\nThe host key does not match the one Plink has "
    "cached for\nthis server:\n  127.0.0.1 (port 2222)\nIf you were expecting this change and "
    "trust the new key,\nenter \"y\" to update Plink's cache and carry on connecting.\nIf you "
    "want to abandon the connection completely, press\nReturn to cancel. Pressing Return is the "
    "ONLY guaranteed\nsafe choice.\nUpdate cached key? (y/n, Return cancels connection, i for more "
    "info) ";

TEST(ProcessStandardIO, EnterAcceptsAnUnknownHostKeyButNotAChangedOne) {
  struct Case {
    std::string block;
    platform::MsgResult default_button;
  };
  std::string unknown;
  for (const char* l : kUnknownHostKey) unknown += std::string(l) + "\n";
  unknown += "Store key in cache? (y/n, Return cancels connection, i for more info) ";
  const Case cases[] = {{unknown, platform::MsgResult::Yes},
                        {kChangedHostKey, platform::MsgResult::No}};
  for (const Case& c : cases) {
    Interp t;
    t.desktop.box_answers.push_back(platform::MsgResult::No);
    t.Batch(c.block);
    ASSERT_EQ(t.desktop.boxes.size(), 1u);
    EXPECT_EQ(t.desktop.boxes[0].default_button, c.default_button);
    EXPECT_EQ(t.proc->Answers(), std::vector<std::string>{"N\n"});
  }
}

TEST(ProcessStandardIO, AHostKeyQuestionInAFinishedLineIsNotAsked) {
  Interp t;
  t.Batch("WARNING - POTENTIAL SECURITY BREACH!\nUpdate cached key? (y/n) \n");
  EXPECT_TRUE(t.desktop.boxes.empty());
  EXPECT_TRUE(t.proc->Answers().empty());
}

TEST(ProcessStandardIO, WithTheAgentAndNothingStoredNoQuestionIsAnswered) {
  struct Case {
    const char* batch;
    bool keyfile;
    const char* logged;
  };
  const Case cases[] = {
      {"usr@srv's password: ", false, connection::kAgentNoKeyLine},
      {"| Password: ", false, connection::kAgentNoKeyLine},
      {"usr@srv's password: ", true, connection::kAgentNoKeyLine},
      {"Passphrase for key \"qm-key\": ", true, connection::kAgentNoPassphraseLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.batch);
    Interp t;
    t["UseAgent"].SetChecked(true);
    t["UseKeyfile"].SetChecked(c.keyfile);
    t.form.session().Secret = "";
    t.form.session().StopRequested = false;
    t.Batch(c.batch);
    EXPECT_TRUE(t.proc->Answers().empty());
    EXPECT_TRUE(t.Logged(c.logged)) << ::testing::PrintToString(t.Texts());
    EXPECT_FALSE(t.LoggedContaining("Sending"));
    EXPECT_TRUE(t.form.session().StopRequested.load());  // no retry
    EXPECT_FALSE(t.proc->IsRunning());
    EXPECT_EQ(t.form.session().Outcome.load(), connection::SessionOutcome::NeedsUser);
  }
  // A stored password still answers the server's question.
  Interp t;
  t["UseAgent"].SetChecked(true);
  t.Batch("usr@srv's password: ");
  EXPECT_EQ(t.proc->Answers(), std::vector<std::string>{"Pw-123\n"});
}

}  // namespace
}  // namespace qm::test
