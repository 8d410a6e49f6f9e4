// The command line: the splitter of the optional arguments, the tunnel lists as the files
// hold them, and the client's arguments built from all the settings. Arguments quoted one by
// one split back into themselves; the client gets the executable, the server, the split
// optional arguments and then every option with its value as one argument each, in their
// order; a value holding a NUL or a ping port that is none refuses the whole line.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "connection/command_line.h"
#include "fuzz_check.h"
#include "platform/process.h"
#include "platform/text.h"

using qm::fuzz::Show;
using qm::platform::SplitCommandLine;
using Args = std::vector<std::string>;

namespace {

std::string ShowArgs(const Args& args) {
  std::string out;
  for (const auto& a : args) out += Show(a) + " ";
  return out;
}

// Each argument in double quotes, a quote inside doubled.
std::string Quoted(const Args& args) {
  std::string out;
  for (const auto& a : args) {
    out += out.empty() ? "\"" : " \"";
    for (char c : a) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    out += '"';
  }
  return out;
}

void CheckSplitter(const std::string& line, const Args& some_args) {
  const Args split = SplitCommandLine(line);
  for (const auto& a : split)
    QM_FUZZ_CHECK(
        a.find_first_of(" \t") == std::string::npos || line.find('"') != std::string::npos,
        Show(line));
  QM_FUZZ_CHECK(SplitCommandLine(Quoted(split)) == split, Show(line) + " -> " + ShowArgs(split));
  QM_FUZZ_CHECK(SplitCommandLine(Quoted(some_args)) == some_args,
                ShowArgs(some_args) + " quoted " + Show(Quoted(some_args)));
}

// The tunnel lines as the settings store them (one line each, LF after each) read back.
void CheckListFile(const Args& lines) {
  std::string file;
  for (const auto& l : lines) file += l + "\n";
  QM_FUZZ_CHECK(qm::platform::SplitLines(file) == lines, ShowArgs(lines));
}

bool HasNul(const std::string& s) {
  return s.find('\0') != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  auto text = [&fdp] { return fdp.ConsumeRandomLengthString(40); };
  qm::connection::CommandLineInputs in;
  in.app_dir = "/opt/qm/";
  in.profile_prefix = fdp.ConsumeBool() ? "" : "work-";
  in.executable = fdp.ConsumeBool() ? "" : text();
  in.default_executable = "/opt/qm/plink";
  in.server = text();
  in.port = text();
  in.user = text();
  in.arguments = text();
  in.compression = fdp.ConsumeBool();
  in.socks = fdp.ConsumeBool();
  in.socks_port = text();
  in.use_keyfile = fdp.ConsumeBool();
  in.full_path_keyfile = fdp.ConsumeBool() ? "" : text();
  in.echo_ping = fdp.ConsumeBool();
  in.loop_ping = fdp.ConsumeBool();
  in.ping_port = fdp.ConsumeBool() ? std::to_string(fdp.ConsumeIntegralInRange(0, 70000)) : text();
  in.echo_port = text();
  in.verbose = fdp.ConsumeBool();
  Args extra;
  for (int i = fdp.ConsumeIntegralInRange(0, 4); i > 0; --i) extra.push_back(text());
  in.local_tunnels = qm::platform::SplitLines(fdp.ConsumeRandomLengthString(200));
  in.remote_tunnels = qm::platform::SplitLines(fdp.ConsumeRemainingBytesAsString());

  CheckSplitter(in.arguments, extra);
  CheckListFile(in.local_tunnels);
  CheckListFile(in.remote_tunnels);

  // The arguments the client should get.
  const std::string exe = in.executable.empty() ? in.default_executable : in.executable;
  Args want{exe, in.server};
  for (const auto& a : SplitCommandLine(in.arguments)) want.push_back(a);
  auto opt = [&want](const char* name, const std::string& value) {
    want.push_back(name);
    want.push_back(value);
  };
  opt("-P", in.port);
  opt("-l", in.user);
  if (in.compression) want.push_back("-C");
  if (in.socks) opt("-D", in.socks_port);
  if (in.use_keyfile)
    opt("-i", in.full_path_keyfile.empty() ? in.app_dir + in.profile_prefix + "keyfile.ppk"
                                           : in.full_path_keyfile);
  auto forwards = [&](const Args& lines, const char* name) {
    for (const auto& l : lines) {
      if (l.empty() || l[0] == '#') continue;
      const std::string spec = qm::platform::TrimControl(l);
      if (!spec.empty()) opt(name, spec);
    }
  };
  forwards(in.local_tunnels, "-L");
  if (in.echo_ping) opt("-L", "127.0.0.1:" + in.ping_port + ":127.0.0.1:" + in.echo_port);
  if (in.loop_ping) opt("-L", "127.0.0.1:" + in.ping_port + ":127.0.0.1:" + in.ping_port);
  forwards(in.remote_tunnels, "-R");
  auto ping = qm::platform::ParseDecimal(in.ping_port);
  if (in.loop_ping && ping)
    opt("-R", "127.0.0.1:" + in.ping_port + ":127.0.0.1:" + std::to_string(*ping + 1));
  // plink's event log is always asked for, Verbose or not.
  want.push_back("-v");

  bool nul = false;
  for (const auto& a : want) nul = nul || HasNul(a);
  const bool port_ok = !(in.echo_ping || in.loop_ping) ||
                       (ping && *ping >= 1 && *ping <= (in.loop_ping ? 65534 : 65535));

  // A password among the optional arguments would be on every user's process list.
  bool password_option = false;
  for (const auto& a : SplitCommandLine(in.arguments))
    password_option = password_option || a == "-pw" || a == "-pwfile";

  std::string error;
  Args argv;
  auto line = qm::connection::BuildCommandLine(in, &error, &argv);
  QM_FUZZ_CHECK(line.has_value() == (!nul && port_ok && !password_option),
                ShowArgs(want) + " error " + Show(error));
  if (!line) {
    QM_FUZZ_CHECK(!error.empty(), ShowArgs(want));
    // Refused for the password option alone: the refusal says so.
    if (!nul && port_ok) QM_FUZZ_CHECK(error.find("-pw") != std::string::npos, Show(error));
    return 0;
  }
  QM_FUZZ_CHECK(argv == want, "got " + ShowArgs(argv) + "\nwant " + ShowArgs(want));
  const std::string head = exe + " " + in.server + " " + in.arguments + " ";
  QM_FUZZ_CHECK(line->rfind(head, 0) == 0, Show(*line));
  // "-v" is the very last part.
  const bool ends_v = line->size() >= 2 && line->compare(line->size() - 2, 2, "-v") == 0;
  QM_FUZZ_CHECK(ends_v, Show(*line));
  (void)qm::connection::LoggedCommandLine(*line, in.app_dir);
  return 0;
}
