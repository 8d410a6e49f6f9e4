// The client command line, its logged copy, the argument splitting of the launcher, and the
// Prepare step's prompts.
#include "connection/command_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "platform/process.h"
#include "support/harness.h"

namespace qm::test {
namespace {

using connection::BuildCommandLine;
using connection::CommandLineInputs;

CommandLineInputs Example() {
  CommandLineInputs in;
  in.app_dir = "/q/";
  in.default_executable = "/q/plink";
  in.server = "srv";
  in.arguments = "-N -ssh -2";
  in.port = "22";
  in.user = "usr";
  in.compression = true;
  in.socks = true;
  in.socks_port = "7070";
  in.use_keyfile = true;
  in.local_tunnels = {"8080:web:80"};
  in.loop_ping = true;
  in.ping_port = "700";
  in.echo_port = "7";
  in.verbose = true;
  return in;
}

TEST(CommandLine, TheWorkedExampleByteForByte) {
  std::vector<std::string> argv;
  auto line = BuildCommandLine(Example(), nullptr, &argv);
  ASSERT_TRUE(line);
  EXPECT_EQ(argv, (std::vector<std::string>{"/q/plink", "srv",
                                            "-N",       "-ssh",
                                            "-2",       "-P",
                                            "22",       "-l",
                                            "usr",      "-C",
                                            "-D",       "7070",
                                            "-i",       "/q/keyfile.ppk",
                                            "-L",       "8080:web:80",
                                            "-L",       "127.0.0.1:700:127.0.0.1:700",
                                            "-R",       "127.0.0.1:700:127.0.0.1:701",
                                            "-v"}));
  EXPECT_EQ(*line,
            "/q/plink srv -N -ssh -2 -P 22 -l \"usr\" -C -D 7070 -i \"/q/keyfile.ppk\" "
            "-L 8080:web:80 -L 127.0.0.1:700:127.0.0.1:700 -R 127.0.0.1:700:127.0.0.1:701 -v");
  EXPECT_EQ(connection::LoggedCommandLine(*line, "/q/"),
            "plink srv -N -ssh -2 -P 22 -l \"usr\" -C -D 7070 -i \"keyfile.ppk\" "
            "-L 8080:web:80 -L 127.0.0.1:700:127.0.0.1:700 -R 127.0.0.1:700:127.0.0.1:701 -v");
}

TEST(CommandLine, Variants) {
  struct Case {
    const char* what;
    std::function<void(CommandLineInputs&)> change;
    std::string expected;
  };
  const Case cases[] = {
      {"minimal, empty arguments give two blanks before -P",
       [](CommandLineInputs& in) {
         in.arguments = "";
         in.compression = in.socks = in.use_keyfile = in.loop_ping = in.verbose = false;
         in.local_tunnels.clear();
       },
       "/q/plink srv  -P 22 -l \"usr\" -v"},
      {"empty user name is still quoted",
       [](CommandLineInputs& in) {
         in = CommandLineInputs{};
         in.default_executable = "plink";
         in.server = "h";
         in.port = "22";
         in.ping_port = "64000";
       },
       "plink h  -P 22 -l \"\" -v"},
      {"Executable setting, profile key file and echo pinging",
       [](CommandLineInputs& in) {
         in.executable = "/opt/putty/plink";
         in.profile_prefix = "work-";
         in.loop_ping = false;
         in.echo_ping = true;
         in.verbose = false;
         in.compression = in.socks = false;
         in.local_tunnels.clear();
       },
       "/opt/putty/plink srv -N -ssh -2 -P 22 -l \"usr\" -i \"/q/work-keyfile.ppk\" "
       "-L 127.0.0.1:700:127.0.0.1:7 -v"},
      {"a full key path wins; comments, blank lines and padding in tunnel lists",
       [](CommandLineInputs& in) {
         in.full_path_keyfile = "/home/u/k.ppk";
         in.local_tunnels = {"#8080:a:80", "", " \t8081:b:81  ", "  #8082:c:82"};
         in.remote_tunnels = {"9000:localhost:22", "#x"};
         in.loop_ping = in.verbose = in.compression = in.socks = false;
       },
       "/q/plink srv -N -ssh -2 -P 22 -l \"usr\" -i \"/home/u/k.ppk\" -L 8081:b:81 "
       "-L #8082:c:82 -R 9000:localhost:22 -v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommandLineInputs in = Example();
    c.change(in);
    auto line = BuildCommandLine(in, nullptr);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, c.expected);
  }
}

TEST(CommandLine, APingPortThatCannotFormTheCommandLineIsRefused) {
  struct Case {
    const char* port;
    bool loop, echo, ok;
  };
  const Case cases[] = {
      {"abc", true, false, false},
      {"", false, true, false},
      {"0", true, false, false},
      {"65535", true, false, false},
      {"65535", false, true, true},
      {"65534", true, false, true},
      // Without probes the ping port is not used, so it cannot stop a session.
      {"abc", false, false, true},
      {"0", false, false, true},
      {"70000", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    CommandLineInputs in = Example();
    in.ping_port = c.port;
    in.loop_ping = c.loop;
    in.echo_ping = c.echo;
    std::string error;
    auto line = BuildCommandLine(in, &error);
    EXPECT_EQ(line.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_NE(error.find("PINGPort"), std::string::npos) << error;
    }
  }
}

TEST(CommandLine, LoggedCopyLosesEveryOccurrenceOfTheProgramDirectory) {
  CommandLineInputs in = Example();
  in.executable = "/q/bin/plink";
  in.full_path_keyfile = "/q/keys/k.ppk";
  auto line = BuildCommandLine(in, nullptr);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->find("/q/bin/plink srv"), 0u);
  std::string logged = connection::LoggedCommandLine(*line, "/q/");
  EXPECT_EQ(logged.find("/q/"), std::string::npos);
  EXPECT_EQ(logged.find("bin/plink srv"), 0u);
  EXPECT_NE(logged.find("-i \"keys/k.ppk\""), std::string::npos);
}

TEST(SplitCommandLine, GroupsLikeWindowsPrograms) {
  using V = std::vector<std::string>;
  EXPECT_EQ(platform::SplitCommandLine("plink srv  -P 22 -l \"\" "),
            (V{"plink", "srv", "-P", "22", "-l", ""}));
  EXPECT_EQ(platform::SplitCommandLine("/a b/plink -i \"/my keys/k.ppk\" -l \"us er\""),
            (V{"/a", "b/plink", "-i", "/my keys/k.ppk", "-l", "us er"}));
  EXPECT_EQ(platform::SplitCommandLine("x\t\"a\"\"b\" c\"d e\"f"), (V{"x", "a\"b", "cd ef"}));
  EXPECT_TRUE(platform::SplitCommandLine("   ").empty());
}

TEST(DefaultExecutable, PlinkBesideTheProgramWinsOverPath) {
  TempDir dir;
  EXPECT_EQ(connection::DefaultExecutable(dir.path()), "plink");
  dir.Write("plink", "#!/bin/sh\n");
  EXPECT_EQ(connection::DefaultExecutable(dir.path()), dir.path() + "plink");
}

// The Prepare step, run through a whole session on fakes.
FakeScript AsksPasswordThenEnds(const char* question = "usr@srv's password: ") {
  FakeScript s;
  s.output_at_poll[1] = question;
  s.exit_at_poll = 2;
  return s;
}

TEST(Prepare, AStoredPasswordIsUsedWithoutAPrompt) {
  for (bool keyfile : {false, true}) {
    SCOPED_TRACE(keyfile);
    Harness h;
    h["UseKeyfile"].SetChecked(keyfile);
    h.launcher.Add(
        AsksPasswordThenEnds(keyfile ? "Passphrase for key \"k\": " : "usr@srv's password: "));
    h.Connect();
    ASSERT_TRUE(h.WaitSessionEnd());
    EXPECT_TRUE(h.desktop.prompts.empty());
    EXPECT_EQ(h.launcher.Last()->Answers(), std::vector<std::string>{"Pw-123\n"});
  }
}

TEST(Prepare, LogsTheLaunchWithoutTheProgramDirectory) {
  Harness h;
  h.launcher.Add(AsksPasswordThenEnds());
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd());
  EXPECT_EQ(h.Texts().at(0), "Launching: plink srv -N -ssh -2 -P 22 -l \"usr\" -v");
  EXPECT_EQ(h.launcher.Argv(0), (std::vector<std::string>{"plink", "srv", "-N", "-ssh", "-2", "-P",
                                                          "22", "-l", "usr", "-v"}));
}

TEST(Prepare, VerboseLogsTheChosenExecutableAndKeyFileFirst) {
  Harness h;
  h.form.state().Executable = h.dir.path() + "bin/plink";
  h.form.state().FullPathKeyfile = "/keys/k.ppk";
  h["BeVerbose"].SetChecked(true);
  h["UseKeyfile"].SetChecked(true);
  h.launcher.Add(AsksPasswordThenEnds());
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd());
  auto t = h.Texts();
  ASSERT_GE(t.size(), 3u);
  EXPECT_EQ(t[0], "Using executable: " + h.dir.path() + "bin/plink");
  EXPECT_EQ(t[1], "Using keyfile: /keys/k.ppk");
  EXPECT_EQ(t[2], "Launching: bin/plink srv -N -ssh -2 -P 22 -l \"usr\" -i \"/keys/k.ppk\" -v");
}

