// The program directory's problems in the user's words: the platform layer finds them, the
// message table says them.
#pragma once
#include <optional>
#include <string>

#include "platform/files.h"
#include "settings/message_table.h"

namespace qm::settings {

// platform::ResolveAppDir with the reason in m's words.
std::optional<std::string> ResolveAppDir(const MessageTable& m, std::string* error);
// Why users other than this one could change `path` ("writable by everyone"); empty when
// nobody else can.
std::string OpenToOthers(const std::string& path, const MessageTable& m);
// The warning the programs give at start-up when others can change the program directory;
// empty when they cannot.
std::string AppDirWarning(const std::string& app_dir, const MessageTable& m);

}  // namespace qm::settings
