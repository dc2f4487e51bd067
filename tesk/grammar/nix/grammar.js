/**
 * @file Tree-sitter grammar for the Nix expression language.
 *
 * The whole language parses, so that a reader of the data subset can stay
 * lenient about everything else. The data paths (`{ a = ...; }`, `[ ... ]`,
 * plain strings, numbers, comments) are deterministic and produce few nodes:
 * a string without interpolation, a path without interpolation, a number and
 * a boolean are each one leaf.
 *
 * Node kinds a reader relies on:
 *   identifier, integer, float, boolean, string, comment, attrset, binding
 *   (fields `path` and `value`), attrpath (children: the segments, as
 *   identifier, string or interpolation), list.
 * `rec { ... }` is an `attrset` whose first child is the anonymous `rec`
 * keyword. `-1` is a `negation` over an unsigned `integer`. Parenthesised
 * expressions are `parenthesized`, indented strings `indented_string`.
 * `true` and `false` are `boolean` where an expression stands and stay
 * `identifier` as attribute names; `or` as an attribute name is an
 * `identifier` too.
 *
 * The rest of the language: function (formals, formal), let_in, let_attrset,
 * with_expression, assert_expression, if_expression, application, select,
 * has_attribute, binary_operation, logical_not, inherit, interpolation, path,
 * search_path, uri. Expressions have no supertype node: it would cost a
 * reduction for every value.
 */

/// Precedences of the operators that Nix lets associate, loosest first.
/// Equality and comparison do not associate (`a == b == c` is an error), and
/// `|>` does not mix with `<|`; those levels are separate rules instead.
const PREC = {
  implication: 1,
  or: 2,
  and: 3,
  update: 4,
  not: 5,
  addition: 6,
  multiplication: 7,
  concatenation: 8,
  has_attribute: 9,
  negation: 10,
};

/// Nix's keywords: never a name, though `or` is still accepted as an
/// attribute name where the rules say so.
const KEYWORDS = ['if', 'then', 'else', 'assert', 'with', 'let', 'in', 'rec', 'inherit', 'or'];