TEST(Prepare, AMissingPasswordIsAskedForAndNeverWrittenAnywhere) {
  Harness h;
  h["DecPass"].SetText("");
  h.form.state().LogFileName = h.dir.path() + "session.log";
  h.launcher.Add(AsksPasswordThenEnds());
  h.desktop.prompt_answers.push_back({true, "Typed-Secret-9"});
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd());
  ASSERT_EQ(h.desktop.prompts.size(), 1u);
  EXPECT_EQ(h.desktop.prompts[0].mask, "*");
  EXPECT_EQ(h.desktop.prompts[0].caption, "Quillmarsh - Password Needed");
  EXPECT_EQ(h.desktop.prompts[0].prompt, "Enter password for usr@srv");
  EXPECT_EQ(h.launcher.Last()->Answers(), std::vector<std::string>{"Typed-Secret-9\n"});
  for (const auto& arg : h.launcher.Argv(0))
    EXPECT_EQ(arg.find("Typed-Secret-9"), std::string::npos);
  for (const auto& line : h.Lines()) EXPECT_EQ(line.find("Typed-Secret-9"), std::string::npos);
  std::string log = h.dir.Read("session.log");
  EXPECT_NE(log.find("Sending password"), std::string::npos);
  EXPECT_EQ(log.find("Typed-Secret-9"), std::string::npos);
  EXPECT_EQ(h.dir.Read("quillmarsh.ini").find("Typed-Secret-9"), std::string::npos);
}

