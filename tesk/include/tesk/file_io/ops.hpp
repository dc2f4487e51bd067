/// \file
/// Filesystem paths with the few conveniences the grammar loader walks with,
/// and reading or writing a whole file at once.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <concepts>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "tesk/utf8.hpp"

namespace Tesk::pathlib {

/// A filesystem path. Existence queries throw std::filesystem::filesystem_error
/// for any failure other than "not found" (a directory that may not be
/// searched, for instance).
class Path : public std::filesystem::path {
 public:
  using std::filesystem::path::format;
  using std::filesystem::path::string_type;

  Path() = default;
  template <typename T>
    requires std::constructible_from<std::filesystem::path, const T&, std::filesystem::path::format>
  Path(const T& source, format fmt = auto_format)
      : std::filesystem::path(source, fmt) {}  // NOLINT: converts on purpose
  Path(string_type&& text, format fmt = auto_format)
      : std::filesystem::path(std::move(text), fmt) {}  // NOLINT
  explicit Path(std::filesystem::path base) : std::filesystem::path(std::move(base)) {}

  /// The parent path: the root for the root, empty for a single relative name.
  Path parent() const { return Path(parent_path()); }
  /// False exactly when the parent path is empty.
  bool has_parent() const { return has_parent_path(); }
  /// Joins as the platform does: an absolute `other` replaces this path.
  Path operator/(const Path& other) const {
    const std::filesystem::path& self = *this;
    return Path(self / other);
  }

  /// True for any kind of file, following symbolic links.
  bool exists() const { return std::filesystem::exists(*this); }
  bool is_dir() const { return std::filesystem::is_directory(*this); }
  explicit operator bool() const { return exists(); }
};

}  // namespace Tesk::pathlib

namespace Tesk::FileIO {

/// `path` as a message can show it: its UTF-8 characters as they are, any
/// other byte (and NUL) as \xNN, so that the message is always valid UTF-8 and
/// becomes a Python str.
inline std::string printable_path(std::string_view path) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size();) {
    if (const size_t length = path[i] == '\0' ? 0 : utf8::sequence_length(path.substr(i))) {
      out.append(path, i, length);
      i += length;
      continue;
    }
    const auto byte = static_cast<unsigned char>(path[i++]);
    out += "\\x";
    out += HEX[byte >> 4];
    out += HEX[byte & 0xF];
  }
  return out;
}

namespace detail {

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

/// The error for a file that cannot be opened: a path with a NUL byte would
/// open the file named by the part before it.
inline std::invalid_argument cannot_open(const std::filesystem::path& p, const char* purpose) {
  return std::invalid_argument(std::string("Cannot open file for ") + purpose + ": " +
                               printable_path(p.native()));
}

/// A failed read, write or close, with the system's reason.
inline std::filesystem::filesystem_error io_error(const char* what, const std::filesystem::path& p,
                                                  int error) {
  return std::filesystem::filesystem_error(what, p, std::error_code(error, std::generic_category()));
}

}  // namespace detail

/// The whole content of the file at `p`, byte for byte, read to its end: a
/// pipe, a terminal or a /proc file, whose size is unknown, reads as a
/// regular file does. Throws std::invalid_argument (ValueError in Python)
/// when the file cannot be opened or is a directory, or when the path holds a
/// NUL byte; std::filesystem::filesystem_error when reading fails.
inline std::string read(const std::filesystem::path& p) {
  if (p.native().find('\0') != std::string::npos) throw detail::cannot_open(p, "reading");
  const detail::OwnedFile file(std::fopen(p.c_str(), "rb"));
  struct stat status{};
  if (!file || ::fstat(::fileno(file.get()), &status) != 0 || S_ISDIR(status.st_mode))
    throw detail::cannot_open(p, "reading");
  // A regular file's size is a good first guess (one byte more sees the end
  // at once); other files report none.
  const size_t expected =
      S_ISREG(status.st_mode) && status.st_size > 0 ? static_cast<size_t>(status.st_size) : 0;
  std::string content(expected + 1, '\0');
  size_t filled = 0;
  for (;;) {
    if (filled == content.size()) content.resize(std::max<size_t>(4096, content.size() * 2));
    const size_t got = std::fread(content.data() + filled, 1, content.size() - filled, file.get());
    filled += got;
    if (got == 0 || std::feof(file.get())) break;
  }
  if (std::ferror(file.get())) throw detail::io_error("Cannot read file", p, errno);
  content.resize(filled);
  return content;
}

/// Writes `text` as the whole content of the file at `p`, created or
/// truncated. Throws std::invalid_argument when the file cannot be opened
/// (or the path holds a NUL byte), std::filesystem::filesystem_error with the
/// system's reason when writing or closing fails.
inline void write(const std::filesystem::path& p, std::string_view text) {
  if (p.native().find('\0') != std::string::npos) throw detail::cannot_open(p, "writing");
  std::FILE* file = std::fopen(p.c_str(), "wb");
  if (file == nullptr) throw detail::cannot_open(p, "writing");
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const int write_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written) throw detail::io_error("Cannot write file", p, write_errno);
  if (!closed) throw detail::io_error("Cannot write file", p, errno);
}

}  // namespace Tesk::FileIO
