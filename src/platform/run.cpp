/*
 * Runs a program to its end with fork and execvp, feeding it through pipes filled beforehand and
 * collecting its two output streams until both close. Only then is the child reaped and its exit
 * status turned into the result. Failures before the fork return a result with started still
 * false.
 */
#include "platform/run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace qm::platform {

namespace {
// Marks each closed entry -1, so a second pass cannot close a number that has since been reused.
void CloseAll(std::vector<int>& fds) {
  for (int& fd : fds)
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
}
}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv,
                     const std::vector<std::string>& fd_inputs) {
  RunResult result;
  if (argv.empty()) return result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  std::vector<int> to_close{out[0], out[1], err[0], err[1]};
  std::vector<int> input_reads;
  for (const auto& text : fd_inputs) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
      CloseAll(to_close);
      CloseAll(input_reads);
      return result;
    }
    // Written before the start: the child reads a finished pipe.
    size_t done = 0;
    // A write may take only part of the text, so the rest is offered again from `done`.
    while (done < text.size()) {
      ssize_t n = write(p[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // The child sees end of file only once no write end is left open.
    close(p[1]);
    input_reads.push_back(p[0]);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    CloseAll(to_close);
    CloseAll(input_reads);
    return result;
  }
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(127);
    // Moved above every descriptor they could collide with, then into place (dup2 clears
    // close-on-exec on the copy).
    std::vector<int> high;
    // With inputs on descriptors 4 and 3, copying 4 straight onto 3 would destroy the second input
    // before its turn.
    for (int fd : input_reads) {
      int h = fcntl(fd, F_DUPFD_CLOEXEC, 64);
      if (h < 0) _exit(127);
      high.push_back(h);
    }
    for (size_t i = 0; i < high.size(); ++i)
      if (dup2(high[i], static_cast<int>(3 + i)) < 0) _exit(127);
    execvp(args[0], args.data());
    _exit(127);
  }
  CloseAll(input_reads);
  // While the parent held these write ends, its reads would never reach end of file.
  close(out[1]);
  close(err[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&result.out, &result.err};
  int open_count = 2;
  // Both pipes are drained together: a child blocked on a full error pipe would never finish its
  // output.
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other stream goes on alone.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  // Finds something open only when poll failed and broke the loop.
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // execvp failing is the only way to exit 127 without output from a program we run.
  result.started = !(result.exit_code == 127 && result.out.empty() && result.err.empty());
  return result;
}

}  // namespace qm::platform
