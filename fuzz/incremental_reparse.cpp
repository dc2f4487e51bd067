// The editor's splice against a fresh parse: a document that parses takes a
// series of splices. A splice kept must leave the tree a fresh parse of the
// new text gives, node for node; a splice refused must leave text and tree
// as they were, and only a splice whose text does not parse, or that cuts a
// character or writes bytes that are not UTF-8, may be refused. Documents
// are UTF-8, as every Python str is.
//
// The input is the document, then a NUL and the script of splices; without a
// NUL the document's own bytes are the script, so that every seed splices.
// Each splice takes a range of the current text, or the whole of one token,
// and replaces it by bytes of the script, a span of the current text or
// another token's text: the spans keep many splices valid (a name, a
// binding, a bracketed value moved elsewhere), and a token swapped for
// another of its kind takes the editor's path that reparses nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.hpp"
#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/nix/edit/document.hpp"
#include "tesk/nix/edit/errors.hpp"
#include "tesk/nix/syntax_error.hpp"
#include "tesk/utf8.hpp"
#include "trees.hpp"

namespace {

constexpr int MAX_SPLICES = 16;
constexpr size_t MAX_SPAN = 64;
constexpr size_t MAX_TEXT = 1 << 16;

bool whole_characters(std::string_view text, size_t start, size_t end, std::string_view written) {
  return Tesk::utf8::is_boundary(text, start) && Tesk::utf8::is_boundary(text, end) &&
         Tesk::utf8::is_valid(written);
}

std::pair<size_t, size_t> range(FuzzedDataProvider& script, std::string_view text,
                                const std::vector<std::pair<size_t, size_t>>& leaves) {
  if (script.ConsumeBool() && !leaves.empty())
    return leaves[script.ConsumeIntegralInRange<size_t>(0, leaves.size() - 1)];
  const size_t start = script.ConsumeIntegralInRange<size_t>(0, text.size());
  return {start, std::min(text.size(), start + script.ConsumeIntegralInRange<size_t>(0, MAX_SPAN))};
}

std::string replacement(FuzzedDataProvider& script, std::string_view text,
                        const std::vector<std::pair<size_t, size_t>>& leaves) {
  switch (script.ConsumeIntegralInRange(0, 2)) {
    case 0: return script.ConsumeRandomLengthString(MAX_SPAN);
    case 1: {
      const size_t start = script.ConsumeIntegralInRange<size_t>(0, text.size());
      return std::string(text.substr(start, script.ConsumeIntegralInRange<size_t>(0, MAX_SPAN)));
    }
    default: {
      const auto [start, end] = range(script, text, leaves);
      return std::string(text.substr(start, end - start));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [source, script_bytes] = fuzz::split_at_nul(data, size);
  if (!Tesk::utf8::is_valid(source)) return 0;
  std::optional<Tesk::Nix::Edit::Document> document;
  try {
    fuzz::reader();  // loads the language
    document.emplace(std::string(source));
  } catch (const Tesk::Nix::SyntaxError&) {
    return 0;
  }
  FuzzedDataProvider script(reinterpret_cast<const uint8_t*>(script_bytes.data()), script_bytes.size());
  for (int i = 0; i < MAX_SPLICES && script.remaining_bytes() > 0; ++i) {
    const std::string before = document->text();
    const std::vector<std::pair<size_t, size_t>> leaves = fuzz::tokens(document->tree());
    const auto [start, end] = range(script, before, leaves);
    const std::string written = replacement(script, before, leaves);
    if (before.size() - (end - start) + written.size() > MAX_TEXT) break;
    const std::string spliced = before.substr(0, start) + written + before.substr(end);
    const ts::Tree old_tree = document->tree().copy();
    try {
      document->splice(start, end, written);
    } catch (const Tesk::Nix::Edit::EditError&) {
      if (document->text() != before)
        fuzz::fail("a refused splice changed the text", before, document->text());
      fuzz::require_same_tree(document->tree(), old_tree, "a refused splice changed the tree", before);
      if (whole_characters(before, start, end, written) && fuzz::fresh_parse(spliced))
        fuzz::fail("a splice was refused, and its text parses", before, spliced);
      continue;
    }
    if (document->text() != spliced) fuzz::fail("a splice wrote other text", spliced, document->text());
    const ts::Tree fresh = fuzz::fresh_parse(spliced);
    if (!fresh) fuzz::fail("a splice was kept, and its text does not parse", before, spliced);
    fuzz::require_same_tree(document->tree(), fresh, "the reparsed tree is not a fresh parse's", spliced);
  }
  return 0;
}
