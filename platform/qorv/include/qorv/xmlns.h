/*
 * XML namespace registry: small numeric ids for namespace URIs.
 *
 * Every namespace the library meets (a loaded module's, the NETCONF base namespace and
 * the few fixed protocol namespaces) gets one process-wide id, 1 and up; 0 means "no
 * namespace". An id stays valid for the life of the process, so values and schema
 * objects can keep it. Each id remembers the preferred prefix and the name of the module
 * that defines it (when known). A URI registered again keeps its id; a later
 * registration may fill in a module name that was missing.
 *
 * Wire namespaces: libyang refuses two modules with one namespace, so our NETCONF
 * operations module "quib-netconf" declares a URI of its own, yet its operations must go
 * out in the NETCONF base namespace beside a server's ietf-netconf. The table of such
 * modules lives in xmlns.cpp and is the only place this is decided: the importer gives
 * these modules (and every object of theirs) the id of their wire namespace, and the
 * registry names "quib-netconf" as the module of the NETCONF base namespace, so values
 * read from replies carry module "quib-netconf". The standard module of that namespace
 * ("ietf-netconf") is still found by name (xmlns_find_ns_by_module), and RFC 7951
 * member names use it (xmlns_get_json_module).
 *
 * Not for: prefix scoping of XML documents (the XML reader keeps its own in-scope
 * prefix map), namespace validation.
 */
#ifndef VELORIN_QORV_XMLNS_H
#define VELORIN_QORV_XMLNS_H

#include <stdint.h>

#include "qorv/qorv_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t xmlns_id_t;

#define XMLNS_NULL_NS_ID ((xmlns_id_t)0)

/* Fixed namespaces, registered by xmlns_init. */
#define NC_URN ((const xmlChar *)"urn:ietf:params:xml:ns:netconf:base:1.0")
#define NC_PREFIX ((const xmlChar *)"nc")
#define NCN_URN ((const xmlChar *)"urn:ietf:params:xml:ns:netconf:notification:1.0")
#define NCN_PREFIX ((const xmlChar *)"ncEvent")
#define XSI_URN ((const xmlChar *)"http://www.w3.org/2001/XMLSchema-instance")
#define XSI_PREFIX ((const xmlChar *)"xsi")
#define XML_URN ((const xmlChar *)"http://www.w3.org/XML/1998/namespace")
#define XML_PREFIX ((const xmlChar *)"xml")
#define YANG_URN ((const xmlChar *)"urn:ietf:params:xml:ns:yang:1")
#define YANG_PREFIX ((const xmlChar *)"yang")
#define WILDCARD_URN ((const xmlChar *)"urn:velorin:params:xml:ns:wildcard")

/* Set up the registry with the fixed namespaces; idempotent. Every other function
 * sets it up on first use as well. xmlns_cleanup forgets every id. */
QORV_EXPORT status_t xmlns_init(void);
QORV_EXPORT void xmlns_cleanup(void);

/* Register 'ns' (required) with its preferred 'prefix' and 'modname' (both optional);
 * the id comes back in *nsid. Returns 0 also when the URI was known already (same id).
 * 12 when the id space is exhausted, 2 for a NULL argument. */
QORV_EXPORT status_t xmlns_register_ns(const xmlChar *ns, const xmlChar *prefix,
                                       const xmlChar *modname, xmlns_id_t *nsid);

/* Lookups; 0 or NULL when unknown. xmlns_find_ns_by_prefix returns the lowest id whose
 * preferred prefix equals 'prefix'. */
QORV_EXPORT xmlns_id_t xmlns_find_ns_by_name(const xmlChar *ns);
QORV_EXPORT xmlns_id_t xmlns_find_ns_by_prefix(const xmlChar *prefix);
QORV_EXPORT xmlns_id_t xmlns_find_ns_by_module(const xmlChar *modname);
QORV_EXPORT const xmlChar *xmlns_get_ns_name(xmlns_id_t nsid);
QORV_EXPORT const xmlChar *xmlns_get_ns_prefix(xmlns_id_t nsid);
QORV_EXPORT const xmlChar *xmlns_get_module(xmlns_id_t nsid);

/* The namespace the nodes of module 'modname' are written in when it is not the one its
 * namespace statement declares (NC_URN for "quib-netconf"); NULL for other modules. */
QORV_EXPORT const xmlChar *xmlns_get_wire_ns(const xmlChar *modname);
/* Module name for RFC 7951 (JSON) member names of namespace 'nsid': the standard module
 * when the registry's module is a stand-in ("ietf-netconf" for the NETCONF base
 * namespace), else xmlns_get_module(nsid). */
QORV_EXPORT const xmlChar *xmlns_get_json_module(xmlns_id_t nsid);

/* Ids of the fixed namespaces. */
QORV_EXPORT xmlns_id_t xmlns_nc_id(void);
QORV_EXPORT xmlns_id_t xmlns_ncn_id(void);
QORV_EXPORT xmlns_id_t xmlns_xsi_id(void);
QORV_EXPORT xmlns_id_t xmlns_xml_id(void);
QORV_EXPORT xmlns_id_t xmlns_yang_id(void);
QORV_EXPORT xmlns_id_t xmlns_wildcard_id(void);

/* Highest id handed out so far (ids 1..count are valid). */
QORV_EXPORT xmlns_id_t xmlns_count(void);

#ifdef __cplusplus
}
#endif

#endif
