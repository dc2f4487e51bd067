/// \file
/// One Nix datum of the data subset (null, bool, integer, float, string, list
/// or attribute set) or, as a leaf, a Nix expression kept as its text.
/// Containers draw on an arena; a value owns no memory of its own beyond its
/// record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "tesk/collections/arena.hpp"
#include "tesk/collections/fwd.hpp"

namespace Tesk::Nix {

using Arena = CollectionsVop::Arena;
using NixStr = ArenaString;

struct NixNull {
  bool operator==(const NixNull&) const = default;
};

struct NixValue;

/// What writing an expression's text needs to know of it, found once when
/// the text was parsed (byte offsets into the text): `text[0, body_end)` is
/// the expression and `text[trailer_start, end)` the comments after it,
/// which end in a `#` comment (and blanks or line breaks) and so need a line
/// break after them; without
/// such a comment both are the text's size. `list_element` says whether the
/// text stands as one list element without parentheses.
struct ExpressionFacts {
  size_t body_end = 0;
  size_t trailer_start = 0;
  bool list_element = false;

  /// Whether the facts fit a text of `size` bytes.
  bool fit(size_t size) const { return body_end <= trailer_start && trailer_start <= size; }
};

/// An expression's text, seen with its facts; valid while the text lives.
struct ExpressionText {
  std::string_view text;
  ExpressionFacts facts;

  std::string_view body() const { return text.substr(0, facts.body_end); }
  /// The final comments without the blanks and line breaks after them;
  /// empty when the text ends in none that needs a line break.
  std::string_view trailer() const {
    const std::string_view comments = text.substr(facts.trailer_start);
    return comments.substr(0, comments.find_last_not_of(" \t\r\n") + 1);
  }
};

/// A Nix expression outside the data subset, kept as its text (UTF-8): a
/// leaf of a value, written as it is. Equal when the texts are.
struct NixExpression {
  NixStr text;
  ExpressionFacts facts;

  bool operator==(const NixExpression& other) const { return text == other.text; }
  ExpressionText view() const { return {std::string_view(text), facts}; }
};

namespace nix {
using array = std::vector<NixValue, CollectionsVop::ArenaAllocator<NixValue>>;
using attrset = CollectionsVop::OrderedMap;

inline constexpr const char* True = "true";
inline constexpr const char* False = "false";
inline constexpr const char* Null = "null";
}  // namespace nix

/// One attribute path while a binding is read; its strings use their arena.
using NixStrings = std::vector<NixStr>;

/// How deeply lists and attribute sets may nest, in reading, writing and the
/// Python conversions alike; one level more raises `NestingTooDeep`.
inline constexpr size_t MAX_DEPTH = 1000;

/// Raised where a value would nest deeper than `MAX_DEPTH`; the module turns
/// it into Python's RecursionError.
struct NestingTooDeep : std::runtime_error {
  NestingTooDeep()
      : std::runtime_error("Nix value nested deeper than " + std::to_string(MAX_DEPTH) + " levels") {}
};

/// Throws `NestingTooDeep` when a container `depth` containers deep would
/// pass the limit.
inline void check_depth(size_t depth) {
  if (depth >= MAX_DEPTH) throw NestingTooDeep();
}

/// The kinds of value, in the order of `NixValue`'s alternatives.
enum class NixKind : uint8_t { null, boolean, integer, floating, string, array, attrset, expression };

/// Copying is deep and allocates from the source's arenas; moving never
/// allocates. Move assignment within one arena transfers storage; across
/// arenas the destination keeps its own arena.
struct NixValue {
  std::variant<NixNull, bool, int64_t, double, NixStr, nix::array, nix::attrset, NixExpression> data;

  NixValue() noexcept : data(NixNull{}) {}
  NixValue(NixNull) noexcept : data(NixNull{}) {}
  NixValue(bool v) noexcept : data(v) {}
  NixValue(int64_t v) noexcept : data(v) {}
  NixValue(double v) noexcept : data(v) {}
  NixValue(NixStr v) noexcept : data(std::move(v)) {}
  NixValue(nix::array v) noexcept : data(std::move(v)) {}
  NixValue(nix::attrset v) noexcept : data(std::move(v)) {}
  NixValue(NixExpression v) noexcept : data(std::move(v)) {}
  /// Text needs an arena: without this, a literal would quietly become a bool.
  NixValue(const char*) = delete;

  NixValue(const NixValue&) = default;
  NixValue(NixValue&&) noexcept = default;
  NixValue& operator=(const NixValue&) = default;
  NixValue& operator=(NixValue&&) noexcept = default;
  ~NixValue() = default;

  /// The kind of the value held; a value left without one by an exception
  /// during assignment counts as null.
  NixKind kind() const noexcept {
    return data.valueless_by_exception() ? NixKind::null : static_cast<NixKind>(data.index());
  }

  bool is_null() const { return std::holds_alternative<NixNull>(data); }
  bool is_bool() const { return std::holds_alternative<bool>(data); }
  bool is_int() const { return std::holds_alternative<int64_t>(data); }
  bool is_float() const { return std::holds_alternative<double>(data); }
  bool is_string() const { return std::holds_alternative<NixStr>(data); }
  bool is_array() const { return std::holds_alternative<nix::array>(data); }
  bool is_attrset() const { return std::holds_alternative<nix::attrset>(data); }
  bool is_expression() const { return std::holds_alternative<NixExpression>(data); }

  /// Each accessor throws std::bad_variant_access on a value of another kind.
  bool& as_bool() { return std::get<bool>(data); }
  const bool& as_bool() const { return std::get<bool>(data); }
  int64_t& as_int() { return std::get<int64_t>(data); }
  const int64_t& as_int() const { return std::get<int64_t>(data); }
  double& as_float() { return std::get<double>(data); }
  const double& as_float() const { return std::get<double>(data); }
  NixStr& as_string() { return std::get<NixStr>(data); }
  const NixStr& as_string() const { return std::get<NixStr>(data); }
  nix::array& as_array() { return std::get<nix::array>(data); }
  const nix::array& as_array() const { return std::get<nix::array>(data); }
  nix::attrset& as_attrset() { return std::get<nix::attrset>(data); }
  const nix::attrset& as_attrset() const { return std::get<nix::attrset>(data); }
  NixExpression& as_expression() { return std::get<NixExpression>(data); }
  const NixExpression& as_expression() const { return std::get<NixExpression>(data); }
};

template <NixKind K>
using AlternativeOf = std::variant_alternative_t<static_cast<size_t>(K), decltype(NixValue::data)>;
static_assert(std::is_same_v<AlternativeOf<NixKind::null>, NixNull>);
static_assert(std::is_same_v<AlternativeOf<NixKind::boolean>, bool>);
static_assert(std::is_same_v<AlternativeOf<NixKind::integer>, int64_t>);
static_assert(std::is_same_v<AlternativeOf<NixKind::floating>, double>);
static_assert(std::is_same_v<AlternativeOf<NixKind::string>, NixStr>);
static_assert(std::is_same_v<AlternativeOf<NixKind::array>, nix::array>);
static_assert(std::is_same_v<AlternativeOf<NixKind::attrset>, nix::attrset>);
static_assert(std::is_same_v<AlternativeOf<NixKind::expression>, NixExpression>);
static_assert(std::variant_size_v<decltype(NixValue::data)> == 8, "every alternative has a kind");

inline const NixValue NULL_VALUE{};

}  // namespace Tesk::Nix
