/*
 * Enable mode and the enable password of configuration mode. The password's hash is
 * kept in the per-user file "$HOME/.velorin/.tessor.pswd" (one line without a line end:
 * the crypt(3) hash) and held in the default server control block; in the shell
 * program with with-enable-mode on, the password guards enable and configuration mode.
 *
 * Here: reading, writing and removing the file (per-user file kind 9), asking for the
 * password at the terminal with echo off, the commands `enable` and `enable-password`
 * and the configuration-mode keywords `enable-password` and `no enable-password`.
 *
 * Not for: hashing (crypt_util), configuration mode itself (tessor_config).
 */
#ifndef VELORIN_PEMB_TESSOR_PASSWD_H
#define VELORIN_PEMB_TESSOR_PASSWD_H

#include <stddef.h>

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct obj_template_t_;

/* Longest password line read from the terminal, line end included. */
#define TESSOR_PASSWD_MAX_LINE 197u

/* Read the stored hash of 'path' (NULL: the settings' password file). A missing or
 * unreadable file, or an empty one, holds no password. 0; 3 when memory runs out. */
PEMB_EXPORT status_t load_passwd(struct server_cb_t_ *server_cb, const xmlChar *path);
/* Write passwd_hash to 'path' (NULL: the settings' file) when passwd_changed is set:
 * one line without a line end, mode 0600, through a temporary file and a rename. 2002
 * when another client changed the file since it was read. */
PEMB_EXPORT status_t save_passwd(struct server_cb_t_ *server_cb, const xmlChar *path);
/* At exit: save a changed password, then free_local_passwd. NULL is ignored. */
PEMB_EXPORT void passwd_cleanup(struct server_cb_t_ *server_cb);
/* Forget the held password (the clear text wiped first). NULL is ignored. */
PEMB_EXPORT void free_local_passwd(struct server_cb_t_ *server_cb);
/* Delete the password file (NULL: the settings' file); 2002 when another client
 * changed it. */
PEMB_EXPORT status_t remove_passwd_file(struct server_cb_t_ *server_cb, const xmlChar *path);
/* Ask for the enable password when one is held: 0 allowed; 233 a wrong password, a
 * failed read or an unreadable password file; 274 when standard input is not a
 * terminal. A password file deleted while running forgets the password (0). */
PEMB_EXPORT status_t check_config_enabled_password(struct server_cb_t_ *server_cb);
/* Confirm 'password' at the terminal, hash it and save it. */
PEMB_EXPORT status_t config_enable_password(struct server_cb_t_ *server_cb,
                                            const xmlChar *password);

/* Handlers of the client commands `enable` and `enable-password`. */
PEMB_EXPORT status_t do_enable(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                               struct obj_template_t_ *rpc, const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t do_enable_password(struct server_cb_t_ *server_cb,
                                        struct session_cb_t_ *session_cb,
                                        struct obj_template_t_ *rpc, const xmlChar *line,
                                        uint32_t len);
/* The configuration-mode keywords; 'line' is the whole line. */
PEMB_EXPORT status_t process_enable_password(struct server_cb_t_ *server_cb,
                                             struct session_cb_t_ *session_cb,
                                             const xmlChar *line);
PEMB_EXPORT status_t process_no_enable_password(struct server_cb_t_ *server_cb);

/* TRUE when 'line' carries an enable password in clear text (`enable password=...`,
 * `enable-password ...`): such lines stay out of the history. */
PEMB_EXPORT bool passwd_line_has_secret(const char *line);

#ifdef __cplusplus
#include <string>
/* 'line' as it may be shown, logged, kept in the history or recorded: the value of every
 * parameter that the line's command marks as a password replaced by "****". The command
 * is resolved as the dispatcher resolves it (the program's own parameters for a line
 * that starts with the program name) and its parameters are found as the command-line
 * parser finds them, in every form it reads ("name=value", "name = value", "name value",
 * "-name value", "--name=value", abbreviations, the default parameter). A line of such a
 * command that cannot be split (an open quote) keeps only its command word. This is the
 * one place that decides what a secret on a line is. */
PEMB_EXPORT std::string passwd_mask_line(const char *line);
#endif

#endif
