// Keeping secrets to this process: no core dump and no same-user debugger reads its memory,
// and a password or pass phrase is overwritten where its buffer dies, so that it does not
// linger in freed memory for a later dump or swap to find.
#pragma once
#include <cstddef>
#include <string>

namespace qm::platform {

// Overwrites `n` bytes at `p` with zeros; the compiler may not leave it out.
void SecureWipe(void* p, size_t n);

// Overwrites the whole buffer of `s` (also the bytes past its end that an earlier, longer
// value used) and leaves it empty.
template <typename CharT>
void SecureWipe(std::basic_string<CharT>& s) {
  SecureWipe(s.data(), (s.capacity() + 1) * sizeof(CharT));
  s.clear();
}

// Makes this process not dumpable (no core file, no ptrace or /proc/<pid>/mem for other
// processes of the same user) and sets its core size limit to 0. Call first thing in main:
// the clients it launches are dumpable again once they exec.
void ForbidDumps();

}  // namespace qm::platform
