/*
 * Identityref values as a user types them: a bare identity name is taken when exactly
 * one identity of that name is derived from the leaf's bases among the session's modules
 * (its own module's prefix then goes on the wire), and completion offers each identity in
 * a form the value parser takes back.
 *
 * Not for: parsing or printing values (the core library's value code).
 */
#ifndef VELORIN_PEMB_TESSOR_IDREF_H
#define VELORIN_PEMB_TESSOR_IDREF_H

#include <string>

#include "pemb/pemb_export.h"
#include "qorv/qorv.h"
#include "qorv/typ.h"

/* The one identity named 'name' (no prefix) derived from a base of the identityref type
 * 'typdef'; NULL when there is none or more than one. */
PEMB_EXPORT qorv_identity_t *tessor_idref_find_bare(const typ_def_t *typdef, const char *name);

/* The value text of 'identity' for a leaf of type 'typdef': the bare name when that name
 * is unique among the identities the type accepts, else "prefix:name". */
PEMB_EXPORT std::string tessor_idref_value_text(const typ_def_t *typdef,
                                                qorv_identity_t *identity);

#endif
