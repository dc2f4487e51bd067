/// \file
/// Filesystem paths with the few conveniences the grammar loader walks with,
/// and reading a whole file into memory.
#pragma once

#include <concepts>
#include <filesystem>
#include <fstream>
#include <ios>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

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

/// The whole content of the file at `p`, byte for byte. Throws
/// std::invalid_argument (ValueError in Python) when the file cannot be opened
/// or is a directory.
inline std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::in | std::ios::binary);
  // A directory opens as a stream on this platform; its "size" is meaningless.
  std::error_code ignored;
  if (!in || std::filesystem::is_directory(p, ignored))
    throw std::invalid_argument("Cannot open file for reading: " + p.string());
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) throw std::invalid_argument("Cannot open file for reading: " + p.string());
  in.seekg(0, std::ios::beg);
  std::string content(static_cast<size_t>(size), '\0');
  in.read(content.data(), static_cast<std::streamsize>(size));
  return content;
}

}  // namespace Tesk::FileIO
