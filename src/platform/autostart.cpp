/*
 * Creates or removes the desktop entry that starts a program at login. KeepAutostartEntry drives
 * the work: AutostartFileName picks the file for the profile, AutostartFileText builds its
 * content, and DesktopExecArgument quotes the parts of the command. AutostartDir and
 * ExecutablePath work out a directory and a program path that a caller can pass in.
 */
#include "platform/autostart.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/files.h"

namespace qm::platform {

std::string DesktopExecArgument(const std::string& arg) {
  static const std::string kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  // An empty argument takes the quoted branch too, or it would vanish from the command.
  if (!arg.empty() && arg.find_first_of(kReserved) == std::string::npos) {
    quoted = arg;
  } else {
    quoted = "\"";
    for (char ch : arg) {
      if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') quoted += '\\';
      quoted += ch;
    }
    quoted += '"';
  }
  // The value is a string of the desktop entry as well: its escapes come on top.
  std::string out;
  // The quoting above serves the command line, this pass the file's string value: `a$b` becomes
  // `"a\$b"`, then `"a\\$b"`. A lone % would start a field code, so `50%` becomes `50%%`.
  for (char ch : quoted) {
    if (ch == '\\')
      out += "\\\\";
    else if (ch == '%')
      out += "%%";
    else
      out += ch;
  }
  return out;
}

std::string AutostartFileName(const std::string& profile) {
  return profile.empty() ? "quillmarsh.desktop" : "quillmarsh-" + profile + ".desktop";
}

std::string AutostartFileText(const AutostartEntry& e) {
  std::string exec;
  // The whole assignment is one argument of env, so a space in the directory does not split it.
  if (e.home_dir) exec = "env " + DesktopExecArgument("QUILLMARSH_HOME=" + *e.home_dir) + " ";
  exec += DesktopExecArgument(e.program);
  if (!e.profile.empty()) exec += " " + DesktopExecArgument(e.profile);
  std::string name = "Quillmarsh";
  // A line break in a name would end the key; the profile name never holds one in practice.
  if (!e.profile.empty() && e.profile.find_first_of("\r\n") == std::string::npos)
    name += " (" + e.profile + ")";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         name +
         "\n"
         "Comment=Keeps the SSH tunnels of a profile open\n"
         "Exec=" +
         exec +
         "\n"
         "Icon=quillmarsh\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::string AutostartDir() {
  const char* xdg = getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored like an unset one.
  if (xdg && *xdg == '/') return std::string(xdg) + "/autostart";
  const char* home = getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/autostart";
}

std::string ExecutablePath() {
  char buf[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool KeepAutostartEntry(bool on, const std::string& dir, const AutostartEntry& e,
                        std::string* error) {
  const std::string path = dir + "/" + AutostartFileName(e.profile);
  if (!on) {
    // An entry that is already absent counts as removed.
    if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    if (error) *error = path + ": " + strerror(errno);
    return false;
  }
  if (DirProblem problem; !MakeDirs(dir, 0700, &problem)) {
    if (error) *error = problem.path + ": " + strerror(problem.error);
    return false;
  }
  const std::string text = AutostartFileText(e);
  // An entry that already has this text is left unwritten.
  if (auto now = ReadFile(path); now && *now == text) return true;
  if (WriteFileAtomic(path, text, 0644)) return true;
  if (error) *error = path;
  return false;
}

}  // namespace qm::platform
