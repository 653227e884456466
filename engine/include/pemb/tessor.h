/*
 * The engine core: program modes, the engine's process-wide state and its accessors,
 * the trace-id counter and the terminal-size probe.
 *
 * Start-up (tessor_init) and shutdown (tessor_cleanup) join this module once the
 * services they call exist; until then the state below keeps its zero values, which
 * are exactly its values before start-up.
 *
 * Not for: settings (tessor_vars.h), server control blocks (tessor_cmd.h).
 */
#ifndef VELORIN_PEMB_TESSOR_H
#define VELORIN_PEMB_TESSOR_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"

struct server_cb_t_;
struct qorv_temp_progcb_t_;

/* Program mode a host passes to start-up. Modes 4 and 5 run as mode 1 with the GUI
 * flag or the gateway flag set; any other number runs with its own number. */
typedef uint32_t program_mode_t;
#define PROG_MODE_NONE ((program_mode_t)0)
#define PROG_MODE_CLIENT ((program_mode_t)1)
#define PROG_MODE_SHELL ((program_mode_t)2)
#define PROG_MODE_CONTROLLER ((program_mode_t)3)
#define PROG_MODE_GUI ((program_mode_t)4)
#define PROG_MODE_GATEWAY ((program_mode_t)5)

/* The host asked for library mode. */
PEMB_EXPORT bool get_library_mode(void);
/* Program mode 5: commands come from the ZeroMQ gateway. */
PEMB_EXPORT bool get_gateway_mode(void);
/* The program's temporary directory (NULL before start-up made it). Every server
 * control block keeps a copy of this handle; the engine core owns it. */
PEMB_EXPORT struct qorv_temp_progcb_t_ *get_temp_progcb(void);

/* Next trace id: never 0 (after 4294967295 comes 1). */
PEMB_EXPORT uint32_t allocate_trace_id(void);

/* Measure the terminal of standard output into the block's terminal lines and columns;
 * 24 lines and 80 columns when the size cannot be read. NULL is ignored. */
PEMB_EXPORT void set_term_dims(struct server_cb_t_ *server_cb);
/* The same for hosts that hold the block as an untyped pointer. */
PEMB_EXPORT void update_term_dims(void *server_cb);

#endif
