// File helpers. Settings and tunnel lists are replaced through a temporary file in the same
// directory and a rename, so a crash or a full disk never leaves a half-written file.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace qm::platform {

// The directory of the running executable, with its trailing "/".
std::string ExecutableDir();
std::optional<std::string> ReadFile(const std::string& path);
// Writes `content` to `path` atomically; `mode` applies to a newly created file (an existing
// file keeps its permissions). Returns false and leaves the old file untouched on failure,
// also for an existing file without any write permission bit, whoever runs the program.
// Without `sync` the data may still sit in the page cache; SyncFile makes it durable later.
bool WriteFileAtomic(const std::string& path, const std::string& content, unsigned mode = 0644,
                     bool sync = true);
// Flushes a file and its directory entry to the disk.
bool SyncFile(const std::string& path);
// Appends to a file, creating it when missing; one open/write/flush/close per call.
bool AppendFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);
// Regular files in `dir` whose names end with `suffix` (e.g. ".ini"), in directory order.
std::vector<std::string> ListFiles(const std::string& dir, const std::string& suffix);
// Full path of an executable found on PATH, or empty.
std::string FindOnPath(const std::string& name);

}  // namespace qm::platform
