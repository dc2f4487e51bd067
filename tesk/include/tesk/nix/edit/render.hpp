/// \file
/// The text an edit writes for a new value: data laid out as the writer lays
/// it out, or a Nix expression as it is, fitted to the place it goes.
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

/// What an edit writes: `data`, laid out as the writer lays it out, or, when
/// `data` is null, `expression`, Nix text written as it is.
struct NewValue {
  static NewValue of_data(const NixValue& data) { return {&data, {}}; }
  static NewValue of_expression(std::string_view expression) { return {nullptr, expression}; }

  const NixValue* data = nullptr;
  std::string_view expression = {};
};

class Renderer {
 public:
  /// Writes for a document whose text is `text`; both must outlive this.
  Renderer(const NixKinds& kinds, const std::string& text) : kinds_(kinds), text_(text) {}

  /// The text of `value` where a line indented by `indentation` holds it;
  /// in a list, parenthesised where it would not be one element. `replaced`
  /// is the value it replaces, if any; `parser` parses an expression alone.
  std::string render(NewValue value, std::string_view indentation, bool in_list, ts::Node replaced,
                     ts::Parser& parser) {
    const std::string_view line_break = line_break_of(text_);
    if (!value.data) {
      const ts::Tree tree = parser.parseString(value.expression);
      std::string written(value.expression);
      // What follows would be part of a final line comment.
      if (ends_in_line_comment(tree.getRootNode(), value.expression))
        written += std::string(line_break) + std::string(indentation);
      if (in_list && !is_list_element(tree.getRootNode())) return "(" + written + ")";
      return written;
    }
    const NixValue& data = *value.data;
    if (data.is_string() && !replaced.isNull() && replaced.getSymbol() == kinds_.indented_string) {
      if (std::optional<std::string> indented =
              indented_string(data.as_string(), indentation, step(), line_break))
        return *indented;
    }
    return data_text(data, in_list, indentation, step(), line_break);
  }

  /// The text's indentation step, found once: what edits write keeps it.
  const std::string& step() {
    if (!step_) step_ = indentation_step(text_);
    return *step_;
  }

 private:
  /// Whether the expression whose tree's root is `root` stands as one list
  /// element without parentheses.
  bool is_list_element(ts::Node root) const {
    for (ts::Node child : ts::Children{root}) {
      if (!child.isNamed() || child.getSymbol() == kinds_.comment) continue;
      const ts::Symbol kind = child.getSymbol();
      const ts::Symbol atoms[] = {kinds_.identifier,    kinds_.integer,     kinds_.floating,
                                  kinds_.boolean,       kinds_.string,      kinds_.indented_string,
                                  kinds_.path_literal,  kinds_.search_path, kinds_.uri,
                                  kinds_.parenthesized, kinds_.attrset,     kinds_.let_attrset,
                                  kinds_.list,          kinds_.select};
      return std::find(std::begin(atoms), std::end(atoms), kind) != std::end(atoms);
    }
    return false;
  }

  /// Whether `expression`, whose tree's root is `root`, ends in a `#` comment.
  bool ends_in_line_comment(ts::Node root, std::string_view expression) const {
    const uint32_t count = root.getChildCount();
    if (count == 0) return false;
    const ts::Node last = root.getChild(count - 1);
    const ts::Extent<uint32_t> range = last.getByteRange();
    return last.getSymbol() == kinds_.comment && expression[range.start] == '#' &&
           only_blanks(expression, range.end, expression.size());
  }

  const NixKinds& kinds_;
  const std::string& text_;
  std::optional<std::string> step_;
};

}  // namespace Tesk::Nix::Edit
