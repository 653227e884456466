/*
 * Type definitions and typedefs of loaded YANG modules.
 *
 * A typ_def_t is the effective type of a leaf, leaf-list, typedef or union member, as
 * the library imports it from the compiled schema: its base type, the name it was
 * referred to by (a typedef name such as "ip-address", or the built-in name), and the
 * restrictions in force after the whole typedef chain is applied (ranges, lengths,
 * patterns, enums or bits, fraction digits, leafref path, identityref bases, union
 * members). A typ_template_t is a typedef statement (name, units, default, status,
 * texts and its typ_def_t). Records belong to their module and live as long as it.
 *
 * Not for: value parsing or checking (the value code uses these records), XPath.
 */
#ifndef VELORIN_QORV_TYP_H
#define VELORIN_QORV_TYP_H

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
struct qorv_identity_t_;
struct typ_template_t_;

/* One interval of a range or length restriction. Bounds are kept as written ("min" and
 * "max" resolved to the type's limits) and as numbers: signed and unsigned integers in
 * lb_i/ub_i and lb_u/ub_u, decimal64 and float64 in lb_d/ub_d (decimal64 also as the
 * scaled integer in lb_i/ub_i). Lengths use the unsigned fields. */
typedef struct typ_rangedef_t_ {
    dlq_hdrT qhdr;
    xmlChar *lbstr;
    xmlChar *ubstr;
    int64_t lb_i, ub_i;
    uint64_t lb_u, ub_u;
    double lb_d, ub_d;
} typ_rangedef_t;

/* A pattern restriction: XSD regular expression as written. */
typedef struct typ_pattern_t_ {
    dlq_hdrT qhdr;
    xmlChar *pattern;
    bool invert;            /* modifier invert-match */
    xmlChar *errmsg;        /* error-message or NULL */
    xmlChar *errapptag;     /* error-app-tag or NULL */
} typ_pattern_t;

/* An enum (value) or a bit (position) of the effective type. */
typedef struct typ_enum_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;
    int32_t val;            /* enum value */
    uint32_t pos;           /* bit position */
    qorv_yang_status_t status;
    xmlChar *descr;
    xmlChar *ref;
} typ_enum_t;

/* A base of an identityref, as written and resolved. */
typedef struct typ_idref_t_ {
    dlq_hdrT qhdr;
    xmlChar *modname;       /* module of the base identity */
    xmlChar *name;
    struct qorv_identity_t_ *identity;   /* not owned; NULL when not resolved */
} typ_idref_t;

typedef struct typ_def_t_ {
    dlq_hdrT qhdr;          /* link in a union's member queue */
    qorv_btype_t btyp;
    xmlChar *typname;       /* name as referenced: typedef name or built-in name */
    xmlChar *prefix;        /* prefix as written, NULL when none */
    xmlChar *typmodname;    /* module defining the typedef; NULL for a built-in */
    struct typ_template_t_ *typdef;   /* the typedef record when it is known; not owned */
    xmlChar *rangestr;      /* range (numbers) or length (strings, binary) as written */
    dlq_hdrT rangeQ;        /* typ_rangedef_t: range of a number */
    dlq_hdrT lengthQ;       /* typ_rangedef_t: length of a string or binary */
    dlq_hdrT patternQ;      /* typ_pattern_t, all patterns of the chain */
    dlq_hdrT enumQ;         /* typ_enum_t, enums or bits in definition order */
    uint8_t fraction_digits;
    xmlChar *leafref_path;  /* leafref: the path expression */
    bool require_instance;  /* leafref, instance-identifier */
    struct typ_def_t_ *leafref_target;   /* leafref: type of the target leaf; owned */
    dlq_hdrT idrefQ;        /* typ_idref_t: identityref bases */
    dlq_hdrT unionQ;        /* typ_def_t: union members, in order; owned */
    xmlChar *units;         /* from the typedef chain, NULL when none */
    xmlChar *defval;        /* default from the typedef chain, NULL when none */
} typ_def_t;

typedef struct typ_template_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;
    xmlChar *units;
    xmlChar *defval;
    qorv_yang_status_t status;
    xmlChar *descr;
    xmlChar *ref;
    struct qorv_module_t_ *mod;   /* module that defines it */
    typ_def_t typdef;             /* embedded type definition */
} typ_template_t;

