/*
 * Identityref values named without a prefix. RFC 7950 (section 9.10.3) writes an identity
 * as a qualified name; users type the bare name, and some peers send it. A bare name that
 * its default module does not give is read as the one identity of that name that the
 * type accepts among the module set of its bases, and refused when there is none or more
 * than one. The value parser and completion both follow this rule, so what completion
 * offers bare is what every way of entering a value takes back.
 *
 * Not for: parsing values (val.h) or walking identities (qorv.h).
 */
#ifndef VELORIN_QORV_IDREF_H
#define VELORIN_QORV_IDREF_H

#include "qorv/qorv.h"
#include "qorv/typ.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The one identity named 'name' (no prefix) derived from a base of the identityref type
 * 'typdef'; NULL when there is none or more than one. */
QORV_EXPORT qorv_identity_t *qorv_find_bare_identity(const typ_def_t *typdef,
                                                     const xmlChar *name);

/* Whether 'identity' only groups other identities that the type 'typdef' accepts: some
 * of them derive from it, and each that does has it as its one base (iana-if-type's
 * iana-interface-type, above every interface type). Completion does not offer such an
 * identity; one that stands beside another base of a value (RFC 8519's ipv4-acl-type,
 * a base of the mixed types) is a value of its own. The parser still takes both. */
QORV_EXPORT bool qorv_identity_only_groups(const typ_def_t *typdef,
                                           const qorv_identity_t *identity);

#ifdef __cplusplus
}
#endif

#endif
