/*
 * Writes bytes to a temporary file that mkstemp creates beside the target, then renames it over
 * the target, so the file appears whole or not at all. Each failure after creation removes the
 * temporary file before throwing a runtime_error that names the path and the errno text.
 */
#include "preview/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace preview {

void write_file_atomically(const std::string& path, std::span<const std::uint8_t> bytes) {
  namespace fs = std::filesystem;
  if (path.empty()) throw std::runtime_error("output path is empty");
  const fs::path target(path);
  // A bare file name resolves to the current folder.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // A hidden name beside the target, so the rename stays in one file system.
  std::string hidden(1, '.');
  hidden.append(target.filename().string()).append(".XXXXXX");
  const std::string pattern = (folder / hidden).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  // mkstemp rewrites the XXXXXX in place, so it needs a mutable, NUL-terminated buffer:
  // "out/pic.png" gives "out/.pic.png.XXXXXX".
  name.push_back('\0');

  const auto fail = [&](int err) {
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(err));
  };
  const int fd = mkstemp(name.data());
  if (fd < 0) fail(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns zero without an errno is reported as EIO, so the loop cannot spin.
      const int err = n < 0 ? errno : EIO;
      ::close(fd), ::unlink(name.data());
      fail(err);
    }
    done += std::size_t(n);
  }
  // mkstemp makes the file private; an image is for everyone to read.
  ::fchmod(fd, 0644);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(name.data());
    fail(err);
  }
  // On POSIX, rename replaces an existing target in one step.
  if (std::rename(name.data(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(name.data());
    fail(err);
  }
}

}  // namespace preview
