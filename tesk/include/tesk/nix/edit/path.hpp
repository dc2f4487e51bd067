/// \file
/// A path into a Nix document: attribute names and list indexes, from the
/// document's value down, and how it is shown in messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tesk/nix/writer.hpp"
#include "tesk/str_utils.hpp"

namespace Tesk::Nix::Edit {

/// An attribute name, or a list index (negative ones count from the end).
using PathSegment = std::variant<std::string, int64_t>;
using Path = std::vector<PathSegment>;

/// `name` as a binding writes it: bare when it is an identifier, else
/// quoted and escaped as the writer does. Throws std::invalid_argument for a
/// NUL, which no Nix string holds.
inline std::string written_name(std::string_view name) {
  return Writer::is_bare_identifier(name) ? std::string(name) : str::escape_string(name);
}

/// `name` for a message: as `written_name`, but a NUL, which has no escape,
/// shows as `\0`, since a path may name what no document can hold.
inline std::string shown_name(std::string_view name) {
  if (name.find('\0') == std::string_view::npos) return written_name(name);
  std::string out(1, '"');
  size_t from = 0;
  for (;;) {
    const size_t nul = name.find('\0', from);
    const std::string piece = str::escape_string(name.substr(from, nul - from));
    out.append(piece, 1, piece.size() - 2);
    if (nul == std::string_view::npos) break;
    out += "\\0";
    from = nul + 1;
  }
  return out + '"';
}

/// `path` in Nix's attribute-path syntax, indexes in brackets:
/// `services.nginx.enable`, `"dotted.name".x`, `imports[0]`; `<root>` when
/// empty. For messages: see `shown_name`.
inline std::string show(const Path& path) {
  if (path.empty()) return "<root>";
  std::string out;
  for (const PathSegment& segment : path) {
    if (const auto* index = std::get_if<int64_t>(&segment)) {
      out += '[' + std::to_string(*index) + ']';
      continue;
    }
    if (!out.empty()) out += '.';
    const std::string& name = std::get<std::string>(segment);
    out += shown_name(name);
  }
  return out;
}

}  // namespace Tesk::Nix::Edit
