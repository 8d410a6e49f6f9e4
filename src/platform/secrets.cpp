/*
 * Zeroes secret buffers with explicit_bzero, which compilers keep, and bars core dumps through
 * process flag and limit.
 */
#include "platform/secrets.h"

#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace qm::platform {

void SecureWipe(void* p, size_t n) {
  if (p && n) explicit_bzero(p, n);
}

void ForbidDumps() {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

}  // namespace qm::platform
