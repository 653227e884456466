/*
 * Token chains: the tokenizer shared by the command-line parsers, the pipe splitter,
 * configuration mode and the show-data path reader.
 *
 * A chain is set up with one text (tk_setup_chain_cli / tk_setup_chain_cli_line), which it
 * copies, and tk_tokenize_input splits that text into tokens kept in order. Each token has
 * a type (tk_type_t; the numbers are compared by callers, e.g. "*" is 26), its value (for
 * quoted strings the text without quotes, escapes resolved), the column of its first
 * character (counted from 1) and its length in the source text. A cursor walks the chain:
 * tk_advance moves to the next token, tk_next_* peek at the token after the cursor.
 *
 * Command-line rules:
 *  - white space separates tokens; "|" (bar), "=" and a lone "*" are tokens of their own;
 *  - "..." is a string with the escapes \" \\ \n \t; '...' is a string taken as written;
 *    a bar or blank inside quotes stays in the string; an open quote gives 239;
 *  - any other run of characters is a word, classified as identifier, prefixed name
 *    ("prefix:name"), variable reference ("$name", "$$name"), number, or plain text.
 *    Inside a word, text in square brackets (XPath predicates) is kept whole, quotes and
 *    blanks included; the first "=" of a word ends it;
 *  - right after "=", a value that starts with "<" runs to the end of the XML element it
 *    opens, one that starts with "{" or "[" to its matching bracket (JSON), so inline XML
 *    and JSON values are one token each (types TK_TT_XMLSTRING, TK_TT_JSONSTRING).
 * Text is limited to TK_MAX_TEXT bytes (else 237) and a chain to TK_MAX_TOKENS tokens
 * (else 259), so hostile input cannot exhaust memory.
 *
 * Not for: YANG module text, XPath expressions (xpath.h has its own lexer).
 */
#ifndef VELORIN_QORV_TK_H
#define VELORIN_QORV_TK_H

#include <stdbool.h>
#include <stdint.h>

#include "qorv/dlq.h"
#include "qorv/qorv_const.h"
#include "qorv/qorv_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

struct qorv_module_t_;

typedef enum tk_type_t_ {
    TK_TT_NONE = 0,
    TK_TT_LBRACE = 1,      /* { */
    TK_TT_RBRACE = 2,      /* } */
    TK_TT_SEMICOL = 3,     /* ; */
    TK_TT_LPAREN = 4,      /* ( */
    TK_TT_RPAREN = 5,      /* ) */
    TK_TT_LBRACK = 6,      /* [ */
    TK_TT_RBRACK = 7,      /* ] */
    TK_TT_COMMA = 8,       /* , */
    TK_TT_EQUAL = 9,       /* = */
    TK_TT_BAR = 10,        /* | */
    TK_TT_FSLASH = 11,     /* / */
    TK_TT_PERIOD = 12,     /* . */
    TK_TT_RANGESEP = 13,   /* .. */
    TK_TT_COLON = 14,      /* : */
    TK_TT_DBLCOLON = 15,   /* :: */
    TK_TT_ATSIGN = 16,     /* @ */
    TK_TT_PLUS = 17,       /* + */
    TK_TT_MINUS = 18,      /* - */
    TK_TT_LT = 19,         /* < */
    TK_TT_GT = 20,         /* > */
    TK_TT_LEQUAL = 21,     /* <= */
    TK_TT_GEQUAL = 22,     /* >= */
    TK_TT_NOTEQUAL = 23,   /* != */
    TK_TT_DBLFSLASH = 24,  /* // */
    TK_TT_QMARK = 25,      /* ? */
    TK_TT_STAR = 26,       /* * */
    TK_TT_TSTRING = 30,    /* word that fits no narrower class */
    TK_TT_MSTRING = 31,    /* prefixed name "prefix:name" */
    TK_TT_ID = 32,         /* identifier */
    TK_TT_QSTRING = 33,    /* "double quoted" */
    TK_TT_SQSTRING = 34,   /* 'single quoted' */
    TK_TT_VARBIND = 35,    /* $name or $$name */
    TK_TT_DNUM = 36,       /* decimal integer, optional sign */
    TK_TT_RNUM = 37,       /* real number */
    TK_TT_XMLSTRING = 38,  /* inline XML value after "=" */
    TK_TT_JSONSTRING = 39  /* inline JSON value after "=" */
} tk_type_t;

