#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace qm::platform {

std::string ExecutableDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return "./";
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

// Where the build installs to; the directories as CMake's GNUInstallDirs names them.
#ifndef QM_INSTALL_BINDIR
#define QM_INSTALL_BINDIR "bin"
#endif
#ifndef QM_INSTALL_DATADIR
#define QM_INSTALL_DATADIR "share"
#endif
#ifndef QM_INSTALL_FULL_BINDIR
#define QM_INSTALL_FULL_BINDIR "/usr/local/bin"
#endif
#ifndef QM_INSTALL_FULL_DATADIR
#define QM_INSTALL_FULL_DATADIR "/usr/local/share"
#endif

namespace {

std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The data directory of an install whose programs sit in `exe_dir`: <prefix>/share/quillmarsh/
// for <prefix>/bin/, so that a package installed under another prefix finds its files too.
std::string DataDirBeside(const std::string& exe_dir) {
  const std::string bin = "/" + std::string(QM_INSTALL_BINDIR) + "/";
  if (!EndsWith(exe_dir, bin)) return "";
  return exe_dir.substr(0, exe_dir.size() - bin.size() + 1) + QM_INSTALL_DATADIR + "/quillmarsh/";
}

std::string UserHome() {
  if (const char* home = getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "";
}

}  // namespace

AppDirChoice ChooseAppDir(const AppDirInputs& in) {
  if (in.home_override && !in.home_override->empty())
    return {WithSlash(*in.home_override), AppDirSource::Override};
  if (in.exe_dir_writable && !in.exe_dir_installed)
    return {WithSlash(in.exe_dir), AppDirSource::ExecutableDir};
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG base directory rules say.
  std::string base;
  if (!in.xdg_config_home.empty() && in.xdg_config_home[0] == '/')
    base = in.xdg_config_home;
  else if (!in.home.empty())
    base = WithSlash(in.home) + ".config";
  else
    return {"", AppDirSource::ConfigDir};
  return {WithSlash(base) + "quillmarsh/", AppDirSource::ConfigDir};
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsWritableDir(const std::string& dir) {
  return IsDirectory(dir) && access(dir.c_str(), W_OK | X_OK) == 0;
}

bool MakeDirs(const std::string& dir, unsigned mode, DirProblem* problem) {
  std::string path;
  size_t pos = 0;
  while (pos < dir.size()) {
    size_t next = dir.find('/', pos + 1);
    if (next == std::string::npos) next = dir.size();
    path = dir.substr(0, next);
    pos = next;
    if (path.empty() || path == "/" || IsDirectory(path)) continue;
    if (mkdir(path.c_str(), mode) == 0) {
      // The umask must not loosen or tighten what was asked for.
      chmod(path.c_str(), mode);
      continue;
    }
    const int why = errno;
    if (why == EEXIST && IsDirectory(path)) continue;  // made by someone else meanwhile
    if (problem) *problem = {path, why == EEXIST ? ENOTDIR : why};
    return false;
  }
  if (IsDirectory(dir)) return true;
  if (problem) *problem = {dir, ENOTDIR};
  return false;
}

std::string ChosenAppDir() {
  AppDirInputs in;
  if (const char* v = getenv("QUILLMARSH_HOME")) in.home_override = v;
  in.exe_dir = ExecutableDir();
  in.exe_dir_writable = IsWritableDir(in.exe_dir);
  in.exe_dir_installed =
      in.exe_dir == WithSlash(QM_INSTALL_FULL_BINDIR) || IsDirectory(DataDirBeside(in.exe_dir));
  if (const char* v = getenv("XDG_CONFIG_HOME")) in.xdg_config_home = v;
  in.home = UserHome();
  return ChooseAppDir(in).dir;
}

std::optional<std::string> ResolveAppDir(AppDirProblem& problem) {
  const std::string dir = ChosenAppDir();
  problem = {dir, {}};
  // An existing directory (the executable's is chosen only then) is taken as it is.
  if (dir.empty() || !MakeDirs(dir, 0700, &problem.why)) return std::nullopt;
  return dir;
}

std::vector<std::string> ShippedDataDirs(const std::string& exe_dir) {
  std::vector<std::string> dirs;
  auto add = [&dirs](const std::string& dir) {
    if (dir.empty() || !IsDirectory(dir)) return;
    char real[PATH_MAX];
    const std::string key = realpath(dir.c_str(), real) ? WithSlash(real) : dir;
    for (const std::string& d : dirs) {
      char other[PATH_MAX];
      if ((realpath(d.c_str(), other) ? WithSlash(other) : d) == key) return;
    }
    dirs.push_back(dir);
  };
  add(DataDirBeside(exe_dir));
  add(WithSlash(QM_INSTALL_FULL_DATADIR) + "quillmarsh/");
  return dirs;
}

std::string FindShippedFile(const std::string& app_dir, const std::vector<std::string>& data_dirs,
                            const std::string& name) {
  if (FileExists(app_dir + name)) return app_dir + name;
  for (const std::string& dir : data_dirs)
    if (FileExists(dir + name)) return dir + name;
  return app_dir + name;
}

std::vector<std::string> ListShippedFiles(const std::string& app_dir,
                                          const std::vector<std::string>& data_dirs,
                                          const std::string& suffix) {
  std::vector<std::string> names = ListFiles(app_dir, suffix);
  for (const std::string& dir : data_dirs)
    for (std::string& name : ListFiles(dir, suffix))
      if (std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(std::move(name));
  return names;
}

std::optional<std::string> ReadFile(const std::string& path) {
  // Close-on-exec: a client launched meanwhile by another thread must not inherit it.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

static bool WriteAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t w = write(fd, data.data() + off, data.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<size_t>(w);
  }
  return true;
}

bool WriteFileAtomic(const std::string& path, const std::string& content, unsigned mode,
                     bool sync) {
  struct stat st {};
  bool exists = stat(path.c_str(), &st) == 0;
  // A read-only file is refused as such, even where the directory would allow the rename.
  // No write permission bit at all makes a file read-only for every user: root, for whom
  // access() always allows writing, too.
  if (exists && ((st.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0)) return false;
  std::string tmp = path + ".tmp-XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // The new file is made owner-only and only then given its final mode, which never grants
  // more than `mode`: a password never sits in a file others may read, not even for a moment.
  if (fchmod(fd, exists ? (st.st_mode & 07777 & mode) : (mode & 07777)) != 0) {
    close(fd);
    unlink(tmp.c_str());
    return false;
  }
  bool ok = WriteAll(fd, content) && (!sync || fsync(fd) == 0);
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

bool SyncFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  std::string dir = path.substr(0, path.rfind('/') + 1);
  int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return ok;
}

int OpenPrivate(const std::string& path, int flags, unsigned mode) {
  int fd = open(path.c_str(), flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return -1;
  struct stat st {};
  // Only a regular file of ours: never a device such as /dev/null, never another user's file.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      (st.st_mode & 07777 & ~mode) != 0)
    fchmod(fd, st.st_mode & 07777 & mode);
  return fd;
}

bool AppendFile(const std::string& path, const std::string& content) {
  int fd = OpenPrivate(path, O_WRONLY | O_APPEND, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, content);
  ok = close(fd) == 0 && ok;
  return ok;
}

namespace {

// The user private group: named as the user, the user's primary group, no other members.
bool IsOwnPrivateGroup(gid_t gid, uid_t uid) {
  const passwd* pw = getpwuid(uid);
  if (!pw || pw->pw_gid != gid || !pw->pw_name) return false;
  const std::string user = pw->pw_name;
  const group* gr = getgrgid(gid);
  if (!gr || !gr->gr_name || user != gr->gr_name) return false;
  for (char** m = gr->gr_mem; m && *m; ++m)
    if (user != *m) return false;
  return true;
}

}  // namespace

OpenToOthers WhoElseMayChange(const std::string& path) {
  using Who = OpenToOthers::Who;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  const uid_t me = geteuid();
  if (st.st_uid != me && st.st_uid != 0) {
    const passwd* pw = getpwuid(st.st_uid);
    return {Who::Owner, pw && pw->pw_name ? std::string(pw->pw_name) : std::to_string(st.st_uid)};
  }
  if (st.st_mode & S_IWOTH) return {Who::Everyone, ""};
  // Group write is harmless only in a group of the owner's own, and only for the owner.
  if ((st.st_mode & S_IWGRP) && !(st.st_uid == me && IsOwnPrivateGroup(st.st_gid, me))) {
    const group* gr = getgrgid(st.st_gid);
    return {Who::Group, gr && gr->gr_name ? std::string(gr->gr_name) : std::to_string(st.st_gid)};
  }
  return {};
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> ListFiles(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() < suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    if (FileExists(dir + name)) out.push_back(name);
  }
  closedir(d);
  return out;
}

std::string FindOnPath(const std::string& name) {
  const char* path = getenv("PATH");
  if (!path) return "";
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    std::string full = dir + "/" + name;
    if (access(full.c_str(), X_OK) == 0 && FileExists(full)) return full;
  }
  return "";
}

}  // namespace qm::platform
