// Start-up helpers that need no window: the command-line profile rule and the caption it gives.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "settings/message_table.h"

namespace qm::app {

// Exactly one argument names the profile (lower-cased, used otherwise as it is); none or
// several mean the default profile.
std::optional<std::string> ProfileArgument(const std::vector<std::string>& args);
// For the programs without a window, whose only argument is a profile: why `args` is no such
// command line (more than one argument, or an option other than --help and --version), or
// nothing. A name starting with "-" is taken for a mistyped option, not a profile.
std::optional<std::string> CommandLineProblem(const std::vector<std::string>& args);
// The same, in the words of `m`.
std::optional<std::string> CommandLineProblem(const std::vector<std::string>& args,
                                              const settings::MessageTable& m);
// The message table in the language chosen in the program directory, read before that
// directory is created, so that a --help creates nothing; the built-in texts when no language
// was chosen.
settings::MessageTable ChosenMessages();
// A table text for the terminal: its line breaks ("\r\n", a language file's "|") become "\n".
std::string TerminalText(const std::string& text);
// "Quillmarsh - Profile: name"
std::string ProfileCaption(const settings::MessageTable& m, const std::string& name);

}  // namespace qm::app