#define TK_MAX_TEXT 1048576u   /* bytes of text one chain accepts */
#define TK_MAX_TOKENS 65536u   /* tokens of one chain */

typedef struct tk_token_t_ {
    dlq_hdrT qhdr;
    tk_type_t typ;
    xmlChar *val;          /* value, owned; quoted strings without quotes */
    uint32_t linenum;      /* always 1 for command-line text */
    uint32_t linepos;      /* column of the first source character, from 1 */
    uint32_t len;          /* length in the source text, quotes included */
} tk_token_t;

typedef struct tk_chain_t_ {
    dlq_hdrT tokenQ;       /* tk_token_t in source order */
    tk_token_t *cur;       /* cursor; NULL before the first token */
    xmlChar *text;         /* copy of the source text */
    uint32_t count;        /* number of tokens */
    bool is_line;          /* set up by tk_setup_chain_cli_line */
} tk_chain_t;

/* A new empty chain, NULL when memory runs out; tk_free_chain frees it and its tokens. */
QORV_EXPORT tk_chain_t *tk_new_chain(void);
QORV_EXPORT void tk_free_chain(tk_chain_t *tkc);

/* Give the chain its text (copied; previous tokens are dropped). 2 for NULL arguments,
 * 3 when memory runs out, 237 above TK_MAX_TEXT. The _line form is used for a whole
 * command line (command word included); tokenizing is the same. */
QORV_EXPORT status_t tk_setup_chain_cli(tk_chain_t *tkc, const xmlChar *text);
QORV_EXPORT status_t tk_setup_chain_cli_line(tk_chain_t *tkc, const xmlChar *text);

/* Split the chain's text into tokens; 'mod' is not used for command-line text and may be
 * NULL. 0, 239 for an open quote, 238 for an unbalanced inline XML or JSON value, 259
 * above TK_MAX_TOKENS, 3 when memory runs out. The cursor is reset. */
QORV_EXPORT status_t tk_tokenize_input(tk_chain_t *tkc, struct qorv_module_t_ *mod);

/* ---- walking ---- */
/* Put the cursor back before the first token. */
QORV_EXPORT void tk_reset_chain(tk_chain_t *tkc);
/* Move to the next token: 0, or 244 at the end (the cursor stays). */
QORV_EXPORT status_t tk_advance(tk_chain_t *tkc);
/* The token under the cursor (NULL before the first advance). */
QORV_EXPORT tk_token_t *tk_cur_token(const tk_chain_t *tkc);
/* The token after the cursor without moving, its type (TK_TT_NONE at the end) and
 * value (NULL at the end). */
QORV_EXPORT tk_token_t *tk_next_token(const tk_chain_t *tkc);
QORV_EXPORT tk_type_t tk_next_typ(const tk_chain_t *tkc);
QORV_EXPORT const xmlChar *tk_next_val(const tk_chain_t *tkc);
/* Plain walk independent of the cursor. */
QORV_EXPORT tk_token_t *tk_first_token(const tk_chain_t *tkc);
QORV_EXPORT tk_token_t *tk_next_token_of(const tk_token_t *tk);
QORV_EXPORT uint32_t tk_token_count(const tk_chain_t *tkc);

/* Token accessors (NULL-safe). */
QORV_EXPORT tk_type_t tk_get_token_type(const tk_token_t *tk);
QORV_EXPORT const xmlChar *tk_get_token_val(const tk_token_t *tk);
QORV_EXPORT uint32_t tk_get_token_linepos(const tk_token_t *tk);
QORV_EXPORT uint32_t tk_get_token_len(const tk_token_t *tk);
/* True for the string-like types (30 to 39). */
QORV_EXPORT bool tk_type_is_string(tk_type_t typ);

/* Name of a token type ("identifier", "bar", ...); "none" for unknown numbers. */
QORV_EXPORT const char *tk_get_token_name(tk_type_t typ);

/* Log every token at debug3: type name, column, length and value. */
QORV_EXPORT void tk_dump_chain(const tk_chain_t *tkc);

/* Name of a base type: the YANG built-in names, "anydata", and for the complex kinds
 * "slist", "container", "choice", "case", "list", "external", "internal", "leaf-list";
 * "none" for QORV_BT_NONE and unknown numbers. */
QORV_EXPORT const xmlChar *tk_get_btype_sym(qorv_btype_t btyp);

#ifdef __cplusplus
}
#endif

#endif
