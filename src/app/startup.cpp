#include "app/startup.h"

#include "platform/text.h"

namespace qm::app {

std::optional<std::string> ProfileArgument(const std::vector<std::string>& args) {
  if (args.size() != 1) return std::nullopt;
  return platform::AsciiLower(args[0]);
}

std::optional<std::string> CommandLineProblem(const std::vector<std::string>& args) {
  if (args.size() > 1) return "one profile name at most, not " + std::to_string(args.size());
  if (args.size() == 1 && !args[0].empty() && args[0][0] == '-')
    return "unknown option \"" + args[0] + "\" (profile names do not start with \"-\")";
  return std::nullopt;
}

std::string ProfileCaption(const settings::MessageTable& m, const std::string& name) {
  return "Quillmarsh - " + m[38] + ": " + name;
}

}  // namespace qm::app
