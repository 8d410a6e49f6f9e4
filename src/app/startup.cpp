#include "app/startup.h"

#include "platform/files.h"
#include "platform/text.h"
#include "settings/language.h"

namespace qm::app {

std::optional<std::string> ProfileArgument(const std::vector<std::string>& args) {
  if (args.size() != 1) return std::nullopt;
  return platform::AsciiLower(args[0]);
}

std::optional<std::string> CommandLineProblem(const std::vector<std::string>& args,
                                              const settings::MessageTable& m) {
  if (args.size() > 1) return m.Format(211, {std::to_string(args.size())});
  if (args.size() == 1 && !args[0].empty() && args[0][0] == '-') return m.Format(212, {args[0]});
  return std::nullopt;
}

std::optional<std::string> CommandLineProblem(const std::vector<std::string>& args) {
  settings::MessageTable built_in;
  built_in.SetBuiltIn();
  return CommandLineProblem(args, built_in);
}

settings::MessageTable ChosenMessages() {
  settings::MessageTable m;
  m.SetBuiltIn();
  if (const std::string dir = platform::ChosenAppDir(); !dir.empty())
    settings::ApplyChosenMessages(dir, platform::ShippedDataDirs(platform::ExecutableDir()), m);
  return m;
}

std::string TerminalText(const std::string& text) {
  return platform::ReplaceAll(text, "\r\n", "\n");
}

std::string ProfileCaption(const settings::MessageTable& m, const std::string& name) {
  return "Quillmarsh - " + m[38] + ": " + name;
}

}  // namespace qm::app
