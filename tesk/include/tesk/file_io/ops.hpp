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
#include <string_view>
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

namespace detail {

/// The length of the well-formed UTF-8 sequence that starts `s` (not empty),
/// or 0 when there is none or it is a NUL byte.
inline size_t utf8_sequence_length(std::string_view s) {
  const auto byte = [s](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  if (lead == 0) return 0;
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace detail

/// `path` as a message can show it: its UTF-8 characters as they are, any
/// other byte (and NUL) as \xNN, so that the message is always valid UTF-8 and
/// becomes a Python str.
inline std::string printable_path(std::string_view path) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size();) {
    if (const size_t length = detail::utf8_sequence_length(path.substr(i))) {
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

/// The whole content of the file at `p`, byte for byte. Throws
/// std::invalid_argument (ValueError in Python) when the file cannot be opened
/// or is a directory, or when the path holds a NUL byte (the system would
/// open the file named by the part before it).
inline std::string read(const std::filesystem::path& p) {
  const auto refuse = [&p] {
    return std::invalid_argument("Cannot open file for reading: " + printable_path(p.native()));
  };
  if (p.native().find('\0') != std::string::npos) throw refuse();
  std::ifstream in(p, std::ios::in | std::ios::binary);
  // A directory opens as a stream on this platform; its "size" is meaningless.
  std::error_code ignored;
  if (!in || std::filesystem::is_directory(p, ignored)) throw refuse();
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) throw refuse();
  in.seekg(0, std::ios::beg);
  std::string content(static_cast<size_t>(size), '\0');
  in.read(content.data(), static_cast<std::streamsize>(size));
  return content;
}

}  // namespace Tesk::FileIO
