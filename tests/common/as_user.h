// Runs a piece of a test as another user, in a forked child: for what a process of an unprivileged
// user meets (permission bits, groups it is not in) also when the tests run as root.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <vector>

// A user and group that no account of the system has, and a second group.
constexpr uid_t kOtherUser = 4242;
constexpr gid_t kOtherGroup = 4343;
constexpr gid_t kThirdGroup = 4444;

// Runs body in a forked child that has the user id, group id and supplementary groups given (only
// root may take them; any other user runs body as itself when they are its own). Returns body's
// result, or -1 when the child could not take the ids or did not end normally.
inline int runAsUser(uid_t user, gid_t group, const std::vector<gid_t>& groups, const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (geteuid() == 0 && (setgroups(groups.size(), groups.data()) != 0 || setresgid(group, group, group) != 0 ||
                           setresuid(user, user, user) != 0))
      _exit(255);
    if (geteuid() != user || getegid() != group) _exit(255);
    _exit(body());
  }
  int status = 0;
  pid_t ended;
  do {
    ended = waitpid(child, &status, 0);
  } while (ended < 0 && errno == EINTR);
  if (ended < 0 || !WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}
