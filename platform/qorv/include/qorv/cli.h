/*
 * Command-line parsers: program arguments and command parameters into a parameter set.
 *
 * A parameter set is a value node of an object (the program's parameter container, or an
 * RPC's input) whose children are the parameters given. Two modes:
 *
 *   CLI_MODE_PROGRAM (1)  argv[1..] are shell words: "--name=value", "--name value",
 *                         "-name", "name=value", and "--flag" for empty leaves.
 *   CLI_MODE_COMMAND (2)  argv[1] is the text after a command word, split by the
 *                         tokenizer (tk.h): "name=value", "name value", "--name=value",
 *                         flags alone, quoted strings, "$var" and "$$var" references,
 *                         inline XML ("config=<config>...</config>") for anyxml and
 *                         container parameters, "@file" for their content, and a
 *                         container given by the name of one of its empty leaves
 *                         ("source=running"). A first word that names no parameter is
 *                         the value of the default parameter: the one the schema names
 *                         (obj_get_main_parameter), else the first mandatory leaf (else
 *                         the only leaf) of the object. Such a word is taken whole up to
 *                         a blank, an "=" in it included when it cannot be a name
 *                         ("http://h/p?a=b"); a later nameless word is an unknown
 *                         parameter.
 * argv[0] is the program or command name and is not parsed.
 *
 * Names match exactly, or with 'autocomp' as a unique abbreviation (an exact name always
 * wins). A leaf-list parameter may be given several times; another parameter given twice
 * is an error (294). Values the type refuses are kept in the set with the status in the
 * node's res, and the first such status is returned; unknown names give 227, "name="
 * without a value 235, an ambiguous abbreviation 381. Errors are logged with log_error
 * unless the options allow unknown parameters (then 227 and 235 are returned quietly and
 * parsing goes on).
 *
 * The set is returned even when the status is not 0 (the caller frees it); NULL only when
 * it cannot be made.
 *
 * Not for: asking for missing parameters, defaults and instance checks (val_util.h).
 */
#ifndef VELORIN_QORV_CLI_H
#define VELORIN_QORV_CLI_H

#include <stdbool.h>
#include <stdint.h>

#include "qorv/obj.h"
#include "qorv/qorv_export.h"
#include "qorv/qorv_names.h"
#include "qorv/runstack.h"
#include "qorv/val.h"
#include "qorv/var.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CLI_MODE_PROGRAM 1u
#define CLI_MODE_COMMAND 2u

/* Data-template substitution run over the parsed set (var_replace_subtree). */
typedef status_t (*cli_replace_fn_t)(runstack_context_t *rcxt, val_value_t *valset);

/* Options of cli_parse_inline2, in the order the engine fills them. */
typedef struct cli_parse_opts_t_ {
    obj_template_t *obj;          /* object whose children are the parameters */
    bool valonly;                 /* only the given values (no defaults): always so */
    bool script;                  /* "$var" references are resolved */
    bool autocomp;                /* unique abbreviations of names */
    bool rawrpc;                  /* anyxml values are kept as raw XML, not loaded */
    bool allow_unknown;           /* unknown, empty and ambiguous parameters pass quietly */
    uint32_t mode;                /* CLI_MODE_* */
    var_load_xml_fn_t loadfn;     /* inline XML and XML files; NULL: kept as raw XML */
    cli_replace_fn_t replacefn;   /* data templates; NULL: none */
} cli_parse_opts_t;

/* Parse argc/argv against the children of 'obj'. 'valonly' as in the options; 'script'
 * resolves "$var" references in program mode (command mode always does). */
QORV_EXPORT val_value_t *cli_parse(runstack_context_t *rcxt, int argc, char *const *argv,
                                   obj_template_t *obj, bool valonly, bool script,
                                   bool autocomp, uint32_t mode, status_t *res);

/* Same with the full option record. */
QORV_EXPORT val_value_t *cli_parse_inline2(runstack_context_t *rcxt, int argc, char *const *argv,
                                           const cli_parse_opts_t *opts, status_t *res);

/* Parse one answer 'strval' for parameter 'parm' into 'valset' (the whole text is the
 * value; a text that is one quoted string is unquoted; "$var" is resolved when
 * 'script'). A value the type refuses: with bad-data ignore it is stored anyway (0), with
 * warn likewise after a warning (0), with check or error nothing is stored and the
 * status is returned. A leaf-list gets one more entry; a leaf that is present is
 * replaced. */
QORV_EXPORT status_t cli_parse_parm_ex(runstack_context_t *rcxt, val_value_t *valset,
                                       obj_template_t *parm, const xmlChar *strval,
                                       bool script, qorv_baddata_t baddata);
/* Same with bad-data check; for an empty leaf 'strval' may be NULL (sets the flag). */
QORV_EXPORT status_t cli_parse_parm(runstack_context_t *rcxt, val_value_t *valset,
                                    obj_template_t *parm, const xmlChar *strval, bool script);

/* One parameter value found by cli_find_values: the parameter and where its value stands
 * in the text (byte offset and length, quotes included; length 0 for "name=" followed by
 * a blank). */
typedef void (*cli_value_fn_t)(obj_template_t *parm, uint32_t offset, uint32_t len,
                               void *cookie);

/* Walk 'text' (what follows a command word) as the command-mode parser reads it against
 * the children of 'obj', without parsing any value, and report each parameter's value in
 * order; also "name = value" with blanks around "=", which the parser refuses but the
 * user meant. For callers that must find a value in the line as typed (masking
 * passwords). 0, 2 for NULL arguments, or the tokenizer's status (nothing reported). */
QORV_EXPORT status_t cli_find_values(obj_template_t *obj, const xmlChar *text, bool autocomp,
                                     cli_value_fn_t fn, void *cookie);

#ifdef __cplusplus
}
#endif

#endif
