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
 */

/// Operator precedences, loosest first, with Nix's associativity.
const PREC = {
  pipe: 1,
  implication: 2, // right
  or: 3,
  and: 4,
  equality: 5, // non-associative in Nix; parsed left-associative here
  comparison: 6, // non-associative in Nix; parsed left-associative here
  update: 7, // right
  not: 8,
  addition: 9,
  multiplication: 10,
  concatenation: 11, // right
  has_attribute: 12,
  negation: 13,
};

const BINARY_OPERATORS = [
  [prec.left, PREC.pipe, '|>'],
  [prec.right, PREC.pipe, '<|'],
  [prec.right, PREC.implication, '->'],
  [prec.left, PREC.or, '||'],
  [prec.left, PREC.and, '&&'],
  [prec.left, PREC.equality, choice('==', '!=')],
  [prec.left, PREC.comparison, choice('<', '<=', '>', '>=')],
  [prec.right, PREC.update, '//'],
  [prec.left, PREC.addition, choice('+', '-')],
  [prec.left, PREC.multiplication, choice('*', '/')],
  [prec.right, PREC.concatenation, '++'],
];

/// Characters of a path segment.
const PATH_CHAR = '[a-zA-Z0-9._\\-+]';

module.exports = grammar({
  name: 'nix',

  // Nix's whitespace is exactly these four; form feed, vertical tab and
  // no-break space are errors.
  extras: $ => [/[ \t\r\n]/, $.comment],

  word: $ => $.identifier,

  // Keywords that may never stand where an identifier could (`{ if = 1; }`
  // is an error); `or` is missing on purpose, it is a valid attribute name.
  reserved: {
    global: _ => ['if', 'then', 'else', 'assert', 'with', 'let', 'in', 'rec', 'inherit'],
  },

  externals: _ => [],

  conflicts: _ => [],

  rules: {
    // An empty document, or one of comments only, is accepted.
    source_file: $ => optional($._expression),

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
    _parameter: $ => choice($.identifier, alias($.boolean, $.identifier)),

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
      field('name', $.identifier),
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

    _operation: $ => choice(
      $.binary_operation,
      $.negation,
      $.logical_not,
      $.has_attribute,
      $._applied,
    ),

    binary_operation: $ => choice(...BINARY_OPERATORS.map(([assoc, precedence, operator]) =>
      assoc(precedence, seq(
        field('left', $._operation),
        field('operator', operator),
        field('right', $._operation),
      )),
    )),

    negation: $ => prec(PREC.negation, seq('-', field('expression', $._operation))),

    logical_not: $ => prec(PREC.not, seq('!', field('expression', $._operation))),

    has_attribute: $ => prec.left(PREC.has_attribute, seq(
      field('expression', $._operation), '?', field('attrpath', $.attrpath),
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
      $.boolean,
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
      field('path', $.attrpath), '=', field('value', $._expression), ';',
    ),

    inherit: $ => seq(
      'inherit',
      optional(seq('(', field('source', $._expression), ')')),
      repeat(field('attribute', $._attribute_name)),
      ';',
    ),

    attrpath: $ => sep1($._attribute_name, '.'),

    _attribute_name: $ => choice(
      $.identifier,
      alias('or', $.identifier),
      $.string,
      alias($._interpolated_string, $.string),
      $.interpolation,
    ),

    interpolation: $ => seq('${', field('expression', $._expression), '}'),

    // --- Tokens ----------------------------------------------------------

    identifier: _ => /[a-zA-Z_][a-zA-Z0-9_'\-]*/,

    integer: _ => /[0-9]+/,

    // `1.` and `.5` are floats; `01.5` is the integer 01 applied to `.5`, as
    // Nix lexes it, and `1e5` is `1` applied to `e5`.
    float: _ => /(([1-9][0-9]*\.[0-9]*)|(0?\.[0-9]+))([Ee][+-]?[0-9]+)?/,

    boolean: _ => choice('true', 'false'),

    // A string without interpolation is one token. `$$` is two literal
    // dollars, so `"$${x}"` holds no interpolation; a `$` may end the string.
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

    // Higher precedence than a comment, so that `"#"` and `"/*"` stay text.
    _string_fragment: _ => token.immediate(prec(1, repeat1(choice(
      /[^$"\\\x00]/, /\$[^{"\\\x00]/, /\\[^\x00]/, /\$\\[^\x00]/,
    )))),

    _string_end: _ => token.immediate(/\$?"/),

    indented_string: $ => seq(
      "''",
      repeat(choice(
        $._indented_fragment,
        $._indented_escape,
        $.interpolation,
      )),
      token.immediate("''"),
    ),

    _indented_fragment: _ => token.immediate(prec(1, repeat1(choice(
      /[^$'\x00]/, /\$[^{'\x00]/, /'[^'$\x00]/,
    )))),

    // `'''` is two quotes, `''$` a dollar, `''\x` an escape; a lone `$` or `'`
    // is itself.
    _indented_escape: _ => token.immediate(choice("'''", "''$", /''\\[^\x00]/, '$', "'")),

    // A path without interpolation is one token; a trailing slash is an error.
    path: _ => token(choice(
      new RegExp(`${PATH_CHAR}*(/${PATH_CHAR}+)+`),
      new RegExp(`~(/${PATH_CHAR}+)+`),
    )),

    // A path part ending in `/` must be followed by an interpolation.
    _interpolated_path: $ => seq(
      choice($.path, $._path_prefix),
      repeat1(choice(
        $._path_fragment,
        seq(optional($._path_fragment_slash), alias($._path_interpolation, $.interpolation)),
      )),
    ),

    _path_prefix: _ => token(choice(
      new RegExp(`${PATH_CHAR}*(/${PATH_CHAR}+)*/`),
      new RegExp(`~(/${PATH_CHAR}+)*/`),
    )),

    _path_interpolation: $ => seq(
      token.immediate('${'), field('expression', $._expression), '}',
    ),

    _path_fragment: _ => token.immediate(prec(1, new RegExp(`/?${PATH_CHAR}+(/${PATH_CHAR}+)*`))),

    _path_fragment_slash: _ => token.immediate(prec(1, new RegExp(`(/?${PATH_CHAR}+)*/`))),

    search_path: _ => token(new RegExp(`<${PATH_CHAR}+(/${PATH_CHAR}+)*>`)),

    uri: _ => /[a-zA-Z][a-zA-Z0-9+\-.]*:[a-zA-Z0-9%/?:@&=+$,\-_.!~*']+/,

    // A `#` comment ends at a line feed or a lone carriage return.
    comment: _ => token(choice(
      /#[^\r\n\x00]*/,
      /\/\*([^*\x00]|\*+[^*/\x00])*\*+\//,
    )),
  },
});

/// One or more `rule`, separated by `separator`.
function sep1(rule, separator) {
  return seq(rule, repeat(seq(separator, rule)));
}
