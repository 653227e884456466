/*
 * Programs outside the engine: the run-shell command and custom commands.
 *
 * One routine (int_start_shell_command) builds a command line and runs it with
 * system(); it is the only place where the engine starts another program. The
 * interpreter setting is used as written (it may carry options); the script path and
 * every argument are quoted with the shell's own rule, so each reaches the script as
 * exactly one argument, byte for byte, whatever it holds (blanks, quotes, "$(...)",
 * newlines, an empty text). The quoted line holds at most SHELL_LINE_MAX characters;
 * a longer one runs nothing (106).
 *
 * A custom command is an RPC of another module that the custom-command setting names:
 * typing it runs the script of the same name (".py", ".sh" or a script of our own
 * command language) with four positional arguments (module@revision:rpc, user@host, the
 * input file, the log level). The input file of a Python or shell script is removed
 * once the interpreter returns; that of a script of our own language lives as long as
 * its run-stack level (end, error or cancel removes it).
 *
 * Not for: the scripts of our own command language themselves (the run stack).
 */
#ifndef VELORIN_PEMB_TESSOR_SHELL_H
#define VELORIN_PEMB_TESSOR_SHELL_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "pemb/tessor.h"
#include "qorv/obj.h"
#include "qorv/val.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;

/* The longest command line, interpreter included (the buffer holds one more byte). */
#define SHELL_LINE_MAX 2047u

/* Script kinds of a custom command. */
#define CUSTOM_KIND_PYTHON 1u
#define CUSTOM_KIND_SHELL 2u
#define CUSTOM_KIND_TESSOR 3u

/* One custom-command run (on the handler's stack). */
typedef struct custom_cmd_t_ {
    obj_template_t *rpc;
    uint32_t script_kind;           /* CUSTOM_KIND_ */
    xmlChar *script_path;           /* owned by the handler */
    const xmlChar *username;        /* of the connected session; NULL: none */
    const xmlChar *hostname;
    const xmlChar *input_file;      /* NULL: the command has no input */
} custom_cmd_t;

#ifdef __cplusplus
extern "C" {
#endif
/* Run a shell or Python script found on the script search path with P1 to P9 of
 * 'valset' (module tessor; absent ones leave no gap). 0, or the failure (logged). */
PEMB_EXPORT status_t do_start_shell_command(struct server_cb_t_ *server_cb,
                                            const xmlChar *script, val_value_t *valset);
#ifdef __cplusplus
}
#endif

/* The same with the arguments as a vector ('argc' of them, none NULL): for callers that
 * hold server text (event handlers). */
PEMB_EXPORT status_t pemb_start_shell_argv(struct server_cb_t_ *server_cb,
                                           const xmlChar *script,
                                           const xmlChar *const *argv, uint32_t argc);

/* The interpreter for 'path': a name longer than 3 characters ending in ".py" (case
 * counts) takes 'python_cmd' (empty or NULL: "/bin/bash"). Otherwise, with S the shell
 * setting: program mode 2 takes S, else 'shell_env', else "/bin/bash"; other modes take
 * S unless it is unset or "/bin/bash", else 'shell_env', else "/bin/bash". The result
 * is one of the arguments or the constant. */
PEMB_EXPORT const xmlChar *choose_shell_interpreter(program_mode_t program_mode,
                                                    const xmlChar *path,
                                                    const xmlChar *shell_cmd,
                                                    const xmlChar *python_cmd,
                                                    const char *shell_env);

/* Append a blank and 'value' as one shell word ('...' with each ' written '\''), to
 * 'buff' of SHELL_LINE_MAX + 1 bytes holding '*len' characters. 106 when it would not
 * fit ('buff' then unchanged). */
PEMB_EXPORT status_t append_shell_word(xmlChar *buff, uint32_t *len, const xmlChar *value);

/* Append the four positional arguments of a custom command at 'buff' (holding
 * 'curlen' characters of a SHELL_LINE_MAX + 1 byte line); '*added' gets the number of
 * characters added. 106 when the line would grow past SHELL_LINE_MAX. */
PEMB_EXPORT status_t fill_custom_params(const custom_cmd_t *cmd, xmlChar *buff,
                                        uint32_t curlen, uint32_t *added);
/* The text of positional argument 1 to 4 of a custom command ("none" for what is
 * missing); NULL for another position or memory failure. The caller frees it. */
PEMB_EXPORT xmlChar *custom_param_text(const custom_cmd_t *cmd, uint32_t position);

/* The common routine: 'script' searched on the path, or (NULL) the path of 'cmd'. */
PEMB_EXPORT status_t int_start_shell_command(struct server_cb_t_ *server_cb,
                                             const xmlChar *script, val_value_t *valset,
                                             custom_cmd_t *cmd);

/* Command handlers. */
PEMB_EXPORT status_t do_run_shell(struct server_cb_t_ *server_cb,
                                  struct session_cb_t_ *session_cb, obj_template_t *rpc,
                                  const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t do_custom_command(struct server_cb_t_ *server_cb,
                                       struct session_cb_t_ *session_cb, obj_template_t *rpc,
                                       const xmlChar *line, uint32_t len);
/* Enter one custom command in the table (client, shell and controller modes). */
PEMB_EXPORT status_t register_custom_command(struct server_cb_t_ *server_cb,
                                             const xmlChar *modname, const xmlChar *rpcname,
                                             bool top);

#endif
