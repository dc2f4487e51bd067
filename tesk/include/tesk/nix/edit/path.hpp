/// \file
/// A path into a Nix document: attribute names and list indexes, from the
/// document's value down, and how it is shown in messages.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "tesk/nix/writer.hpp"
#include "tesk/str_utils.hpp"

namespace Tesk::Nix::Edit {

/// An attribute name, or a list index (negative ones count from the end).
using PathSegment = std::variant<std::string, int64_t>;
using Path = std::vector<PathSegment>;

/// `path` in Nix's attribute-path syntax, indexes in brackets:
/// `services.nginx.enable`, `"dotted.name".x`, `imports[0]`; `<root>` when empty.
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
    out += Writer::is_bare_identifier(name) ? name : str::escape_string(name);
  }
  return out;
}

}  // namespace Tesk::Nix::Edit