TEST(Prepare, AnAbandonedPasswordPromptEndsTheSessionWithoutSavingOrLaunching) {
  for (bool ok_with_nothing : {false, true}) {
    SCOPED_TRACE(ok_with_nothing);
    Harness h;
    h["DecPass"].SetText("");
    if (ok_with_nothing) h.desktop.prompt_answers.push_back({true, ""});
    h.Connect();
    ASSERT_TRUE(h.WaitSessionEnd());
    EXPECT_EQ(h.launcher.Launches(), 0);
    EXPECT_TRUE(h.form.session().StopRequested);
    EXPECT_EQ(h.Texts(), std::vector<std::string>{"Done"});
    EXPECT_TRUE(h.dir.Read("quillmarsh.ini").empty());  // nothing saved
    EXPECT_EQ(h.form.session().Outcome, connection::SessionOutcome::Failure);
  }
}

TEST(Prepare, AnEmptyPassPhraseAsksWhetherToAllowIt) {
  struct Case {
    platform::MsgResult answer;
    bool launched;
  };
  for (const Case& c :
       {Case{platform::MsgResult::No, false}, Case{platform::MsgResult::Yes, true}}) {
    Harness h;
    h["DecPass"].SetText("");
    h["UseKeyfile"].SetChecked(true);
    h.desktop.box_answers.push_back(c.answer);
    h.launcher.Add(AsksPasswordThenEnds());
    h.Connect();
    ASSERT_TRUE(h.WaitSessionEnd());
    ASSERT_EQ(h.desktop.prompts.size(), 1u);
    EXPECT_EQ(h.desktop.prompts[0].caption, "Quillmarsh - Passphrase Needed");
    EXPECT_EQ(h.desktop.prompts[0].prompt, "Enter passphrase for usr@srv");
    ASSERT_EQ(h.desktop.boxes.size(), 1u);
    EXPECT_EQ(h.desktop.boxes[0].text, "Allow Blank Passphrase?");
    EXPECT_EQ(h.desktop.boxes[0].buttons, platform::MsgButtons::YesNo);
    EXPECT_EQ(h.launcher.Launches(), c.launched ? 1 : 0);
    EXPECT_EQ(h.form.state().UseBlankPhrase, c.launched);
    if (c.launched) {
      int launching = -1;
      for (size_t i = 0; i < h.Texts().size(); ++i)
        if (h.Texts()[i].rfind("Launching: ", 0) == 0) launching = static_cast<int>(i);
      EXPECT_EQ(h.IndexOf("Using blank pass phrase"), launching + 1);
      EXPECT_NE(h.dir.Read("quillmarsh.ini").find("UseBlankPhrase=1"), std::string::npos);
    } else {
      EXPECT_EQ(h.Texts(), (std::vector<std::string>{"Manually terminated", "Done"}));
    }
  }
}

