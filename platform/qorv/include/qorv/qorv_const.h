/*
 * Numeric vocabularies of the schema side of the core library.
 *
 * Base types, YANG status values, definition kinds, name-match modes, datastore ids and
 * help modes are defined here once, with the numbers callers compare against and store
 * in bytes. Object types live with the object record (obj.h), standard capability ids
 * with the capability lists (cap.h).
 *
 * Not for: status codes (status/status.h), log levels (log.h), display modes.
 */
#ifndef VELORIN_QORV_QORV_CONST_H
#define VELORIN_QORV_QORV_CONST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Base type of a type definition or value node. 1-21 are the YANG built-in types
 * (anyxml and anydata both map to 1); 22-29 are the complex kinds of value nodes. */
typedef enum qorv_btype_t_ {
    QORV_BT_NONE = 0,
    QORV_BT_ANYDATA = 1,
    QORV_BT_BITS = 2,
    QORV_BT_ENUM = 3,
    QORV_BT_EMPTY = 4,
    QORV_BT_BOOLEAN = 5,
    QORV_BT_INT8 = 6,
    QORV_BT_INT16 = 7,
    QORV_BT_INT32 = 8,
    QORV_BT_INT64 = 9,
    QORV_BT_UINT8 = 10,
    QORV_BT_UINT16 = 11,
    QORV_BT_UINT32 = 12,
    QORV_BT_UINT64 = 13,
    QORV_BT_DECIMAL64 = 14,
    QORV_BT_FLOAT64 = 15,
    QORV_BT_STRING = 16,
    QORV_BT_BINARY = 17,
    QORV_BT_INSTANCE_ID = 18,
    QORV_BT_UNION = 19,
    QORV_BT_LEAFREF = 20,
    QORV_BT_IDREF = 21,
    QORV_BT_SLIST = 22,      /* list of strings (leaf-list value kept as one node) */
    QORV_BT_CONTAINER = 23,
    QORV_BT_CHOICE = 24,
    QORV_BT_CASE = 25,
    QORV_BT_LIST = 26,
    QORV_BT_EXTERN = 27,     /* value held in an outside file */
    QORV_BT_INTERN = 28,     /* a whole request element held as a buffer */
    QORV_BT_LEAF_LIST = 29
} qorv_btype_t;

#define QORV_FIRST_DATATYPE QORV_BT_ANYDATA
#define QORV_LAST_DATATYPE QORV_BT_IDREF

/* YANG status statement value. */
typedef enum qorv_yang_status_t_ {
    QORV_YSTATUS_NONE = 0,
    QORV_YSTATUS_CURRENT = 1,
    QORV_YSTATUS_DEPRECATED = 2,
    QORV_YSTATUS_OBSOLETE = 3
} qorv_yang_status_t;

/* Kind of a named definition, a byte passed by pointer to definition searches:
 * 0 asks for any kind and receives the kind found. */
typedef uint8_t qorv_node_t;
enum {
    QORV_NT_NONE = 0,
    QORV_NT_TYP = 1,
    QORV_NT_GRP = 2,
    QORV_NT_OBJ = 4
};

/* Name-match modes, in the core library's numbering (the match-names setting):
 * 0 invalid, 1 exact, 2 exact-nocase, 3 one, 4 one-nocase, 5 first, 6 first-nocase.
 * Their text forms are in qorv_names.h. Partial means "the name starts
 * with the given text". Tie-breaks, whatever the mode: an exact, case-sensitive match
 * always wins; then, in the nocase modes, a case-insensitive whole-name match; only then
 * partial matches are considered.
 *   exact        whole name, case-sensitive
 *   exact-nocase whole name, ASCII case ignored; several such names -> 381
 *   one          partial match that must be unique; several -> 381
 *   one-nocase   same, case ignored
 *   first        first partial match in schema order
 *   first-nocase same, case ignored
 * An invalid mode (0 or above 6) matches nothing. */
typedef enum qorv_name_match_t_ {
    QORV_MATCH_INVALID = 0,
    QORV_MATCH_EXACT = 1,
    QORV_MATCH_EXACT_NOCASE = 2,
    QORV_MATCH_ONE = 3,
    QORV_MATCH_ONE_NOCASE = 4,
    QORV_MATCH_FIRST = 5,
    QORV_MATCH_FIRST_NOCASE = 6
} qorv_name_match_t;

/* Datastore id, kept in one byte. */
typedef enum qorv_datastore_t_ {
    QORV_DS_NONE = 0,        /* state data, retrieved with <get> */
    QORV_DS_CANDIDATE = 1,
    QORV_DS_RUNNING = 2,
    QORV_DS_STARTUP = 3,
    QORV_DS_INTENDED = 4,
    QORV_DS_OPERATIONAL = 5
} qorv_datastore_t;

/* Help detail of dumps and listings. */
typedef enum help_mode_t_ {
    HELP_MODE_NONE = 0,
    HELP_MODE_BRIEF = 1,
    HELP_MODE_NORMAL = 2,
    HELP_MODE_FULL = 3
} help_mode_t;

#ifdef __cplusplus
}
#endif

#endif
