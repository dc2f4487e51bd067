/// \file
/// The text an edit writes for a new value: data laid out as the writer lays
/// it out, with the Nix expressions in it as they are, fitted to the place
/// it goes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/nix/edit/data_text.hpp"
#include "tesk/nix/edit/layout.hpp"
#include "tesk/nix/grammar.hpp"
#include "tesk/nix/value.hpp"

namespace Tesk::Nix::Edit {

/// What an edit writes: data, laid out as the writer lays it out, where
/// expressions (`NixExpression`) may stand as leaves or as the whole value,
/// each written as its text is.
struct NewValue {
  static NewValue of_data(const NixValue& data) { return {&data}; }

  const NixValue* data = nullptr;
};

/// The text written for a value: `text`, and the final comments of a whole
/// value that is an expression (see `NixExpression`), to be written after
/// the place ends (after a binding's `;`) and followed by a line break.
struct Rendered {
  std::string text;
  std::string_view trailer;

  /// `text` and the `trailer` after `end`, what closes the place; a line
  /// break and `indentation` after the trailer unless `line_ends`, when the
  /// text after it breaks the line already.
  std::string with_trailer(std::string_view end, bool line_ends, std::string_view line_break,
                           std::string_view indentation) const {
    std::string out = text + std::string(end);
    if (trailer.empty()) return out;
    out += " " + std::string(trailer);
    if (!line_ends) out += std::string(line_break) + std::string(indentation);
    return out;
  }
};

class Renderer {
 public:
  /// Writes for a document whose text is `text`; both must outlive this.
  Renderer(const NixKinds& kinds, const std::string& text) : kinds_(kinds), text_(text) {}

  /// The text of `value` where a line indented by `indentation` holds it;
  /// in a list, parenthesised where it would not be one element. `replaced`
  /// is the value it replaces, if any. The trailer views `value`'s text.
  Rendered render(NewValue value, std::string_view indentation, bool in_list, ts::Node replaced) {
    const NixValue& data = *value.data;
    if (data.is_expression()) {
      const ExpressionText expression = data.as_expression().view();
      std::string body(expression.body());
      if (in_list && !expression.facts.list_element) body = "(" + body + ")";
      return {std::move(body), expression.trailer()};
    }
    const std::string_view line_break = line_break_of(text_);
    if (data.is_string() && !replaced.isNull() && replaced.getSymbol() == kinds_.indented_string) {
      if (std::optional<std::string> indented =
              indented_string(data.as_string(), indentation, step(), line_break))
        return {std::move(*indented), {}};
    }
    return {data_text(data, in_list, indentation, step(), line_break), {}};
  }

  /// The line break the text uses.
  std::string_view line_break() const { return line_break_of(text_); }

  /// The text's indentation step, found once: what edits write keeps it.
  const std::string& step() {
    if (!step_) step_ = indentation_step(text_);
    return *step_;
  }

 private:
  const NixKinds& kinds_;
  const std::string& text_;
  std::optional<std::string> step_;
};

}  // namespace Tesk::Nix::Edit
