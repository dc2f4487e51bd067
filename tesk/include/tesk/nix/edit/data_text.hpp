/// \file
/// Data written where an edit puts it: laid out as the writer lays it out,
/// at the file's own indentation step and line break, and a multi-line
/// string as an indented string where one stood.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tesk/nix/edit/layout.hpp"
#include "tesk/nix/literals.hpp"
#include "tesk/nix/value.hpp"
#include "tesk/nix/writer.hpp"

namespace Tesk::Nix::Edit {

/// `text`, written with one space per level, with `step` per level.
inline std::string with_step(std::string_view text, std::string_view step) {
  if (step == " ") return std::string(text);
  std::string out;
  bool line_start_here = true;
  for (char c : text) {
    if (line_start_here && c == ' ') {
      out += step;
      continue;
    }
    line_start_here = c == '\n';
    out += c;
  }
  return out;
}

/// `value` as an indented string (`''` … `''`) on lines of its own, when
/// it reads back as `value`; otherwise none.
inline std::optional<std::string> indented_string(std::string_view value, std::string_view indentation,
                                                  std::string_view step, std::string_view line_break) {
  // A final quote would run into the closing '' and escape it.
  if (value.find('\n') == std::string_view::npos || value.ends_with('\'')) return std::nullopt;
  std::string body = "''\n";
  for (size_t start = 0;;) {
    const size_t newline = value.find('\n', start);
    const std::string_view line = value.substr(start, newline - start);
    if (!line.empty()) body += step;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line.substr(i).starts_with("''")) {
        body += "'''";
        ++i;
      } else if (line.substr(i).starts_with("${")) {
        body += "''${";
        ++i;
      } else {
        body += line[i];
      }
    }
    if (newline == std::string_view::npos) break;
    body += '\n';
    start = newline + 1;
  }
  body += "''";
  std::string written = fit(body, indentation, line_break);
  std::vector<literals::IndentedPiece> pieces;
  literals::lex_indented_text(std::string_view(written).substr(2, written.size() - 4), pieces);
  std::string read_back;
  literals::append_dedented(read_back, std::move(pieces));
  if (read_back != value) return std::nullopt;
  return written;
}

/// `data` as the writer writes it, for a place whose line is indented by
/// `indentation`: each level one `step`, each line break `line_break`; in a
/// list, as the writer writes a list's elements.
inline std::string data_text(const NixValue& data, bool in_list, std::string_view indentation,
                             std::string_view step, std::string_view line_break) {
  // A set of scalars is written on one line in a list, as the writer writes list elements.
  std::string written = Writer(WriterConfig{.indent_spaces = 1}).emit_value(data, 0, in_list);
  if (in_list && written.starts_with('-')) written = "(" + written + ")";
  return fit(with_step(written, step), indentation, line_break);
}

}  // namespace Tesk::Nix::Edit