/* Base type of a type (QORV_BT_NONE for NULL). */
QORV_EXPORT qorv_btype_t typ_get_basetype(const typ_def_t *typdef);
/* Name the type was referred to by, e.g. "ip-address" or "string"; NULL for NULL. */
QORV_EXPORT const xmlChar *typ_get_name(const typ_def_t *typdef);
/* Name of a built-in base type ("string", "uint8", ...); "none" for others. */
QORV_EXPORT const xmlChar *typ_get_btype_name(qorv_btype_t btyp);
/* Built-in base type of a YANG type name; QORV_BT_NONE when not a built-in name. */
QORV_EXPORT qorv_btype_t typ_get_btype_by_name(const xmlChar *name);

QORV_EXPORT bool typ_is_string(const typ_def_t *typdef);   /* string */
QORV_EXPORT bool typ_is_number(const typ_def_t *typdef);   /* integers, decimal64, float64 */
QORV_EXPORT bool typ_is_simple(const typ_def_t *typdef);   /* a YANG built-in type, not anydata */
QORV_EXPORT bool typ_btype_is_number(qorv_btype_t btyp);
QORV_EXPORT bool typ_btype_is_simple(qorv_btype_t btyp);

/* The type that carries the enum or bit definitions: the type itself for enumeration
 * and bits, the first such member of a union; NULL otherwise. */
QORV_EXPORT const typ_def_t *typ_get_correct_enumdef(const typ_def_t *typdef);
QORV_EXPORT typ_enum_t *typ_first_enumdef(const typ_def_t *typdef);
QORV_EXPORT typ_enum_t *typ_next_enumdef(const typ_enum_t *enumdef);
/* n-th (0-based) enum or bit; NULL when n is not below typ_enumdef_count. */
QORV_EXPORT typ_enum_t *typ_get_enumdef_n(const typ_def_t *typdef, uint32_t n);
QORV_EXPORT uint32_t typ_enumdef_count(const typ_def_t *typdef);
QORV_EXPORT typ_enum_t *typ_find_enumdef(const typ_def_t *typdef, const xmlChar *name);

QORV_EXPORT typ_def_t *typ_first_unionmember(const typ_def_t *typdef);
QORV_EXPORT typ_def_t *typ_next_unionmember(const typ_def_t *member);

QORV_EXPORT typ_rangedef_t *typ_first_rangedef(const typ_def_t *typdef);   /* range */
QORV_EXPORT typ_rangedef_t *typ_first_lengthdef(const typ_def_t *typdef);  /* length */
QORV_EXPORT typ_rangedef_t *typ_next_rangedef(const typ_rangedef_t *rdef);
QORV_EXPORT typ_pattern_t *typ_first_pattern(const typ_def_t *typdef);
QORV_EXPORT typ_pattern_t *typ_next_pattern(const typ_pattern_t *pat);
QORV_EXPORT typ_idref_t *typ_first_idref(const typ_def_t *typdef);
QORV_EXPORT typ_idref_t *typ_next_idref(const typ_idref_t *idref);
QORV_EXPORT const xmlChar *typ_get_leafref_path(const typ_def_t *typdef);
QORV_EXPORT uint8_t typ_get_fraction_digits(const typ_def_t *typdef);
QORV_EXPORT const xmlChar *typ_get_units(const typ_def_t *typdef);
QORV_EXPORT const xmlChar *typ_get_default(const typ_def_t *typdef);

/* Typedef record accessors (NULL-safe). */
QORV_EXPORT const xmlChar *typ_get_typedef_name(const typ_template_t *typ);
QORV_EXPORT typ_def_t *typ_get_typdef(typ_template_t *typ);
QORV_EXPORT typ_template_t *typ_next_typedef(const typ_template_t *typ);

/* Release what a typ_def_t owns (the record itself is not freed) / a typedef record. */
QORV_EXPORT void typ_clean_typdef(typ_def_t *typdef);
QORV_EXPORT void typ_free_template(typ_template_t *typ);

#ifdef __cplusplus
}
#endif

#endif
