// The text inside strings and after a path's first interpolation, scanned
// here so that nothing there is mistaken for a comment (`"#${x}"`, `''#''`)
// or for whitespace between tokens; comments, paths and URIs, scanned here
// so that no token's look-ahead makes a parse quadratic in the length of the
// text (see scan_path_or_uri, the pathless runs and scan_block_comment); and
// search paths (see scan_search_path).

#include "tree_sitter/alloc.h"
#include "tree_sitter/parser.h"

enum TokenType {
  STRING_FRAGMENT,
  INDENTED_FRAGMENT,
  PATH_FRAGMENT,
  PATH_FRAGMENT_SLASH,
  PATH_END,
  PATH,
  PATH_START,
  URI,
  SEARCH_PATH,
  UNFINISHED_PATH,
  COMMENT,
  UNTERMINATED_COMMENT,
  PATHLESS_RUN,
  KEYWORD_NAME,  // never returned: it follows a keyword used as a name
};

// The longest run of name characters looked through for the `/` of a path
// or the `:` of a URI. A path's first segment names a file, which no Linux
// file system lets exceed 255 bytes (NAME_MAX).
enum { MAX_RUN = 255 };

// A pathless run: a run of name characters known to hold no path or URI from
// the token where it was found to its end, because it ends in neither `/` nor
// `:`, or is longer than MAX_RUN. Without it every token inside the run would
// look ahead again: up to MAX_RUN characters each, many times the parse.
//
// Tree-sitter tells a scanner nothing of where it is, so the run is marked by
// a state of the scanner, which tree-sitter keeps with each token it returns:
// an empty token (an extra, hidden) enters the state at the token that finds
// the run, and another leaves it at the first token that does not start with
// a name character. The marks, being extras, are valid everywhere, so every
// token start calls the scanner and none is missed. Between the two, each
// token starts with a name character and, but for two, ends inside the run:
// `->`, and a name with a `'`, which may be followed at once by a path
// (`a'./b`); the state is left before either.
//
// Short runs are not marked: looking through them again costs less than the
// two empty tokens. Nor are any when the scanner's state could not be
// allocated: everything still reads, only slower.
enum { MIN_PATHLESS_RUN = 32 };

typedef struct {
  bool in_pathless_run;
} Scanner;

void *tree_sitter_nix_external_scanner_create(void) { return ts_calloc(1, sizeof(Scanner)); }
void tree_sitter_nix_external_scanner_destroy(void *payload) { ts_free(payload); }
unsigned tree_sitter_nix_external_scanner_serialize(void *payload, char *buffer) {
  const Scanner *scanner = payload;
  if (!scanner || !scanner->in_pathless_run) return 0;
  buffer[0] = 1;
  return 1;
}
void tree_sitter_nix_external_scanner_deserialize(void *payload, const char *buffer, unsigned length) {
  Scanner *scanner = payload;
  if (scanner) scanner->in_pathless_run = length > 0 && buffer[0] == 1;
}

static void advance(TSLexer *lexer) { lexer->advance(lexer, false); }

// NUL ends the text everywhere: Nix refuses it, so the parse must fail on it.
static bool at_end(TSLexer *lexer) { return lexer->eof(lexer) || lexer->lookahead == 0; }

// Text of a double-quoted string up to `"`, `$"` or an interpolation. `$$`
// is two literal dollars, so `$${` opens nothing; a backslash escapes any
// character, a dollar sign's included.
static bool scan_string_fragment(TSLexer *lexer) {
  bool any = false;
  while (!at_end(lexer) && lexer->lookahead != '"') {
    if (lexer->lookahead == '$') {
      advance(lexer);
      if (lexer->lookahead == '{' || lexer->lookahead == '"') break;
      if (lexer->lookahead == '$') advance(lexer);
    } else if (lexer->lookahead == '\\') {
      advance(lexer);
      if (at_end(lexer)) break;
      advance(lexer);
    } else {
      advance(lexer);
    }
    lexer->mark_end(lexer);
    any = true;
  }
  return any;
}

// Text of an indented string up to its closing `''` or an interpolation.
// `'''`, `''$` and `''\x` are escapes and stay in the text; `$$` is two
// literal dollars, as in a double-quoted string.
static bool scan_indented_fragment(TSLexer *lexer) {
  bool any = false;
  while (!at_end(lexer)) {
    if (lexer->lookahead == '\'') {
      advance(lexer);
      if (lexer->lookahead == '\'') {
        advance(lexer);
        if (lexer->lookahead == '\'' || lexer->lookahead == '$') {
          advance(lexer);
        } else if (lexer->lookahead == '\\') {
          advance(lexer);
          if (at_end(lexer)) break;
          advance(lexer);
        } else {
          break;  // the closing ''
        }
      }
    } else if (lexer->lookahead == '$') {
      advance(lexer);
      if (lexer->lookahead == '{') break;
      if (lexer->lookahead == '$') advance(lexer);
    } else {
      advance(lexer);
    }
    lexer->mark_end(lexer);
    any = true;
  }
  return any;
}

// Characters of a path segment, which include those of a URI's scheme.
static bool is_name_char(int32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-' || c == '+';
}

