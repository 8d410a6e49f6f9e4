#include "app/startup.h"

#include "platform/text.h"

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

std::string ProfileCaption(const settings::MessageTable& m, const std::string& name) {
  return "Quillmarsh - " + m[38] + ": " + name;
}

}  // namespace qm::app