module.exports = grammar({
  name: 'nix',

  // Nix's whitespace is exactly these four; form feed, vertical tab and
  // no-break space are errors. The empty tokens that mark a run of name
  // characters holding no path (src/scanner.c) may stand anywhere.
  extras: $ => [/[ \t\r\n]/, $.comment, $._pathless_run],

  word: $ => $.identifier,

  // Keywords are never identifiers (`{ if = 1; }` is an error); `or` is
  // still accepted where the rules name it, as an attribute name.
  reserved: {
    global: _ => KEYWORDS,
  },

  // Text inside strings, paths, URIs, search paths and comments, and the
  // marks of runs holding no path (src/scanner.c). Two stand in no rule, so
  // that the parse fails on them as Nix's does: a plain path's trailing slash
  // that no interpolation follows, and a `/*` comment without end. The
  // scanner never returns `_keyword_name` (see `_name`).
  externals: $ => [
    $._string_fragment,
    $._indented_fragment,
    $._path_fragment,
    $._path_fragment_slash,
    $._path_end,
    $.path,
    $._path_start,
    $.uri,
    $.search_path,
    $._unfinished_path,
    $.comment,
    $.unterminated_comment,
    $._pathless_run,
    $._keyword_name,
  ],

  // Hidden choices are inlined, so that they cost no reductions of their own.
  inline: $ => [
    $._expression,
    $._data_value,
    $._applied,
    $._selected,
    $._primary,
    $._binding_item,
    $._attribute_name,
    $._name,
    $._parameter,
    $._boolean,
  ],

  rules: {
    // An empty document, or one of comments only, is accepted.
    source_file: $ => optional(choice($._data_value, $._expression)),

    // A value standing alone where the data subset puts one (a binding's
    // value, the document) is taken as it is; through _expression it would
    // cost a reduction per operator level. The precedence says so where the
    // two meet: `a = "x";` ends at the string.
    _data_value: $ => prec(1, choice(
      $.identifier,
      $.integer,
      $.float,
      $._boolean,
      $.string,
      $.indented_string,
      $.path,
      $.attrset,
      $.list,
      alias($._negative_number, $.negation),
      $.negation,
    )),

    _expression: $ => choice(
      $.function,
      $.let_in,
      $.with_expression,
      $.assert_expression,
      $.if_expression,
      $._operation,
    ),

    // --- Functions and scopes --------------------------------------------

    function: $ => choice(
      seq(field('parameter', $._parameter), ':', field('body', $._expression)),
      seq(
        field('formals', $.formals),
        optional(seq('@', field('parameter', $._parameter))),
        ':',
        field('body', $._expression),
      ),
      seq(
        field('parameter', $._parameter), '@', field('formals', $.formals),
        ':', field('body', $._expression),
      ),
    ),

    // `true` and `false` are ordinary names to Nix, so they may name a parameter.
    _parameter: $ => choice($.identifier, alias('true', $.identifier), alias('false', $.identifier)),

    formals: $ => seq(
      '{',
      optional(choice(
        '...',
        seq(
          sep1($.formal, ','),
          optional(seq(',', optional('...'))),
        ),
      )),
      '}',
    ),

    formal: $ => seq(
      field('name', $._name),
      optional(seq('?', field('default', $._expression))),
    ),

    let_in: $ => seq(
      'let',
      repeat($._binding_item),
      'in',
      field('body', $._expression),
    ),

    with_expression: $ => seq(
      'with', field('environment', $._expression), ';', field('body', $._expression),
    ),

    assert_expression: $ => seq(
      'assert', field('condition', $._expression), ';', field('body', $._expression),
    ),

    if_expression: $ => seq(
      'if', field('condition', $._expression),
      'then', field('consequence', $._expression),
      'else', field('alternative', $._expression),
    ),

    // --- Operators -------------------------------------------------------
    // Loosest first: pipes, then `->` `||` `&&`, then `==` `!=`, then the
    // comparisons, then the tight operators down to application.

    _operation: $ => choice(
      alias($._pipe_forward, $.binary_operation),
      alias($._pipe_backward, $.binary_operation),
      $._logic,
    ),

    _pipe_forward: $ => seq(
      field('left', choice(alias($._pipe_forward, $.binary_operation), $._logic)),
      field('operator', '|>'),
      field('right', $._logic),
    ),

    _pipe_backward: $ => seq(
      field('left', $._logic),
      field('operator', '<|'),
      field('right', choice(alias($._pipe_backward, $.binary_operation), $._logic)),
    ),

    _logic: $ => choice(alias($._logic_operation, $.binary_operation), $._equality_level),

    _logic_operation: $ => choice(
      binary(prec.right, PREC.implication, '->', $._logic),
      binary(prec.left, PREC.or, '||', $._logic),
      binary(prec.left, PREC.and, '&&', $._logic),
    ),

    _equality_level: $ => choice(
      alias($._equality, $.binary_operation),
      $._comparison_level,
    ),

    _equality: $ => seq(
      field('left', $._comparison_level),
      field('operator', choice('==', '!=')),
      field('right', $._comparison_level),
    ),

    _comparison_level: $ => choice(alias($._comparison, $.binary_operation), $._tight),

    _comparison: $ => seq(
      field('left', $._tight),
      field('operator', choice('<', '<=', '>', '>=')),
      field('right', $._tight),
    ),

    _tight: $ => choice(
      $.binary_operation,
      $.negation,
      $.logical_not,
      $.has_attribute,
      $._applied,
    ),

    binary_operation: $ => choice(
      binary(prec.right, PREC.update, '//', $._tight),
      binary(prec.left, PREC.addition, choice('+', '-'), $._tight),
      binary(prec.left, PREC.multiplication, choice('*', '/'), $._tight),
      binary(prec.right, PREC.concatenation, '++', $._tight),
    ),

    // `-1` as a value, the same node as any negation but one reduction fewer;
    // the precedence picks it over the general rule where both fit.
    _negative_number: $ => prec(1, seq('-', field('expression', choice($.integer, $.float)))),

    negation: $ => prec(PREC.negation, seq('-', field('expression', $._tight))),

    logical_not: $ => prec(PREC.not, seq('!', field('expression', $._tight))),

    has_attribute: $ => prec.left(PREC.has_attribute, seq(
      field('expression', $._tight), '?', field('attrpath', $.attrpath),
    )),

    // --- Application and selection ---------------------------------------

    _applied: $ => choice($.application, $._selected),

    application: $ => seq(field('function', $._applied), field('argument', $._selected)),

    _selected: $ => choice($.select, $._primary, alias($._or_argument, $.application)),

    select: $ => seq(
      field('expression', $._primary),
      '.',
      field('attrpath', $.attrpath),
      optional(seq('or', field('default', $._selected))),
    ),

    // Nix still reads `f or` as `f` applied to a variable named `or`.
    _or_argument: $ => seq(
      field('function', $._primary),
      field('argument', alias('or', $.identifier)),
    ),

    _primary: $ => choice(
      $.identifier,
      $.integer,
      $.float,
      $._boolean,
      $.string,
      alias($._interpolated_string, $.string),
      $.indented_string,
      $.path,
      alias($._interpolated_path, $.path),
      $.search_path,
      $.uri,
      $.parenthesized,
      $.attrset,
      $.let_attrset,
      $.list,
    ),

    parenthesized: $ => seq('(', field('expression', $._expression), ')'),

    list: $ => seq('[', repeat($._selected), ']'),

    // --- Attribute sets --------------------------------------------------

    attrset: $ => seq(optional('rec'), '{', repeat($._binding_item), '}'),

    // The old `let { ...; body = e; }`, still accepted by Nix.
    let_attrset: $ => seq('let', '{', repeat($._binding_item), '}'),

    _binding_item: $ => choice($.binding, $.inherit),

    binding: $ => seq(
      field('path', $.attrpath), '=', field('value', choice($._data_value, $._expression)), ';',
    ),

    inherit: $ => seq(
      'inherit',
      optional(seq('(', field('source', $._expression), ')')),
      repeat(field('attribute', $._attribute_name)),
      ';',
    ),

    attrpath: $ => sep1($._attribute_name, '.'),

    // A name that is declared or selected: an attribute's, a formal's. It is
    // not the word token `identifier`, for the sake of incremental parsing:
    // the runtime reuses a node whose first token is the word token only if
    // the node was built in the very parse state the parser is in, and a
    // binding never is (it begins where the previous binding is still to be
    // reduced), so every binding would be parsed again. The other branch
    // only makes `identifier` valid here, so that a keyword used as a name
    // is still lexed whole and refused (`{ if = 1; }`) rather than read as
    // two names (`i` `f`); it never completes, as nothing returns
    // `_keyword_name`.
    _name: $ => choice(
      alias($._attribute_identifier, $.identifier),
      seq($.identifier, $._keyword_name),
    ),

    _attribute_name: $ => choice(
      $._name,
      alias('or', $.identifier),
      $.string,
      alias($._interpolated_string, $.string),
      $.interpolation,
    ),

    interpolation: $ => seq('${', field('expression', $._expression), '}'),

    // --- Tokens ----------------------------------------------------------

    // The same names as `identifier` but for the keywords. Defined first, so
    // that where both are valid (see `_name`) a name that both match is this.
    _attribute_identifier: _ => new RegExp(nameExcept(KEYWORDS)),

    identifier: _ => /[a-zA-Z_][a-zA-Z0-9_'\-]*/,

    integer: _ => /[0-9]+/,

    // `1.` and `.5` are floats; `01.5` is the integer 01 applied to `.5`, as
    // Nix lexes it, and `1e5` is `1` applied to `e5`.
    float: _ => /(([1-9][0-9]*\.[0-9]*)|(0?\.[0-9]+))([Ee][+-]?[0-9]+)?/,

    // `true` and `false` are keywords only where an expression stands, and
    // then one leaf each.
    _boolean: $ => choice(alias('true', $.boolean), alias('false', $.boolean)),

    // A string without interpolation is one token: characters, escapes and
    // dollars that open no interpolation (`$$` is two literal dollars, so
    // `"$${x}"` holds none); a `$` may end it.
    string: _ => token(seq(
      '"',
      repeat(choice(/[^$"\\\x00]/, /\$[^{"\\\x00]/, /\\[^\x00]/, /\$\\[^\x00]/)),
      optional('$'),
      '"',
    )),

    _interpolated_string: $ => seq(
      '"',
      repeat(choice($._string_fragment, $.interpolation)),
      $._string_end,
    ),

    _string_end: _ => token.immediate(/\$?"/),

    indented_string: $ => seq(
      "''",
      repeat(choice($._indented_fragment, $.interpolation)),
      token.immediate("''"),
    ),

    // Paths and URIs are scanned in src/scanner.c, which looks no further
    // than 255 bytes for the `/` or `:` that makes a run of name characters
    // one: otherwise every token inside a long run would rescan the rest.
    // A path without interpolation is one `path` token. An interpolated one
    // opens with a token that takes the `${` in, since a path may end in `/`
    // only right before an interpolation (`./a/${b}`, `./${b}`, `~/${b}`,
    // `./a//${b}`), while `a/ b` is a division. After the first
    // interpolation, text and further interpolations follow without space,
    // up to an empty end token. The first interpolation's expression is the
    // path's own `expression`.
    _interpolated_path: $ => seq(
      $._path_start,
      field('expression', $._expression),
      '}',
      repeat(choice(
        $._path_fragment,
        seq(optional($._path_fragment_slash), alias($._path_interpolation, $.interpolation)),
      )),
      $._path_end,
    ),

    _path_interpolation: $ => seq(
      token.immediate('${'), field('expression', $._expression), '}',
    ),
  },
});

/// A binary operation at `precedence` with `associate` (prec.left or
/// prec.right), both operands being `operand`.
function binary(associate, precedence, operator, operand) {
  return associate(precedence, seq(
    field('left', operand),
    field('operator', operator),
    field('right', operand),
  ));
}

/// One or more `rule`, separated by `separator`.
function sep1(rule, separator) {
  return seq(rule, repeat(seq(separator, rule)));
}

/// A pattern for the names `identifier` matches but `words`, spelled out
/// along the words' prefix tree: at each node, either a character that
/// leaves the tree and any name characters after it, or a child's branch;
/// the name may end at any node but a word's end.
function nameExcept(words) {
  const span = (from, to) => Array.from(
    {length: to.charCodeAt(0) - from.charCodeAt(0) + 1},
    (_, i) => String.fromCharCode(from.charCodeAt(0) + i),
  );
  const first = [...span('a', 'z'), ...span('A', 'Z'), '_'];
  const rest = [...first, ...span('0', '9'), '\'', '-'];
  const set = chars => `[${chars.map(c => (c === '-' ? '\\-' : c)).join('')}]`;
  const tree = {};
  for (const word of words) {
    let node = tree;
    for (const c of word) node = node[c] ??= {};
    node.end = true;
  }
  const branches = (node, chars) => {
    const children = Object.keys(node).filter(c => c !== 'end');
    return [
      `${set(chars.filter(c => !children.includes(c)))}${set(rest)}*`,
      ...children.map(c => `${c}(${branches(node[c], rest).join('|')})${node[c].end ? '' : '?'}`),
    ];
  };
  return `(${branches(tree, first).join('|')})`;
}
