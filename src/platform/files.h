// File helpers. Settings and tunnel lists are replaced through a temporary file in the same
// directory and a rename, so a crash or a full disk never leaves a half-written file.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace qm::platform {

// The directory of the running executable, with its trailing "/".
std::string ExecutableDir();

// Where Quillmarsh keeps its files (AppDir). A portable copy keeps them beside itself; an
// installed one cannot, so its files go to the user's configuration directory.
enum class AppDirSource { Override, ExecutableDir, ConfigDir };
struct AppDirInputs {
  std::optional<std::string> home_override;  // QUILLMARSH_HOME, when set
  std::string exe_dir;                       // with its trailing "/"
  bool exe_dir_writable = false;
  // A program that was installed keeps its files out of the system's directories, even when
  // it runs as root and could write there.
  bool exe_dir_installed = false;
  std::string xdg_config_home;  // XDG_CONFIG_HOME, empty when unset
  std::string home;             // the user's home directory
};
struct AppDirChoice {
  std::string dir;  // with its trailing "/"
  AppDirSource source;
};
// The decision alone, without looking at the file system.
AppDirChoice ChooseAppDir(const AppDirInputs& in);
// The AppDir of this process, decided but not created: QUILLMARSH_HOME when set and not empty,
// else the executable's directory when this user may write there and it is not an installed
// program's, else $XDG_CONFIG_HOME/quillmarsh/ (~/.config/quillmarsh/). Empty without a home.
std::string ChosenAppDir();
// Why a directory could not be made: the path that failed and mkdir's errno (ENOTDIR when
// something that is no directory is in the way). The callers say it in their own words.
struct DirProblem {
  std::string path;
  int error = 0;
};
// Why there is no AppDir: `dir` could not be made, or (`dir` empty) there is no home.
struct AppDirProblem {
  std::string dir;
  DirProblem why;
};
// ChosenAppDir, created when missing, readable by its owner only, parents included. Empty
// when it cannot be, with the reason in `problem`.
std::optional<std::string> ResolveAppDir(AppDirProblem& problem);
// Creates `dir` and any missing parents, each with exactly `mode`; existing ones stay as they
// are. True when `dir` is a directory afterwards.
bool MakeDirs(const std::string& dir, unsigned mode, DirProblem* problem);
bool IsDirectory(const std::string& path);
// Whether this user may create files in `dir` (access(), so root may write almost anywhere).
bool IsWritableDir(const std::string& dir);
// The install's read-only data directories for `exe_dir` (shipped readme and language files),
// each with its trailing "/": the share/quillmarsh/ beside the bin/ the program runs from,
// then the one this build was configured to install to. Only those that exist.
std::vector<std::string> ShippedDataDirs(const std::string& exe_dir);
// `dir` + `name` of the first directory that holds a file `name`: AppDir first, so that a user's
// copy wins over the shipped one; AppDir + `name` when none does.
std::string FindShippedFile(const std::string& app_dir, const std::vector<std::string>& data_dirs,
                            const std::string& name);
// The names of the files ending in `suffix` in AppDir and then in each data directory, each
// name once: AppDir's come first in directory order, then the ones only shipped.
std::vector<std::string> ListShippedFiles(const std::string& app_dir,
                                          const std::vector<std::string>& data_dirs,
                                          const std::string& suffix);
std::optional<std::string> ReadFile(const std::string& path);
// Writes `content` to `path` atomically. `mode` is what the file may grant at most: a new
// file gets it, an existing one keeps its permissions less whatever `mode` leaves out, so a
// settings file written with 0600 is owner-only afterwards whatever it was before. Returns
// false and leaves the old file untouched on failure, also for an existing file without any
// write permission bit, whoever runs the program. Without `sync` the data may still sit in
// the page cache; SyncFile makes it durable later.
bool WriteFileAtomic(const std::string& path, const std::string& content, unsigned mode = 0644,
                     bool sync = true);
// Flushes a file and its directory entry to the disk.
bool SyncFile(const std::string& path);
// Appends to a file, creating it owner-only when missing; one open/write/flush/close per
// call. A symbolic link at `path` is refused, not followed: in a directory others may write
// to, it would send the lines to a file of their choosing. A regular file of ours that others
// may read is made owner-only.
bool AppendFile(const std::string& path, const std::string& content);
// Opens `path` (created owner-only when missing) without following a symbolic link, and
// narrows a regular file of ours to `mode` when it grants more. -1 with errno on failure.
// The descriptor is close-on-exec.
int OpenPrivate(const std::string& path, int flags, unsigned mode = 0600);
// Why users other than this one (and root) could change `path`, a directory or a file: another
// user owns it, or it is writable by everyone or by its group (a sticky bit does not make a
// directory safe here). A group of this user's own (the user private group, of which nobody
// else is a member) does not count as others. `name` is the owner's or the group's name (its
// number when it has none).
struct OpenToOthers {
  enum class Who { Nobody, Owner, Everyone, Group } who = Who::Nobody;
  std::string name;
  explicit operator bool() const { return who != Who::Nobody; }
};
OpenToOthers WhoElseMayChange(const std::string& path);
bool FileExists(const std::string& path);
// Regular files in `dir` whose names end with `suffix` (e.g. ".ini"), in directory order.
std::vector<std::string> ListFiles(const std::string& dir, const std::string& suffix);
// Full path of an executable found on PATH, or empty.
std::string FindOnPath(const std::string& name);

}  // namespace qm::platform
