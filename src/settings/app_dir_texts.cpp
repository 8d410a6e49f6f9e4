/*
 * Words what the platform layer finds wrong with the program directory, using entries of the
 * message table. ResolveAppDir explains a directory that could not be had; AppDirWarning asks
 * OpenToOthers for a reason and wraps it in entry 457. An empty reason means there is nothing to
 * warn about.
 */
#include "settings/app_dir_texts.h"

#include <cerrno>
#include <cstring>

namespace qm::settings {

std::optional<std::string> ResolveAppDir(const MessageTable& m, std::string* error) {
  platform::AppDirProblem problem;
  auto dir = platform::ResolveAppDir(problem);
  // With a directory found, or a null `error`, no text is built, so *error keeps whatever it held
  // before.
  if (dir || !error) return dir;
  if (problem.dir.empty()) {
    *error = m[450];
  } else {
    // The inner reason becomes %2 of entry 451. For ENOTDIR on "/a/b" the text ends up holding
    // "(/a/b is not a directory)".
    const platform::DirProblem& why = problem.why;
    // The system's own words for what mkdir said.
    const std::string made = why.error == ENOTDIR
                                 ? m.Format(452, {why.path})
                                 : m.Format(453, {why.path, std::strerror(why.error)});
    *error = m.Format(451, {problem.dir, made});
  }
  return dir;
}

std::string OpenToOthers(const std::string& path, const MessageTable& m) {
  using Who = platform::OpenToOthers::Who;
  const platform::OpenToOthers others = platform::WhoElseMayChange(path);
  switch (others.who) {
    case Who::Owner:
      return m.Format(454, {others.name});
    case Who::Everyone:
      return m[455];
    case Who::Group:
      return m.Format(456, {others.name});
    case Who::Nobody:
      break;
  }
  return "";
}

std::string AppDirWarning(const std::string& app_dir, const MessageTable& m) {
  const std::string why = OpenToOthers(app_dir, m);
  return why.empty() ? "" : m.Format(457, {app_dir, why});
}

}  // namespace qm::settings
