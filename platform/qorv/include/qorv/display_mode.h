/*
 * Display modes of value output: how element names and values are shown.
 *
 *   1 plain     name only, values as text
 *   2 prefix    prefix:name
 *   3 module    module:name
 *   4 xml       XML with namespace declarations and prefixes
 *   5 xml-nons  XML without namespaces
 *   6 json      RFC 7951 JSON
 *   7 cli       like plain (command-line form)
 * The number is stored in one byte by callers. Name conversions live with the other
 * converters; this header only fixes the numbers.
 *
 * Not for: the dump functions themselves (val_dump.h).
 */
#ifndef VELORIN_QORV_DISPLAY_MODE_H
#define VELORIN_QORV_DISPLAY_MODE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t qorv_display_mode_t;

#define QORV_DISPLAY_MODE_NONE ((qorv_display_mode_t)0)
#define QORV_DISPLAY_MODE_PLAIN ((qorv_display_mode_t)1)
#define QORV_DISPLAY_MODE_PREFIX ((qorv_display_mode_t)2)
#define QORV_DISPLAY_MODE_MODULE ((qorv_display_mode_t)3)
#define QORV_DISPLAY_MODE_XML ((qorv_display_mode_t)4)
#define QORV_DISPLAY_MODE_XML_NONS ((qorv_display_mode_t)5)
#define QORV_DISPLAY_MODE_JSON ((qorv_display_mode_t)6)
#define QORV_DISPLAY_MODE_CLI ((qorv_display_mode_t)7)

#ifdef __cplusplus
}
#endif

#endif
