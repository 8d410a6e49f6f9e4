#include "app/startup.h"

#include "platform/text.h"

namespace qm::app {

std::optional<std::string> ProfileArgument(const std::vector<std::string>& args) {
  if (args.size() != 1) return std::nullopt;
  return platform::AsciiLower(args[0]);
}

std::string ProfileCaption(const settings::MessageTable& m, const std::string& name) {
  return "Quillmarsh - " + m[38] + ": " + name;
}

}  // namespace qm::app
