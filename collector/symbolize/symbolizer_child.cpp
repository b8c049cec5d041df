#include "symbolize/symbolizer_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>  // EWOULDBLOCK is EAGAIN on Linux
#include <cstring>

namespace qora::collector {

namespace {

constexpr size_t kReadChunk = 16384;

int MillisecondsUntil(SymbolizerChild::Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SymbolizerChild::Clock::now()).count();
  if (left <= 0) return 0;
  return left > 60000 ? 60000 : static_cast<int>(left);
}

// Waits for `events` on `descriptor` until the deadline; false when it passed first.
bool WaitFor(int descriptor, short events, SymbolizerChild::Clock::time_point deadline) {
  for (;;) {
    pollfd entry{descriptor, events, 0};
    const int ready = poll(&entry, 1, MillisecondsUntil(deadline));
    if (ready > 0) return true;
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (SymbolizerChild::Clock::now() >= deadline) return false;
  }
}

// Both ends of a stream socket pair rather than a pipe: our writes use MSG_NOSIGNAL, so a child that
// died gives EPIPE and never SIGPIPE, whatever the collector does with that signal.
bool SocketPair(ScopedFd pair[2]) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  pair[0].Reset(ends[0]);
  pair[1].Reset(ends[1]);
  return true;
}

bool SetNonBlocking(int descriptor) {
  const int flags = fcntl(descriptor, F_GETFL);
  return flags >= 0 && fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool SetLimit(pid_t pid, int resource, uint64_t value) {
  const rlimit limit{value, value};
  return prlimit(pid, static_cast<__rlimit_resource>(resource), &limit, nullptr) == 0;
}

void KillAndReap(pid_t pid) {
  kill(-pid, SIGKILL);  // its group: a script in its place may have children of its own
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::unique_ptr<SymbolizerChild> SymbolizerChild::Start(const std::string& executable,
                                                        const std::vector<std::string>& arguments,
                                                        const std::filesystem::path& workingFolder,
                                                        ChildLimits limits, std::string& error) {
  ScopedFd input[2];
  ScopedFd output[2];
  if (!SocketPair(input) || !SocketPair(output)) {
    error = std::string("socketpair: ") + std::strerror(errno);
    return nullptr;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[1].get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1].get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);  // the collector ignores SIGPIPE; the child should not
  posix_spawnattr_setpgroup(&attributes, 0);          // a signal to the collector's group is not the child's
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  char locale[] = "LC_ALL=C";
  char* environment[] = {locale, nullptr};

  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  input[1].Reset();
  output[1].Reset();
  if (spawned != 0) {
    error = "cannot start " + executable + ": " + std::strerror(spawned);
    return nullptr;
  }
  std::unique_ptr<SymbolizerChild> child(new SymbolizerChild(pid, std::move(input[0]), std::move(output[0])));
  // posix_spawn has no step between fork and exec for resource limits; the child is limited here
  // instead, before it is given any input, and a core dump of it is never wanted.
  if (!SetLimit(pid, RLIMIT_AS, limits.addressSpaceBytes) || !SetLimit(pid, RLIMIT_CPU, limits.cpuSeconds) ||
      !SetLimit(pid, RLIMIT_CORE, 0)) {
    error = std::string("cannot limit the symbolizer: ") + std::strerror(errno);
    return nullptr;  // the destructor kills and reaps it
  }
  if (!SetNonBlocking(child->input_.get()) || !SetNonBlocking(child->output_.get())) {
    error = std::string("fcntl: ") + std::strerror(errno);
    return nullptr;
  }
  return child;
}

SymbolizerChild::~SymbolizerChild() {
  input_.Reset();
  output_.Reset();
  KillAndReap(pid_);
}

bool SymbolizerChild::WriteAll(std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t sent = send(input_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno == EAGAIN) {
      if (!WaitFor(input_.get(), POLLOUT, deadline)) return false;
      continue;
    }
    return false;
  }
  return true;
}

bool SymbolizerChild::Quiet() {
  if (!pending_.empty()) return false;
  char byte;
  const ssize_t got = recv(output_.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got < 0 && errno == EAGAIN;
}

SymbolizerChild::Reply SymbolizerChild::Ask(std::string_view request, Clock::time_point deadline,
                                            size_t maxLineBytes) {
  Reply reply;
  if (!WriteAll(request, deadline)) {
    reply.outcome = Clock::now() >= deadline ? Outcome::kTimedOut : Outcome::kDied;
    return reply;
  }
  char chunk[kReadChunk];
  for (;;) {
    const size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      if (newline > maxLineBytes) break;
      reply.outcome = Outcome::kAnswered;
      reply.line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return reply;
    }
    if (pending_.size() > maxLineBytes) break;
    const ssize_t got = recv(output_.get(), chunk, sizeof chunk, 0);
    if (got > 0) {
      pending_.append(chunk, static_cast<size_t>(got));
      continue;
    }
    if (got == 0) {
      reply.outcome = Outcome::kDied;
      return reply;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      reply.outcome = Outcome::kDied;
      return reply;
    }
    if (!WaitFor(output_.get(), POLLIN, deadline)) {
      reply.outcome = Outcome::kTimedOut;
      return reply;
    }
  }
  reply.outcome = Outcome::kLineTooLong;
  return reply;
}

}  // namespace qora::collector