static bool is_path_char(int32_t c) { return is_name_char(c) || c == '/'; }

static bool is_letter(int32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A name's characters, less the `'` that a name may hold but a run may not.
static bool is_name_start(int32_t c) { return is_letter(c) || c == '_'; }
static bool is_unprimed_name_char(int32_t c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-';
}

static bool is_uri_char(int32_t c) {
  return is_name_char(c) || c == '%' || c == '/' || c == '?' || c == ':' || c == '@' || c == '&' || c == '=' ||
         c == '$' || c == ',' || c == '!' || c == '~' || c == '*' || c == '\'';
}

// Consumes `${` if it comes next.
static bool take_interpolation_opening(TSLexer *lexer) {
  if (lexer->lookahead != '$') return false;
  advance(lexer);
  if (lexer->lookahead != '{') return false;
  advance(lexer);
  return true;
}

// Path text after an interpolation. Text ending in `/` is a token of its own,
// which the grammar lets only an interpolation follow, as Nix refuses a
// trailing slash. Anything but path text or `${` ends the path with an empty
// token, so that nothing after a space or a comment continues it.
static bool scan_path_fragment(TSLexer *lexer, const bool *valid_symbols) {
  int32_t last = 0;
  while (is_path_char(lexer->lookahead)) {
    last = lexer->lookahead;
    advance(lexer);
  }
  if (last != 0) {
    lexer->result_symbol = last == '/' ? PATH_FRAGMENT_SLASH : PATH_FRAGMENT;
    return true;
  }
  if (!valid_symbols[PATH_END]) return false;
  lexer->mark_end(lexer);
  if (lexer->lookahead == '$') {
    advance(lexer);
    if (lexer->lookahead == '{') return false;
  }
  lexer->result_symbol = PATH_END;
  return true;
}

static void skip_whitespace(TSLexer *lexer) {
  while (lexer->lookahead == ' ' || lexer->lookahead == '\t' || lexer->lookahead == '\r' || lexer->lookahead == '\n') {
    lexer->advance(lexer, true);
  }
}

// A `#` comment, the `#` taken. It ends at a line feed or a lone carriage
// return.
static bool scan_line_comment(TSLexer *lexer) {
  while (!at_end(lexer) && lexer->lookahead != '\n' && lexer->lookahead != '\r') advance(lexer);
  lexer->result_symbol = COMMENT;
  return true;
}

// A `/*` comment, the `/*` taken. Without its `*/` it is a token up to the
// end that stands in no rule: were it left to the generated lexer, which
// would fall back to `/`, every later `/*` would be scanned to the end again.
static bool scan_block_comment(TSLexer *lexer) {
  for (;;) {
    if (at_end(lexer)) {
      lexer->result_symbol = UNTERMINATED_COMMENT;
      return true;
    }
    bool star = lexer->lookahead == '*';
    advance(lexer);
    if (star && lexer->lookahead == '/') {
      advance(lexer);
      lexer->result_symbol = COMMENT;
      return true;
    }
  }
}

// The rest of a path, just past its first `/`: segments and the `/` between
// them. Past the first `/` a path is a token whatever follows, so this is
// read once.
//
// Nix lets a plain path end in `/` only right before `${`, or right before
// `/${` (`./a//${b}` is `./a/` joined to `/` and `b`); any other `/` after
// it (`./a/ b`, `./a//b`) is an error, which the token `UNFINISHED_PATH`
// makes ours.
static bool scan_path_rest(TSLexer *lexer) {
  bool segments = false;
  while (is_name_char(lexer->lookahead)) {
    while (is_name_char(lexer->lookahead)) advance(lexer);
    segments = true;
    if (lexer->lookahead != '/') {
      lexer->mark_end(lexer);
      lexer->result_symbol = PATH;
      if (take_interpolation_opening(lexer)) {
        lexer->mark_end(lexer);
        lexer->result_symbol = PATH_START;
      }
      return true;
    }
    advance(lexer);
  }
  // After a `/` that no name character follows.
  if (segments && lexer->lookahead == '/') advance(lexer);
  lexer->mark_end(lexer);
  if (take_interpolation_opening(lexer)) {
    lexer->mark_end(lexer);
    lexer->result_symbol = PATH_START;
    return true;
  }
  lexer->result_symbol = UNFINISHED_PATH;
  return segments;
}

// A search path (`<nixpkgs/lib>`), the `<` next, read wherever it starts, as
// Nix's lexer reads it; false leaves the `<` to the generated lexer. Were
// the whole token left to that lexer, it would read only the `<` where no
// search path may stand (after `-a`, say), and record no look-ahead past it;
// an incremental reparse that reuses that `<` would then miss a search path
// that an edit beyond it completes.
static bool scan_search_path(TSLexer *lexer) {
  advance(lexer);
  for (;;) {
    if (!is_name_char(lexer->lookahead)) return false;
    while (is_name_char(lexer->lookahead)) advance(lexer);
    if (lexer->lookahead == '>') {
      advance(lexer);
      lexer->result_symbol = SEARCH_PATH;
      return true;
    }
    if (lexer->lookahead != '/') return false;
    advance(lexer);
  }
}

// Whether the token starting here, at a name character, ends past the run
// of name characters it starts in: `->`, or a name whose unprimed start
// reaches a `'`.
static bool token_leaves_run(TSLexer *lexer) {
  if (lexer->lookahead == '-') {
    advance(lexer);
    return lexer->lookahead == '>';
  }
  if (!is_name_start(lexer->lookahead)) return false;
  while (is_unprimed_name_char(lexer->lookahead)) advance(lexer);
  return lexer->lookahead == '\'';
}

// The empty token that enters or leaves a pathless run, its end marked.
static bool mark_pathless_run(Scanner *scanner, TSLexer *lexer, bool entering) {
  if (!scanner) return false;
  scanner->in_pathless_run = entering;
  lexer->result_symbol = PATHLESS_RUN;
  return true;
}

// A path, the opening of an interpolated path (its text up to and with the
// first `${`) or a URI, starting with `~` or a name character; false leaves
// the text to the generated lexer, unless the run of name characters here
// is a pathless run. The run before a path's first `/` or a URI's `:` is
// looked through for at most MAX_RUN characters: a longer one holds neither.
static bool scan_path_or_uri(Scanner *scanner, TSLexer *lexer) {
  if (lexer->lookahead == '~') {
    advance(lexer);
    if (lexer->lookahead != '/') return false;
    advance(lexer);
    return scan_path_rest(lexer);
  }
  const int32_t first = lexer->lookahead;
  if (!is_name_char(first)) return false;
  lexer->mark_end(lexer);  // where a pathless run's empty token ends
  bool scheme = is_letter(first);
  bool one_name = is_name_start(first);  // the run so far is one unprimed name
  unsigned length = 0;
  while (is_name_char(lexer->lookahead)) {
    if (++length > MAX_RUN) {
      // A long run that opens with one name is not marked if the name ends it
      // (one token) or goes on past a `'`.
      if (one_name) {
        while (is_unprimed_name_char(lexer->lookahead)) advance(lexer);
        if (!is_name_char(lexer->lookahead)) return false;
      }
      return mark_pathless_run(scanner, lexer, true);
    }
    scheme = scheme && lexer->lookahead != '_';
    one_name = one_name && is_unprimed_name_char(lexer->lookahead);
    advance(lexer);
  }
  if (lexer->lookahead == ':' && scheme) {
    advance(lexer);
    if (!is_uri_char(lexer->lookahead)) return false;
    while (is_uri_char(lexer->lookahead)) advance(lexer);
    lexer->mark_end(lexer);
    lexer->result_symbol = URI;
    return true;
  }
  if (lexer->lookahead == '/') {
    advance(lexer);
    return scan_path_rest(lexer);
  }
  if (lexer->lookahead == ':') return false;  // a URI may start further on (`1+a:b`)
  // A run that is one name is one token, which nothing follows inside it.
  if (length < MIN_PATHLESS_RUN || one_name) return false;
  return mark_pathless_run(scanner, lexer, true);
}

bool tree_sitter_nix_external_scanner_scan(void *payload, TSLexer *lexer, const bool *valid_symbols) {
  Scanner *scanner = payload;
  // During error recovery every symbol is valid; the text of strings and
  // interpolated paths only makes sense in its own places.
  const bool in_text = !(valid_symbols[STRING_FRAGMENT] && valid_symbols[INDENTED_FRAGMENT]) &&
                       (valid_symbols[STRING_FRAGMENT] || valid_symbols[INDENTED_FRAGMENT] ||
                        valid_symbols[PATH_FRAGMENT] || valid_symbols[PATH_END]);
  if (scanner && scanner->in_pathless_run) {
    lexer->mark_end(lexer);
    if (at_end(lexer)) return false;
    if (!in_text && is_name_char(lexer->lookahead) && !token_leaves_run(lexer)) return false;
    return mark_pathless_run(scanner, lexer, false);
  }
  if (in_text) {
    if (valid_symbols[STRING_FRAGMENT]) {
      lexer->result_symbol = STRING_FRAGMENT;
      return scan_string_fragment(lexer);
    }
    if (valid_symbols[INDENTED_FRAGMENT]) {
      lexer->result_symbol = INDENTED_FRAGMENT;
      return scan_indented_fragment(lexer);
    }
    return scan_path_fragment(lexer, valid_symbols);
  }
  // Comments are valid everywhere else, as extras. Paths, URIs and search
  // paths are read wherever they start, valid there or not, as Nix's lexer
  // reads them: `let a = 1; in./b` holds the path `in./b`, an error.
  skip_whitespace(lexer);
  if (lexer->lookahead == '#') {
    advance(lexer);
    return scan_line_comment(lexer);
  }
  if (lexer->lookahead == '/') {
    advance(lexer);
    if (lexer->lookahead == '*') {
      advance(lexer);
      return scan_block_comment(lexer);
    }
    return scan_path_rest(lexer);
  }
  if (lexer->lookahead == '<') return scan_search_path(lexer);
  return scan_path_or_uri(scanner, lexer);
}
