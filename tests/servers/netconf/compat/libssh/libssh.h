/* Stand-in for <libssh/libssh.h>, for compiling against libnetconf2's headers only.
 *
 * libnetconf2's server and client headers include libssh's headers for three opaque
 * handle types, but the libssh development package is not one of ours (the Debian
 * libnetconf2-dev package does not pull it in). The test server never calls libssh
 * itself, so the handles are enough. Not for any other use. */
#ifndef VELORIN_COMPAT_LIBSSH_H
#define VELORIN_COMPAT_LIBSSH_H

typedef struct ssh_key_struct *ssh_key;
typedef struct ssh_message_struct *ssh_message;
typedef struct ssh_session_struct *ssh_session;

#endif