TEST(Prepare, AnAcceptedBlankPassPhraseIsNotAskedForAgain) {
  Harness h;
  h["DecPass"].SetText("");
  h["UseKeyfile"].SetChecked(true);
  h.form.state().UseBlankPhrase = true;
  h.launcher.Add(AsksPasswordThenEnds());
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd());
  EXPECT_TRUE(h.desktop.prompts.empty());
  EXPECT_EQ(h.IndexOf("Using blank pass phrase"), 1);
}

// What the client receives: the executable, the server and each option's value are one
// argument each, whatever blanks and quotes they hold; only the optional arguments are split.
TEST(Prepare, EachValueReachesTheClientAsOneArgument) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    std::function<void(Harness&)> change;
    std::string logged;  // after "Launching: "
    V argv;              // without the executable, which is checked separately
  };
  const V base = {"srv", "-N", "-ssh", "-2", "-P", "22", "-l"};
  auto with = [&base](V tail) {
    V v = base;
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  const Case cases[] = {
      {"a double quote in the user name",
       [](Harness& h) {
         h["Username"].SetText("al\"ice");
         h["BeVerbose"].SetChecked(true);
       },
       "plink srv -N -ssh -2 -P 22 -l \"al\"ice\" -v", with({"al\"ice", "-v"})},
      {"a double quote in a tunnel line",
       [](Harness& h) {
         h["LocalTunnels"].SetLines({"2222:localhost:\"22"});
         h["BeVerbose"].SetChecked(true);
       },
       "plink srv -N -ssh -2 -P 22 -l \"usr\" -L 2222:localhost:\"22 -v",
       with({"usr", "-L", "2222:localhost:\"22", "-v"})},
      {"a tunnel line with options in it",
       [](Harness& h) { h["RemoteTunnels"].SetLines({"8080:localhost:80 -P 2222"}); },
       "plink srv -N -ssh -2 -P 22 -l \"usr\" -R 8080:localhost:80 -P 2222 ",
       with({"usr", "-R", "8080:localhost:80 -P 2222"})},
      {"a tunnel line of blanks only is skipped",
       [](Harness& h) {
         h["LocalTunnels"].SetLines({" \t ", "8081:b:81"});
         h["RemoteTunnels"].SetLines({"  "});
       },
       "plink srv -N -ssh -2 -P 22 -l \"usr\" -L 8081:b:81 ", with({"usr", "-L", "8081:b:81"})},
      {"an empty port", [](Harness& h) { h["SSHPort"].SetText(""); },
       "plink srv -N -ssh -2 -P  -l \"usr\" ", V{"srv", "-N", "-ssh", "-2", "-P", "", "-l", "usr"}},
      {"an empty server", [](Harness& h) { h["SSHServer"].SetText(""); },
       "plink  -N -ssh -2 -P 22 -l \"usr\" ", V{"", "-N", "-ssh", "-2", "-P", "22", "-l", "usr"}},
      {"blanks in the server, the port and the SOCKS port",
       [](Harness& h) {
         h["SSHServer"].SetText("my saved session");
         h["SSHPort"].SetText("22 -v");
         h["EnableSocks"].SetChecked(true);
         h["SocksPort"].SetText("7070 -N");
       },
       "plink my saved session -N -ssh -2 -P 22 -v -l \"usr\" -D 7070 -N ",
       V{"my saved session", "-N", "-ssh", "-2", "-P", "22 -v", "-l", "usr", "-D", "7070 -N"}},
      {"a key file with a blank and a quote",
       [](Harness& h) {
         h["UseKeyfile"].SetChecked(true);
         h.form.state().FullPathKeyfile = "/my keys/k\"1.ppk";
       },
       "plink srv -N -ssh -2 -P 22 -l \"usr\" -i \"/my keys/k\"1.ppk\" ",
       with({"usr", "-i", "/my keys/k\"1.ppk"})},
      {"the optional arguments are still split, quotes grouping",
       [](Harness& h) { h["plinkargs"].SetText("-N  -hostkey \"aa bb\""); },
       "plink srv -N  -hostkey \"aa bb\" -P 22 -l \"usr\" ",
       V{"srv", "-N", "-hostkey", "aa bb", "-P", "22", "-l", "usr"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.IgnoreHeldPorts();
    c.change(h);
    h.launcher.Add(AsksPasswordThenEnds());
    h.Connect();
    ASSERT_TRUE(h.WaitSessionEnd());
    ASSERT_EQ(h.launcher.Launches(), 1);
    // plink's event log is always asked for: the launch ends in -v, Verbose or not.
    const bool verbose = h["BeVerbose"].Checked();
    EXPECT_EQ(h.Texts().at(0), "Launching: " + c.logged + (verbose ? "" : "-v"));
    V argv = h.launcher.Argv(0);
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(argv[0], "plink");
    V want = c.argv;
    if (!verbose) want.push_back("-v");
    EXPECT_EQ(V(argv.begin() + 1, argv.end()), want);
  }
}

TEST(Prepare, AnExecutableInADirectoryWithABlankIsOneArgument) {
  Harness h;
  const std::string exe = h.dir.path() + "my tools/plink";
  h.form.state().Executable = exe;
  h.launcher.Add(AsksPasswordThenEnds());
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd());
  EXPECT_EQ(h.Texts().at(0), "Launching: my tools/plink srv -N -ssh -2 -P 22 -l \"usr\" -v");
  EXPECT_EQ(h.launcher.Argv(0), (std::vector<std::string>{exe, "srv", "-N", "-ssh", "-2", "-P",
                                                          "22", "-l", "usr", "-v"}));
}

// No argument can carry a NUL character: launching would cut the value there, so the
// session is not started and the log says which value holds it.
TEST(Prepare, ANulCharacterInAValueRefusesTheSession) {
  struct Case {
    const char* what;
    std::function<void(Harness&)> change;
    const char* named;
  };
  const Case cases[] = {
      {"user name", [](Harness& h) { h["Username"].SetText(std::string("us\0er", 5)); },
       "Username"},
      {"server", [](Harness& h) { h["SSHServer"].SetText(std::string("srv\0x", 5)); }, "Host"},
      {"tunnel line",
       [](Harness& h) { h["LocalTunnels"].SetLines({std::string("80:a:80\0 -v", 11)}); },
       "LocalTunnels"},
      {"optional arguments", [](Harness& h) { h["plinkargs"].SetText(std::string("-N\0-v", 5)); },
       "ExecArguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    c.change(h);
    h.Connect();
    ASSERT_TRUE(h.WaitSessionEnd());
    EXPECT_EQ(h.launcher.Launches(), 0);
    EXPECT_FALSE(h.LoggedContaining("Launching"));
    EXPECT_TRUE(h.LoggedContaining("NUL character"));
    EXPECT_TRUE(h.LoggedContaining(c.named));
    EXPECT_TRUE(h.Logged("Done"));
    EXPECT_TRUE(h["SSHServer"].Enabled());  // the settings are unlocked again
  }
}

// A password on the client's command line can be read by every local user (ps, /proc).
TEST(Prepare, APasswordOptionInTheOptionalArgumentsRefusesTheSession) {
  for (const char* args : {"-N -pw Sec-Ret-9", "-N -ssh -pwfile /home/u/Sec-Ret-9", "\"-pw\" x"}) {
    SCOPED_TRACE(args);
    Harness h;
    h["plinkargs"].SetText(args);
    h["DecPass"].SetText("");
    h.Connect();
    ASSERT_TRUE(h.WaitSessionEnd());
    EXPECT_EQ(h.launcher.Launches(), 0);
    EXPECT_TRUE(h.desktop.prompts.empty());  // refused before the password is asked for
    EXPECT_TRUE(h.LoggedContaining("\"Password\" field"));
    EXPECT_TRUE(h.LoggedContaining(
        std::string(args).find("pwfile") != std::string::npos ? "hold -pwfile" : "hold -pw,"));
    EXPECT_FALSE(h.LoggedContaining("Sec-Ret-9"));
    EXPECT_FALSE(h.LoggedContaining("Launching"));
    EXPECT_TRUE(h.Logged("Done"));
    EXPECT_TRUE(h["SSHServer"].Enabled());
  }
  // Neither an argument that merely holds the letters nor a quoted value is refused.
  for (const char* args : {"-N -pwx", "-N -l -pwd"}) {
    SCOPED_TRACE(args);
    Harness h;
    h["plinkargs"].SetText(args);
    h.launcher.Add(FakeScript{});
    h.Connect();
    ASSERT_TRUE(h.RunUntil([&] { return h.launcher.Launches() == 1; }));
  }
}

TEST(CommandLine, APasswordOptionBuildsNoCommandLine) {
  CommandLineInputs in = Example();
  in.arguments = "-N -pwfile f";
  std::string error;
  std::vector<std::string> argv;
  EXPECT_FALSE(BuildCommandLine(in, &error, &argv));
  EXPECT_TRUE(argv.empty());
  EXPECT_NE(error.find("-pwfile"), std::string::npos);
}

// A real client in a directory whose name holds a blank, which writes down each argument
// it was given, one a line.
TEST(Prepare, ARealClientReceivesEachValueIntact) {
  Harness h;
  h.IgnoreHeldPorts();
  platform::PosixLauncher real;
  h.launcher.real = &real;
  std::filesystem::create_directories(h.dir.path() + "my tools");
  const std::string exe = h.dir.Write("my tools/plink",
                                      "#!/bin/sh\nfor a in \"$@\"; do\n"
                                      "  printf '%s\\n' \"$a\"\ndone > \"" +
                                          h.dir.path() + "args.txt\"\n");
  chmod(exe.c_str(), 0755);
  h.form.state().Executable = exe;
  h["Username"].SetText("al\"ice");
  h["LocalTunnels"].SetLines({"2222:localhost:\"22", "   ", "8080:localhost:80 -P 2222"});
  h["BeVerbose"].SetChecked(true);
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd());
  EXPECT_EQ(h.launcher.Launches(), 1);
  EXPECT_EQ(h.form.session().Outcome, connection::SessionOutcome::CleanExit);
  EXPECT_EQ(h.dir.Read("args.txt"),
            "srv\n-N\n-ssh\n-2\n-P\n22\n-l\nal\"ice\n-L\n2222:localhost:\"22\n-L\n"
            "8080:localhost:80 -P 2222\n-v\n");
}

TEST(Prepare, ABrokenPingPortEndsTheSessionWithAReason) {
  Harness h;
  h["EnableLoopPing"].SetChecked(true);
  h["PingPort"].SetText("65535");
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd());
  EXPECT_EQ(h.launcher.Launches(), 0);
  EXPECT_TRUE(h.LoggedContaining("PINGPort"));
  EXPECT_TRUE(h.Logged("Done"));
  EXPECT_FALSE(h.form.connection().WorkerExists());
  EXPECT_TRUE(h["SSHServer"].Enabled());  // the settings are unlocked again
}

