#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>

#include "platform/env.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/system.h"

namespace roriv::platform {

namespace {

// Bytes moved per read or write; the output pipes are enlarged to this size where the system
// allows it, so a child that writes much is switched with less often.
constexpr size_t kChunk = 1 << 20;

std::string Failure(const char* op, const std::string& what, int err) {
  return std::string(op) + " " + ShownText(what) + ": " + ErrnoText(err);
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Moves a descriptor above the standard three, so that handing it to the child as 0, 1 or 2
// never meets one that is already there (possible when this process runs with a standard
// stream closed).
bool AboveStandard(int* fd) {
  if (*fd > 2) return true;
  int moved = fcntl(*fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  close(*fd);
  *fd = moved;
  return true;
}

// A close-on-exec pipe whose ends are both above the standard descriptors.
bool MakePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  if (AboveStandard(&fds[0]) && AboveStandard(&fds[1])) return true;
  int err = errno;
  CloseFd(&fds[0]);
  CloseFd(&fds[1]);
  errno = err;
  return false;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The path to execute: the program itself when it names a path, else the first executable
// file of that name in the search path (an empty element is the current directory).
std::optional<std::string> Resolve(const Command& c, std::string* path) {
  if (c.program.empty()) return Failure("exec", "\"\"", ENOENT);
  if (c.program.find('/') != std::string::npos) {
    *path = c.program;
    return std::nullopt;
  }
  size_t start = 0;
  for (;;) {
    size_t colon = c.search_path.find(':', start);
    std::string dir =
        c.search_path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + c.program;
    if (IsExecutableFile(candidate)) {
      // The child changes directory before it executes: a candidate found through a relative
      // element must stay the file found here.
      if (candidate[0] != '/' && !c.dir.empty()) {
        std::string cwd;
        if (!CurrentDir(&cwd)) candidate = cwd + "/" + candidate;
      }
      *path = std::move(candidate);
      return std::nullopt;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return "exec " + c.program + ": not found in PATH";
}

bool AllCStrings(const Command& c) {
  if (!IsCString(c.program) || !IsCString(c.dir)) return false;
  for (const std::string& a : c.args) {
    if (!IsCString(a)) return false;
  }
  for (const std::string& e : c.env) {
    if (!IsCString(e)) return false;
  }
  return true;
}

int ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// Collects a stream in blocks that are filled straight from the pipe and joined once at the
// end, so large outputs are not copied again each time a growing buffer moves. The blocks are
// mapped pages of their own and each is unmapped as soon as it has been copied into the joined
// string, so joining holds the output about once, not twice (freed heap blocks would stay in
// the process until the heap's top was free).
class Sink {
 public:
  Sink() = default;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() {
    for (char* b : blocks_) {
      if (b != nullptr) munmap(b, kChunk);
    }
  }

  // One read from `fd`: the count read, 0 at end of stream, -1 on error (errno set). Throws
  // std::bad_alloc when no block can be mapped.
  ssize_t ReadFrom(int fd) {
    if (blocks_.empty() || used_ == kChunk) {
      blocks_.reserve(blocks_.size() + 1);
      void* b = mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (b == MAP_FAILED) throw std::bad_alloc();
      blocks_.push_back(static_cast<char*>(b));
      used_ = 0;
    }
    ssize_t got = read(fd, blocks_.back() + used_, kChunk - used_);
    if (got > 0) used_ += static_cast<size_t>(got);
    return got;
  }
  size_t Size() const { return blocks_.empty() ? 0 : (blocks_.size() - 1) * kChunk + used_; }
  std::string Take() {
    std::string out;
    if (blocks_.empty()) return out;
    out.reserve(Size());
    for (size_t i = 0; i < blocks_.size(); ++i) {
      out.append(blocks_[i], i + 1 < blocks_.size() ? kChunk : used_);
      munmap(blocks_[i], kChunk);
      blocks_[i] = nullptr;
    }
    blocks_.clear();
    used_ = 0;
    return out;
  }

 private:
  std::vector<char*> blocks_;
  size_t used_ = 0;
};

// Spawn attributes and file actions, destroyed on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// Feeds the input and drains both outputs until all three pipes are closed. SIGPIPE is
// blocked on this thread meanwhile, so a child that exits without reading its input makes the
// write fail with EPIPE (which ends the input) instead of ending this process.
// How often a command that may be cancelled asks whether it is, and what it fails with then.
constexpr int kCancelCheckMs = 20;
constexpr const char* kCancelled = "interrupted";

std::optional<std::string> Exchange(int in_fd, std::string_view input, int out_fd, int err_fd,
                                    Outcome* outcome, const std::function<bool()>& cancelled) {
  sigset_t pipe_set, old_mask;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  bool broken_pipe = false;
  std::optional<std::string> failure;
  size_t in_off = 0;
  if (in_fd >= 0) {
    if (input.empty()) {
      CloseFd(&in_fd);
    } else {
      fcntl(in_fd, F_SETFL, fcntl(in_fd, F_GETFL) | O_NONBLOCK);
    }
  }
  Sink out_sink, err_sink;
  while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
    struct pollfd fds[3];
    int n = 0;
    int* owners[3];
    Sink* sinks[3];
    auto watch = [&](int* fd, short events, Sink* sink) {
      if (*fd < 0) return;
      fds[n] = {*fd, events, 0};
      owners[n] = fd;
      sinks[n] = sink;
      ++n;
    };
    watch(&out_fd, POLLIN, &out_sink);
    watch(&err_fd, POLLIN, &err_sink);
    watch(&in_fd, POLLOUT, nullptr);
    // Asked to give up: look at the question every so often.
    int ready = poll(fds, static_cast<nfds_t>(n), cancelled ? kCancelCheckMs : -1);
    if (cancelled && cancelled()) {
      failure = kCancelled;
      break;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = "wait: " + ErrnoText(errno);
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      int* fd = owners[i];
      if (sinks[i] != nullptr) {
        ssize_t got = -1;
        // The outputs are joined into one string each at the end, so together they may take
        // at most half of what this process can hold; past that, or when memory runs out
        // first, reading stops, the pipes close (the child gets SIGPIPE) and the run fails.
        try {
          if (out_sink.Size() + err_sink.Size() + kChunk <= MemoryCeiling() / 2) {
            got = sinks[i]->ReadFrom(*fd);
          } else {
            errno = ENOMEM;
          }
        } catch (const std::bad_alloc&) {
          errno = ENOMEM;
        }
        if (got < 0 && errno == ENOMEM) {
          failure = "read output: " + ErrnoText(ENOMEM);
          CloseFd(&in_fd);
          CloseFd(&out_fd);
          CloseFd(&err_fd);
          break;
        }
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) CloseFd(fd);
      } else {
        size_t len = std::min(kChunk, input.size() - in_off);
        ssize_t put = write(*fd, input.data() + in_off, len);
        if (put > 0) {
          in_off += static_cast<size_t>(put);
          if (in_off == input.size()) CloseFd(fd);
        } else if (put < 0 && errno != EINTR && errno != EAGAIN) {
          // The child closed its input early; what it did not read is dropped.
          if (errno == EPIPE) broken_pipe = true;
          CloseFd(fd);
        }
      }
    }
  }
  CloseFd(&in_fd);
  CloseFd(&out_fd);
  CloseFd(&err_fd);
  if (!failure) {
    try {
      outcome->out = out_sink.Take();
      outcome->err = err_sink.Take();
    } catch (const std::bad_alloc&) {
      *outcome = Outcome();
      failure = "read output: " + ErrnoText(ENOMEM);
    }
  }
  if (broken_pipe) {
    struct timespec zero = {0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return failure;
}

}  // namespace

bool ValidEnvName(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos && IsCString(name);
}

Command NewCommand(std::string program, std::vector<std::string> args) {
  Command c;
  c.program = std::move(program);
  c.args = std::move(args);
  c.env = EnvironmentList();
  if (auto path = GetEnv("PATH")) {
    c.search_path = std::move(*path);
  } else {
    c.search_path = "/usr/local/bin:/usr/bin:/bin";
  }
  return c;
}

Command NewShellCommand(std::string line) {
#ifdef _WIN32
  const char* shell = "cmd";
  const char* run_one = "/C";
#else
  const char* shell = "/bin/sh";
  const char* run_one = "-c";
#endif
  std::vector<std::string> args;
  args.push_back(run_one);
  args.push_back(std::move(line));
  return NewCommand(shell, std::move(args));
}

std::optional<std::string> RunCommand(const Command& c, Outcome* outcome) {
  *outcome = Outcome();
  if (!AllCStrings(c)) return Failure("exec", c.program, EINVAL);
  std::string path;
  if (auto err = Resolve(c, &path)) return err;
  if (!c.dir.empty()) {
    struct stat st;
    if (stat(c.dir.c_str(), &st) != 0) return Failure("chdir", c.dir, errno);
    if (!S_ISDIR(st.st_mode)) return Failure("chdir", c.dir, ENOTDIR);
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(c.program.c_str()));
  for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : c.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fd :
         {&in_pipe[0], &in_pipe[1], &out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) {
      CloseFd(fd);
    }
  };
  if ((c.has_input && !MakePipe(in_pipe)) || !MakePipe(out_pipe) || !MakePipe(err_pipe)) {
    int err = errno;
    close_all();
    return Failure("pipe", c.program, err);
  }

  SpawnSetup setup;
  if (c.has_input) {
    posix_spawn_file_actions_adddup2(&setup.actions, in_pipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&setup.actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err_pipe[1], 2);
  // Descriptors opened without close-on-exec (by a library, say) must not leak either.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (!c.dir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, c.dir.c_str());
  // This process ignores SIGPIPE; the child starts with default dispositions and no blocked
  // signals, as programs expect.
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setsigmask(&setup.attr, &mask);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid;
  int rc = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) {
    close_all();
    return Failure("exec", c.program, rc);
  }
  CloseFd(&in_pipe[0]);
  CloseFd(&out_pipe[1]);
  CloseFd(&err_pipe[1]);
  // A larger pipe is only an optimisation: the default size works too.
  fcntl(out_pipe[0], F_SETPIPE_SZ, static_cast<int>(kChunk));
  fcntl(err_pipe[0], F_SETPIPE_SZ, static_cast<int>(kChunk));

  std::optional<std::string> failure =
      Exchange(in_pipe[1], c.input, out_pipe[0], err_pipe[0], outcome, c.cancelled);
  in_pipe[1] = out_pipe[0] = err_pipe[0] = -1;  // closed by Exchange
  // Nobody reads the child's output any more: do not wait for it to notice.
  if (failure) kill(pid, SIGKILL);

  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, c.cancelled ? WNOHANG : 0);
    if (done == pid) break;
    if (done < 0) {
      if (errno == EINTR) continue;
      return "wait: " + ErrnoText(errno);
    }
    // Still running after closing its outputs.
    if (!failure && c.cancelled()) {
      failure = kCancelled;
      kill(pid, SIGKILL);
    }
    usleep(kCancelCheckMs * 1000);
  }
  if (failure) return failure;
  outcome->code = ExitCode(status);
  return std::nullopt;
}

}  // namespace roriv::platform
