// One program per profile: an advisory lock on a file beside the profile's settings, held
// for as long as the program runs and dropped by the system when it ends, however it ends.
#pragma once
#include <memory>
#include <string>

namespace qm::app {

// AppDir + ProfilePrefix + "quillmarsh.lock".
std::string InstanceLockPath(const std::string& app_dir, const std::string& profile_prefix);

class InstanceLock {
 public:
  enum class Status { Held, HeldElsewhere, Unavailable };
  // Held: this program has the lock. HeldElsewhere: another program has it. Unavailable:
  // the file cannot be opened (a read-only directory); then nothing is locked.
  static std::unique_ptr<InstanceLock> Acquire(const std::string& path, Status* status);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

// The lock of the profile in use, moved along when the program switches profile.
class ProfileLock {
 public:
  explicit ProfileLock(std::string app_dir) : app_dir_(std::move(app_dir)) {}
  // Takes the lock of the profile with `prefix`, dropping the one held before (also when the
  // new one is held elsewhere). Asking again for a profile whose lock it holds changes
  // nothing; one that was held elsewhere is tried again.
  InstanceLock::Status Follow(const std::string& prefix);
  const std::string& prefix() const { return prefix_; }

 private:
  std::string app_dir_;
  std::string prefix_;
  bool following_ = false;
  InstanceLock::Status status_ = InstanceLock::Status::Unavailable;
  std::unique_ptr<InstanceLock> lock_;
};

}  // namespace qm::app
