/*
 * NETCONF operation vocabularies and their names: edit operations (the nc:operation
 * attribute, RFC 6241 section 7.2), insert operations (RFC 7950 section 7.8.6), and the
 * <edit-config> parameters default-operation, test-option and error-option.
 *
 * The numbers are stored in bytes by the client and compared by number. Number-to-name
 * functions return "" for unknown numbers (never NULL); name-to-number functions return
 * the "none" number (0) for unknown or NULL text.
 *
 * Not for: datastore names (qorv_names.h), the edit logic itself.
 */
#ifndef VELORIN_QORV_OP_H
#define VELORIN_QORV_OP_H

#include <stdint.h>

#include "qorv/qorv_export.h"
#include "qorv/xml_util.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Edit operation. 5 and 6 are the internal load and commit passes; they have names but
 * are never sent. */
typedef enum op_editop_t_ {
    OP_EDITOP_NONE = 0,
    OP_EDITOP_MERGE = 1,
    OP_EDITOP_REPLACE = 2,
    OP_EDITOP_CREATE = 3,
    OP_EDITOP_DELETE = 4,
    OP_EDITOP_LOAD = 5,
    OP_EDITOP_COMMIT = 6,
    OP_EDITOP_REMOVE = 7,
    OP_EDITOP_DELETE_ALL = 8,
    OP_EDITOP_REMOVE_ALL = 9
} op_editop_t;

typedef enum op_insertop_t_ {
    OP_INSOP_NONE = 0,
    OP_INSOP_FIRST = 1,
    OP_INSOP_LAST = 2,
    OP_INSOP_BEFORE = 3,
    OP_INSOP_AFTER = 4
} op_insertop_t;

/* default-operation: 0 not set (never sent), 1 none, 2 merge, 3 replace, 4 not-used
 * (the parameter is left out of the request). */
typedef enum op_defop_t_ {
    OP_DEFOP_NOT_SET = 0,
    OP_DEFOP_NONE = 1,
    OP_DEFOP_MERGE = 2,
    OP_DEFOP_REPLACE = 3,
    OP_DEFOP_NOT_USED = 4
} op_defop_t;

/* test-option: 0 none (not sent), 1 test-then-set, 2 set, 3 test-only. */
typedef enum op_testop_t_ {
    OP_TESTOP_NONE = 0,
    OP_TESTOP_TESTTHENSET = 1,
    OP_TESTOP_SET = 2,
    OP_TESTOP_TESTONLY = 3
} op_testop_t;

/* error-option: 0 none (not sent), 1 stop-on-error, 2 continue-on-error,
 * 3 rollback-on-error. */
typedef enum op_errop_t_ {
    OP_ERROP_NONE = 0,
    OP_ERROP_STOP = 1,
    OP_ERROP_CONTINUE = 2,
    OP_ERROP_ROLLBACK = 3
} op_errop_t;

/* "merge", "replace", "create", "delete", "load", "commit", "remove", "delete-all",
 * "remove-all"; 0 is "none". */
QORV_EXPORT const xmlChar *op_editop_name(op_editop_t op);
QORV_EXPORT op_editop_t op_editop_id(const xmlChar *name);

/* "first", "last", "before", "after". */
QORV_EXPORT const xmlChar *op_insertop_name(op_insertop_t op);
QORV_EXPORT op_insertop_t op_insertop_id(const xmlChar *name);

/* "none", "merge", "replace", "not-used"; 0 gives "". op_defop_id("none") is 1. */
QORV_EXPORT const xmlChar *op_defop_name(op_defop_t op);
QORV_EXPORT op_defop_t op_defop_id(const xmlChar *name);

/* "none", "test-then-set", "set", "test-only". */
QORV_EXPORT const xmlChar *op_testop_name(op_testop_t op);
QORV_EXPORT op_testop_t op_testop_enum(const xmlChar *name);

/* "none", "stop-on-error", "continue-on-error", "rollback-on-error". */
QORV_EXPORT const xmlChar *op_errop_name(op_errop_t op);
QORV_EXPORT op_errop_t op_errop_id(const xmlChar *name);

#ifdef __cplusplus
}
#endif

#endif
