/*
 * Starts, watches and ends the bench's programs through POSIX calls, with small helpers for
 * loopback ports, core pinning and the open-file limit. ChildProcess, RunToEnd and Capture all
 * start through Spawn and differ in who waits: ChildProcess keeps the pid until Signal or HasEnded
 * reaps it, the other two wait before they return. A pid_ of 0 means nothing is left to signal or
 * reap, and both reaping methods of ChildProcess reset it.
 */
#include "site/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "site/cores.h"

extern char** environ;

namespace corvalo::bench {

namespace {

cpu_set_t ParseCores(const std::string& cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int core : ParseCoreList(cores)) CPU_SET(static_cast<size_t>(core), &set);
  return set;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& cores, int out_fd) {
  std::vector<std::string> words;
  // taskset sets the affinity and then replaces itself with the program, so the pid stays that of
  // the program signalled and measured later.
  if (!cores.empty()) words = {"/usr/bin/taskset", "-c", cores};
  words.insert(words.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  // The pointers refer into words, which must not grow or change until posix_spawn has returned.
  for (std::string& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The duplicates have to be made before the close from 3 upwards, which closes out_fd itself in
  // the child.
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDERR_FILENO);
  // Asio opens its sockets without close-on-exec: without this, a host or a
  // database started again mid-run would inherit every window's connection
  // (and PostgreSQL refuses to start with too few descriptors left).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Its own process group, so that a terminal's Ctrl-C reaches the bench
  // first and the bench ends what it started in its own order.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // With cores given, only a failure to run taskset shows here; a missing program behind it shows
  // as an early exit of the child.
  if (spawned != 0) throw std::runtime_error("cannot start " + words.front());
  return pid;
}

int OpenLog(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  return fd;
}

}  // namespace

ChildProcess::~ChildProcess() { Signal(SIGKILL); }

void ChildProcess::Start(const std::vector<std::string>& argv, const std::string& cores, const std::string& log_path) {
  // Overwriting pid_ would lose track of the first process for good. A process that exited by
  // itself still counts as running until HasEnded or Signal has reaped it.
  if (running()) throw std::logic_error("already running");
  const int fd = OpenLog(log_path);
  try {
    pid_ = Spawn(argv, cores, fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

void ChildProcess::Signal(int signal) {
  if (pid_ <= 0) return;
  ::kill(pid_, signal);
  // A graceful end that hangs would hang the bench: after 30 s it is a kill.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  // waitpid gives 0 while the child lives; once it has ended, the same call reaps it and the loop
  // stops.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "corvalo bench: process %d did not end within 30 s of signal %d; killing it\n",
                   static_cast<int>(pid_), signal);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = 0;
}

bool ChildProcess::HasEnded() {
  if (pid_ <= 0) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  // The pid is reaped and may be given to another process, so it is forgotten: a later Signal must
  // not hit a stranger.
  pid_ = 0;
  return true;
}

double ChildProcess::CpuSeconds() const {
  if (pid_ <= 0) return 0;
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // After the command's closing parenthesis: state is field 3, utime 14, stime 15.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  // Field 3 is a letter, so only fields 14 and 15 are converted. With 100 ticks a second, 250 user
  // and 50 system ticks give 3 s.
  for (int k = 3; k <= 15 && fields >> field; ++k) {
    if (k >= 14) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

int64_t ChildProcess::ResidentBytes() const {
  if (pid_ <= 0) return 0;
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // stoll skips the blanks and stops at the unit: a value of 2048 kB becomes 2048 * 1024 =
    // 2097152 bytes.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;  // in kB
  }
  return 0;
}

int RunToEnd(const std::vector<std::string>& argv, const std::string& log_path) {
  const int fd = OpenLog(log_path);
  pid_t pid = 0;
  try {
    pid = Spawn(argv, "", fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A death by signal follows the shell's convention: SIGKILL, 9, returns 137, so 0 still means a
  // normal exit with success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Capture(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = 0;
  try {
    // Spawn points both stdout and stderr at the pipe, so error text is part of the returned
    // string and of the exception's message.
    pid = Spawn(argv, "", pipe_fds[1]);
  } catch (...) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    throw;
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  // Reading to the end comes before waitpid, since a child with more output than the pipe holds
  // would block and never exit. The end is seen only because the parent has closed its own write
  // end.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv.front() + " failed: " + out);
  return out;
}

uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is left at 0, so bind lets the kernel pick a free one, and getsockname reads back
  // which.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  if (!bound) throw std::runtime_error("no free loopback port");
  return ntohs(address.sin_port);
}

bool Accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

bool WaitForPort(uint16_t port, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Accepts(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void PinThisProcess(const std::string& cores) {
  if (cores.empty()) return;
  const cpu_set_t set = ParseCores(cores);
  if (::sched_setaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("cannot pin to cores " + cores);
}

void RaiseOpenFileLimit(uint64_t files) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur >= files) return;
  // The max keeps a hard limit that is already higher from being lowered. Wanting 65536 with a
  // hard limit of 4096 asks for 65536 in both places; if that is refused, the soft limit becomes
  // 4096.
  rlimit wanted{files, std::max<rlim_t>(files, limit.rlim_max)};
  if (::setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
    // Without the privilege to raise the hard limit, take what it allows.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace corvalo::bench
