// The text inside strings and after a path's first interpolation. It is
// scanned here rather than by the generated lexer so that nothing there is
// mistaken for a comment (`"#${x}"`, `''#''`) or for whitespace between tokens.

#include "tree_sitter/parser.h"

enum TokenType {
  STRING_FRAGMENT,
  INDENTED_FRAGMENT,
  PATH_FRAGMENT,
  PATH_FRAGMENT_SLASH,
  PATH_END,
};

void *tree_sitter_nix_external_scanner_create(void) { return NULL; }
void tree_sitter_nix_external_scanner_destroy(void *payload) { (void)payload; }
unsigned tree_sitter_nix_external_scanner_serialize(void *payload, char *buffer) {
  (void)payload;
  (void)buffer;
  return 0;
}
void tree_sitter_nix_external_scanner_deserialize(void *payload, const char *buffer, unsigned length) {
  (void)payload;
  (void)buffer;
  (void)length;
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

static bool is_path_char(int32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-' || c == '+' || c == '/';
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

bool tree_sitter_nix_external_scanner_scan(void *payload, TSLexer *lexer, const bool *valid_symbols) {
  (void)payload;
  // During error recovery every symbol is valid; these tokens only make sense in their own places.
  if (valid_symbols[STRING_FRAGMENT] && valid_symbols[INDENTED_FRAGMENT]) return false;
  if (valid_symbols[STRING_FRAGMENT]) {
    lexer->result_symbol = STRING_FRAGMENT;
    return scan_string_fragment(lexer);
  }
  if (valid_symbols[INDENTED_FRAGMENT]) {
    lexer->result_symbol = INDENTED_FRAGMENT;
    return scan_indented_fragment(lexer);
  }
  if (valid_symbols[PATH_FRAGMENT] || valid_symbols[PATH_END]) return scan_path_fragment(lexer, valid_symbols);
  return false;
}