TEST(CommandLine, AgentPinnedHostKeysAndAJumpHost) {
  CommandLineInputs in;
  in.app_dir = "/q/";
  in.profile_prefix = "web-";
  in.default_executable = "/usr/bin/plink";
  in.server = "srv";
  in.port = "22";
  in.user = "usr";
  in.use_agent = true;
  in.use_keyfile = true;
  in.host_keys = "SHA256:aaa+/= SHA256:bbb";
  in.proxy_jump = "jo@bastion.example:2022";
  in.jump_host_keys = "SHA256:ccc";
  std::vector<std::string> argv;
  std::string error;
  auto line = BuildCommandLine(in, &error, &argv);
  ASSERT_TRUE(line) << error;
  const std::string proxy =
      "'/usr/bin/plink' -batch -agent -i '/q/web-keyfile.ppk' -hostkey SHA256:ccc -P 2022 "
      "-l 'jo' -nc %host:%port bastion.example";
  EXPECT_EQ(*line,
            "/usr/bin/plink srv  -P 22 -l \"usr\" -i \"/q/web-keyfile.ppk\" -agent "
            "-hostkey SHA256:aaa+/= -hostkey SHA256:bbb -proxycmd \"" +
                proxy + "\" -v");
  EXPECT_EQ(argv, (std::vector<std::string>{"/usr/bin/plink", "srv", "-P", "22", "-l", "usr", "-i",
                                            "/q/web-keyfile.ppk", "-agent", "-hostkey",
                                            "SHA256:aaa+/=", "-hostkey", "SHA256:bbb", "-proxycmd",
                                            proxy, "-v"}));
}

