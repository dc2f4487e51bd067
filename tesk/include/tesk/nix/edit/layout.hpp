/// \file
/// The layout of the text around an edit: lines, their indentation, the
/// file's indentation step and line ending, and how text written for the
/// first column is made to fit where it goes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace Tesk::Nix::Edit {

/// Where the line holding byte `pos` starts.
inline size_t line_start(std::string_view text, size_t pos) {
  const size_t newline = text.rfind('\n', pos == 0 ? 0 : pos - 1);
  return pos == 0 || newline == std::string_view::npos ? 0 : newline + 1;
}

/// Where the line holding byte `pos` ends: at its line break (the CR of a
/// CR LF), or at the end of the text.
inline size_t line_end(std::string_view text, size_t pos) {
  size_t end = text.find('\n', pos);
  if (end == std::string_view::npos) return text.size();
  if (end > pos && text[end - 1] == '\r') --end;
  return end;
}

/// Where the break that ends the line at `end` (see `line_end`) ends.
inline size_t after_line_break(std::string_view text, size_t end) {
  if (end < text.size() && text[end] == '\r') ++end;
  return end < text.size() ? end + 1 : end;
}

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

/// Whether `text[from, to)` holds only spaces and tabs.
inline bool only_blanks(std::string_view text, size_t from, size_t to) {
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                     text.begin() + static_cast<std::ptrdiff_t>(to), is_blank);
}

/// Whether only blanks, and perhaps a comment, stand from `pos` to the end
/// of its line: what is written at `pos` is followed by a line break.
inline bool line_ends_after(std::string_view text, size_t pos) {
  const size_t rest = text.find_first_not_of(" \t", pos);
  return rest == std::string_view::npos || text[rest] == '\n' || text[rest] == '\r' || text[rest] == '#';
}

/// The spaces and tabs that start the line holding byte `pos`.
inline std::string_view indentation_at(std::string_view text, size_t pos) {
  const size_t start = line_start(text, pos);
  size_t end = start;
  while (end < text.size() && is_blank(text[end])) ++end;
  return text.substr(start, end - start);
}

/// The line break the text uses: CR LF when its first line ends so.
inline std::string_view line_break_of(std::string_view text) {
  const size_t newline = text.find('\n');
  return newline != std::string_view::npos && newline > 0 && text[newline - 1] == '\r' ? "\r\n" : "\n";
}

/// One step of indentation in `text`: a tab where lines are indented by
/// tabs, otherwise the commonest increase of indentation from a line to the
/// next, in spaces; two spaces when no line is indented deeper than another.
inline std::string indentation_step(std::string_view text) {
  std::map<size_t, size_t> increases;
  size_t tab_lines = 0, space_lines = 0;
  size_t previous = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t end = line_end(text, start);
    size_t indent = start;
    while (indent < end && is_blank(text[indent])) ++indent;
    if (indent < end) {  // a line with content
      if (indent > start) ++(text[start] == '\t' ? tab_lines : space_lines);
      const size_t width = indent - start;
      if (width > previous) ++increases[width - previous];
      previous = width;
    }
    start = after_line_break(text, end);
  }
  if (tab_lines > space_lines) return "\t";
  const auto commonest = std::max_element(increases.begin(), increases.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
  return std::string(commonest == increases.end() ? 2 : commonest->first, ' ');
}

/// `text`, written as if it started in the first column, made to start at a
/// place whose line is indented by `indentation`: each line after the first
/// gets that indentation, and each line break becomes `line_break`.
inline std::string fit(std::string_view text, std::string_view indentation, std::string_view line_break) {
  std::string out;
  out.reserve(text.size());
  for (size_t start = 0;;) {
    const size_t newline = text.find('\n', start);
    out.append(text.substr(start, newline - start));
    if (newline == std::string_view::npos) return out;
    out += line_break;
    start = newline + 1;
    if (start < text.size() && text[start] != '\n') out += indentation;
  }
}

}  // namespace Tesk::Nix::Edit
