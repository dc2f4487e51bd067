/// \file
/// Data written where an edit puts it: laid out as the writer lays it out,
/// at the file's own indentation step and line break, and a multi-line
/// string as an indented string where one stood; the expressions inside
/// data as they are.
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
#include "tesk/text_buffer.hpp"

namespace Tesk::Nix::Edit {

/// `text`, written with one space per level as if it started in the first
/// column, made to start at a place whose line is indented by
/// `indentation`: each level of a line's indentation becomes `step`, each
/// line after the first gets `indentation`, each line break becomes
/// `line_break`; only the bytes in `verbatim` (sorted ranges) stay as they
/// are.
inline std::string with_step_fitted(std::string_view text,
                                    const std::vector<std::pair<size_t, size_t>>& verbatim,
                                    std::string_view step, std::string_view indentation,
                                    std::string_view line_break) {
  std::string out;
  out.reserve(text.size());
  bool in_indentation = true;
  auto next_verbatim = verbatim.begin();
  for (size_t i = 0; i < text.size();) {
    if (next_verbatim != verbatim.end() && next_verbatim->first == i) {
      out.append(text.substr(i, next_verbatim->second - i));
      i = next_verbatim->second;
      ++next_verbatim;
      in_indentation = false;
      continue;
    }
    const char c = text[i++];
    if (c == '\n') {
      out += line_break;
      if (i < text.size() && text[i] != '\n') out += indentation;
      in_indentation = true;
    } else if (in_indentation && c == ' ') {
      out += step;
    } else {
      in_indentation = false;
      out += c;
    }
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
/// `indentation`: each level one `step`, each line break `line_break`, the
/// text of each expression inside as it is; in a list, as the writer writes
/// a list's elements.
inline std::string data_text(const NixValue& data, bool in_list, std::string_view indentation,
                             std::string_view step, std::string_view line_break) {
  TextBuffer out;
  Layout<NixValueView>::Spans expressions;
  Layout<NixValueView> layout(WriterConfig{.indent_spaces = 1}, NixValueView{}, out);
  layout.record_expressions(expressions);
  // A set of scalars is written on one line in a list, as the writer writes list elements.
  layout.value(&data, 0, in_list);
  std::string_view written = out.view();
  // A negative number, never an expression: no expression's place moves.
  if (in_list && written.starts_with('-')) return "(" + std::string(written) + ")";
  return with_step_fitted(written, expressions, step, indentation, line_break);
}

}  // namespace Tesk::Nix::Edit
