#include "host/output/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <utility>

namespace output {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& path, int err) {
  throw std::runtime_error("cannot write " + path + ": " + std::strerror(err));
}

// A file-size limit (ulimit -f) makes write() fail with EFBIG instead of
// killing the process, so that the temporary file is removed.
class SizeLimitSignalIgnored {
 public:
  SizeLimitSignalIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &saved_);
  }
  ~SizeLimitSignalIgnored() { ::sigaction(SIGXFSZ, &saved_, nullptr); }
  SizeLimitSignalIgnored(const SizeLimitSignalIgnored&) = delete;
  SizeLimitSignalIgnored& operator=(const SizeLimitSignalIgnored&) = delete;

 private:
  struct sigaction saved_ {};
};

void write_all(int fd, std::span<const std::uint8_t> bytes, const std::string& path) {
  const SizeLimitSignalIgnored guard;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(path, n < 0 ? errno : EIO);
    done += std::size_t(n);
  }
}

// Pictures and pages are no text for a terminal: shown there they are noise
// at best, and a page carries bytes a terminal would act on.
[[noreturn]] void refuse_terminal(const std::string& what, const char* hint = "") {
  throw std::runtime_error("refusing to write to " + what + ": it is a terminal" + hint);
}

// The file a symlink chain ends at (which may not exist yet), so that the
// rename replaces that file and leaves the links in place.
fs::path final_target(const std::string& path) {
  fs::path p(path);
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
    const fs::path link = fs::read_symlink(p, ec);
    if (ec) return p;
    p = link.is_absolute() ? link : p.parent_path() / link;
  }
  throw std::runtime_error("cannot write " + path + ": too many levels of symbolic links");
}

mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Writes through an existing device or FIFO, as cp does; never to a terminal.
void write_through(const std::string& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fail(path, errno);
  try {
    if (::isatty(fd)) refuse_terminal(path);
    write_all(fd, bytes, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) fail(path, errno);
}

// A name in `folder` that nothing has: short, so that it fits any folder's
// name limit whatever the target is called.
std::string spare_name(const fs::path& folder) {
  static std::minstd_rand random(std::random_device{}());
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".tmp";
  for (int i = 0; i < 8; ++i) name += letters[random() % (sizeof letters - 1)];
  return (folder / name).string();
}

// The new content as a file of its own in the target's folder. With
// O_TMPFILE it has no name until it is whole, so that nothing is left behind
// whatever stops the command; where the file system lacks O_TMPFILE a short
// hidden name is used, removed again on failure.
class Temporary {
 public:
  Temporary(const std::string& shown, fs::path folder, bool unnamed)
      : shown_(shown), folder_(std::move(folder)), unnamed_(unnamed) {
    if (unnamed_) {
      fd_ = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
      if (fd_ >= 0) return;
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) fail(shown_, errno);
      unnamed_ = false;
    }
    for (int tries = 0; fd_ < 0; ++tries) {
      name_ = spare_name(folder_);
      fd_ = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd_ < 0 && (errno != EEXIST || tries == 100)) {
        name_.clear();
        fail(shown_, errno);
      }
    }
  }
  ~Temporary() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) ::unlink(name_.c_str());
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  // The bytes, then, where the user may, the owner of the file it replaces,
  // and the mode (fchmod, unlike open, ignores the umask; after fchown, which
  // may clear set-id bits).
  void fill(std::span<const std::uint8_t> bytes, mode_t mode, const struct stat* replaced) {
    write_all(fd_, bytes, shown_);
    if (replaced && ::fchown(fd_, replaced->st_uid, replaced->st_gid) != 0) (void)::fchown(fd_, -1, replaced->st_gid);
    if (::fchmod(fd_, mode) != 0) fail(shown_, errno);
  }

  // Renames the whole file over `target`. An unnamed file first gets a name
  // through /proc; false if there is no /proc to do it with.
  bool put_in_place(const fs::path& target) {
    if (unnamed_) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd_);
      for (int tries = 0; name_.empty(); ++tries) {
        name_ = spare_name(folder_);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
        const int err = errno;
        name_.clear();
        if (err == ENOENT) return false;
        if (err != EEXIST || tries == 100) fail(shown_, err);
      }
    }
    if (::close(std::exchange(fd_, -1)) != 0) fail(shown_, errno);
    if (std::rename(name_.c_str(), target.c_str()) != 0) fail(shown_, errno);
    name_.clear();
    return true;
  }

 private:
  std::string shown_;
  fs::path folder_;
  bool unnamed_;
  int fd_ = -1;
  std::string name_;  // while it has one of its own
};

void replace_atomically(const std::string& shown, const fs::path& target, mode_t mode, const struct stat* replaced,
                        std::span<const std::uint8_t> bytes) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  {
    Temporary file(shown, folder, true);
    file.fill(bytes, mode, replaced);
    if (file.put_in_place(target)) return;
  }
  Temporary file(shown, folder, false);
  file.fill(bytes, mode, replaced);
  file.put_in_place(target);
}

void write_checked(const std::string& path, std::span<const std::uint8_t> bytes, const struct stat* input) {
  if (path.empty()) throw std::runtime_error("output path is empty");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    if (err != ENOENT) fail(path, err);
    // As cp: a link to nothing is more likely a mistake than a wish to
    // create what it names.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      throw std::runtime_error("not writing through dangling symlink " + path);
    return replace_atomically(path, final_target(path), new_file_mode(), nullptr, bytes);
  }
  if (input && st.st_dev == input->st_dev && st.st_ino == input->st_ino)
    throw std::runtime_error("refusing to write " + path + ": it is the module being read");
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return write_through(path, bytes);
  if (S_ISDIR(st.st_mode)) throw std::runtime_error("cannot write " + path + ": it is a directory");
  if (!S_ISREG(st.st_mode))
    throw std::runtime_error("refusing to write " + path +
                             ": it is neither a regular file, a character device nor a FIFO");
  // The rename needs only the folder's permission; cp would open the file
  // itself, and refuse a file the user may not write.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) fail(path, errno);
  replace_atomically(path, final_target(path), st.st_mode & 07777, &st, bytes);
}

}  // namespace

void write_file_atomically(const std::string& path, std::span<const std::uint8_t> bytes) {
  write_checked(path, bytes, nullptr);
}

void check_destination(const std::string& path) {
  if (path == "-" && ::isatty(STDOUT_FILENO))
    refuse_terminal("standard output", " (redirect it, or name a file to write)");
}

void write_output(const std::string& path, std::span<const std::uint8_t> bytes, const std::string& input) {
  if (path == "-") {
    check_destination(path);
    const SizeLimitSignalIgnored guard;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
      fail("standard output", errno);
    return;
  }
  struct stat in {};
  write_checked(path, bytes, ::stat(input.c_str(), &in) == 0 ? &in : nullptr);
}

}  // namespace output
