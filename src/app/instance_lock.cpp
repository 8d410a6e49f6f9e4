#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace qm::app {

std::string InstanceLockPath(const std::string& app_dir, const std::string& profile_prefix) {
  return app_dir + profile_prefix + "quillmarsh.lock";
}

std::unique_ptr<InstanceLock> InstanceLock::Acquire(const std::string& path, Status* status) {
  // Close-on-exec: a client process must not keep the lock after the program ended. Owner
  // only: anyone who may open the file may take the lock and keep the program from starting.
  int fd = platform::OpenPrivate(path, O_RDWR, 0600);
  if (fd < 0) {
    *status = Status::Unavailable;
    return nullptr;
  }
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    *status = errno == EWOULDBLOCK ? Status::HeldElsewhere : Status::Unavailable;
    close(fd);
    return nullptr;
  }
  *status = Status::Held;
  return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

InstanceLock::~InstanceLock() {
  close(fd_);
}

InstanceLock::Status ProfileLock::Follow(const std::string& prefix) {
  if (following_ && prefix == prefix_ && status_ == InstanceLock::Status::Held) return status_;
  following_ = true;
  prefix_ = prefix;
  lock_.reset();
  lock_ = InstanceLock::Acquire(InstanceLockPath(app_dir_, prefix), &status_);
  return status_;
}

}  // namespace qm::app
