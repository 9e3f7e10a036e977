#include "host/output/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace output {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& path, int err) {
  throw std::runtime_error("cannot write " + path + ": " + std::strerror(err));
}

void write_all(int fd, std::span<const std::uint8_t> bytes, const std::string& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(path, n < 0 ? errno : EIO);
    done += std::size_t(n);
  }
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

// Writes through an existing device or FIFO, as cp does.
void write_through(const std::string& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fail(path, errno);
  try {
    write_all(fd, bytes, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) fail(path, errno);
}

void replace_atomically(const std::string& shown, const fs::path& target, mode_t mode,
                        std::span<const std::uint8_t> bytes) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // A hidden name beside the target, so the rename stays in one file system.
  std::string hidden(1, '.');
  hidden.append(target.filename().string()).append(".XXXXXX");
  const std::string pattern = (folder / hidden).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) fail(shown, errno);
  const auto give_up = [&](int err) {
    ::close(fd);
    ::unlink(name.data());
    fail(shown, err);
  };
  try {
    write_all(fd, bytes, shown);
  } catch (...) {
    ::close(fd);
    ::unlink(name.data());
    throw;
  }
  // mkstemp makes the file private.
  if (::fchmod(fd, mode) != 0) give_up(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(name.data());
    fail(shown, err);
  }
  if (std::rename(name.data(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(name.data());
    fail(shown, err);
  }
}

void write_checked(const std::string& path, std::span<const std::uint8_t> bytes, const struct stat* input) {
  if (path.empty()) throw std::runtime_error("output path is empty");
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (input && st.st_dev == input->st_dev && st.st_ino == input->st_ino)
      throw std::runtime_error("refusing to write " + path + ": it is the module being read");
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return write_through(path, bytes);
    if (S_ISDIR(st.st_mode)) throw std::runtime_error("cannot write " + path + ": it is a directory");
    if (!S_ISREG(st.st_mode))
      throw std::runtime_error("refusing to write " + path +
                               ": it is neither a regular file, a character device nor a FIFO");
    return replace_atomically(path, final_target(path), st.st_mode & 07777, bytes);
  }
  if (errno != ENOENT) fail(path, errno);
  replace_atomically(path, final_target(path), new_file_mode(), bytes);
}

}  // namespace

void write_file_atomically(const std::string& path, std::span<const std::uint8_t> bytes) {
  write_checked(path, bytes, nullptr);
}

void write_output(const std::string& path, std::span<const std::uint8_t> bytes, const std::string& input) {
  if (path == "-") {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
      fail("standard output", errno);
    return;
  }
  struct stat in {};
  write_checked(path, bytes, ::stat(input.c_str(), &in) == 0 ? &in : nullptr);
}

}  // namespace output