TEST(CommandLine, AJumpHostThatTheShellCouldMisreadBuildsNoCommandLine) {
  struct Case {
    const char* jump;
    const char* jump_keys;
    const char* key_file;
  };
  const Case cases[] = {
      {"bastion;rm -rf ~", "", ""},      {"o'brien@bastion", "", ""},
      {"bastion:22;x", "", ""},          {"-oProxyCommand=x", "", ""},
      {"bastion", "SHA256:a;b", ""},     {"bastion", "", "/keys/100%.ppk"},
      {"bastion", "", "/keys/a\\b.ppk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jump);
    CommandLineInputs in;
    in.default_executable = "plink";
    in.server = "srv";
    in.proxy_jump = c.jump;
    in.jump_host_keys = c.jump_keys;
    in.use_keyfile = *c.key_file != 0;
    in.full_path_keyfile = c.key_file;
    std::string error;
    EXPECT_FALSE(BuildCommandLine(in, &error));
    EXPECT_FALSE(error.empty());
  }
  // What single quotes keep literal passes, quoted.
  CommandLineInputs in;
  in.default_executable = "plink";
  in.server = "srv";
  in.proxy_jump = "$(id)@bastion";
  std::vector<std::string> argv;
  ASSERT_TRUE(BuildCommandLine(in, nullptr, &argv));
  ASSERT_GE(argv.size(), 2u);
  EXPECT_EQ(argv[argv.size() - 2], "'plink' -batch -P 22 -l '$(id)' -nc %host:%port bastion");
}

TEST(Prepare, WithTheAgentAnEmptyPasswordFieldAsksNothing) {
  for (bool keyfile : {false, true}) {
    SCOPED_TRACE(keyfile);
    Harness h;
    h["DecPass"].SetText("");
    h["UseAgent"].SetChecked(true);
    h["UseKeyfile"].SetChecked(keyfile);
    FakeScript s;
    s.exit_at_poll = 2;
    h.launcher.Add(s);
    h.Connect();
    ASSERT_TRUE(h.WaitSessionEnd());
    EXPECT_TRUE(h.desktop.prompts.empty());
    EXPECT_TRUE(h.desktop.boxes.empty());
    EXPECT_EQ(h.launcher.Launches(), 1);
    const auto argv = h.launcher.Argv(0);
    EXPECT_NE(std::find(argv.begin(), argv.end(), "-agent"), argv.end());
    EXPECT_NE(h.dir.Read("quillmarsh.ini").find("UseAgent=1"), std::string::npos);
  }
}

TEST(Prepare, AnOpenSshKeyFileIsExplainedAndNotLaunched) {
  struct Case {
    const char* first_line;
    const char* format;
  };
  const Case cases[] = {
      {"-----BEGIN OPENSSH PRIVATE KEY-----", "OpenSSH"},
      {"-----BEGIN RSA PRIVATE KEY-----", "PEM"},
      {"-----BEGIN EC PRIVATE KEY-----", "PEM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    Harness h;
    h["UseKeyfile"].SetChecked(true);
    h["DecPass"].SetText("");
    h["ReconnectOnFailure"].SetChecked(true);
    h["RetryForever"].SetChecked(true);
    h.dir.Write("keyfile.ppk", std::string(c.first_line) + "\nb3BlbnNzaC1rZXk=\n");
    h.Connect();
    ASSERT_TRUE(h.WaitSessionEnd());
    EXPECT_EQ(h.launcher.Launches(), 0);
    EXPECT_TRUE(h.desktop.prompts.empty());  // no pass phrase for a key that cannot be used
    EXPECT_TRUE(
        h.LoggedContaining(std::string("The key file keyfile.ppk is a private key in ") + c.format))
        << ::testing::PrintToString(h.Texts());
    EXPECT_TRUE(h.LoggedContaining("quillmarsh-import"));
    EXPECT_EQ(h.form.session().Outcome, connection::SessionOutcome::NeedsUser);
  }
  // A PuTTY key file is left to plink.
  Harness h;
  h["UseKeyfile"].SetChecked(true);
  h.dir.Write("keyfile.ppk", "PuTTY-User-Key-File-3: ssh-ed25519\n");
  h.launcher.Add(AsksPasswordThenEnds("Passphrase for key \"k\": "));
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd());
  EXPECT_EQ(h.launcher.Launches(), 1);
}

}  // namespace
}  // namespace qm::test
