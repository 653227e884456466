/*
 * UTF-8 byte strings (xmlChar) and their helpers.
 *
 * xmlChar is the same type as libxml2's, so texts pass between the two without casts.
 * The helpers work on bytes, as the C library does (no Unicode folding or validation),
 * accept NULL where noted, and never write past the sizes they are given. Copies are
 * allocated with malloc and freed by the caller with free.
 *
 * Not for: UTF-8 validation, escaping (the XML writer does that), numbers.
 */
#ifndef VELORIN_QORV_XML_UTIL_H
#define VELORIN_QORV_XML_UTIL_H

#include <stdbool.h>
#include <stdint.h>

#include "qorv/qorv_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char xmlChar;

/* Length in bytes; 0 for NULL. */
QORV_EXPORT uint32_t xml_strlen(const xmlChar *str);

/* Copy 'src' with its terminator into 'dst'; returns the bytes copied (terminator not
 * counted). NULL 'src' copies an empty text; NULL 'dst' copies nothing and returns 0. */
QORV_EXPORT uint32_t xml_strcpy(xmlChar *dst, const xmlChar *src);

/* Bounded copy: writes at most 'size' bytes into 'dst', terminator included, so at most
 * size - 1 bytes of 'src'; the result is always terminated when size > 0. Returns the
 * bytes copied (terminator not counted). */
QORV_EXPORT uint32_t xml_strncpy(xmlChar *dst, const xmlChar *src, uint32_t size);

/* Append 'src' to the text in 'dst' (unbounded, like strcat); returns the bytes added. */
QORV_EXPORT uint32_t xml_strcat(xmlChar *dst, const xmlChar *src);

/* Heap copies; NULL for NULL input or when memory runs out. xml_strndup copies at most
 * 'len' bytes and stops at the terminator. */
QORV_EXPORT xmlChar *xml_strdup(const xmlChar *str);
QORV_EXPORT xmlChar *xml_strndup(const xmlChar *str, uint32_t len);

/* Comparisons in unsigned byte order; NULL sorts before every text, two NULLs equal.
 * The i-forms fold ASCII letters only. */
QORV_EXPORT int xml_strcmp(const xmlChar *s1, const xmlChar *s2);
QORV_EXPORT int xml_strncmp(const xmlChar *s1, const xmlChar *s2, uint32_t maxlen);
QORV_EXPORT int xml_stricmp(const xmlChar *s1, const xmlChar *s2);
QORV_EXPORT int xml_strnicmp(const xmlChar *s1, const xmlChar *s2, uint32_t maxlen);

/* XML white space: space, tab, carriage return, line feed. */
QORV_EXPORT bool xml_isspace(uint32_t ch);

/* Heap copy without leading and trailing white space; NULL for NULL input or when
 * memory runs out. */
QORV_EXPORT xmlChar *xml_trim_string(const xmlChar *str);

#ifdef __cplusplus
}

#include <string>

/* The casts between the char texts of C++ code and the xmlChar texts of these interfaces:
 * one home, so every file reads the same. CE() reads NULL as the empty text, for printing
 * and for std::string, where a NULL would be undefined. */
inline const xmlChar *X(const char *text) { return reinterpret_cast<const xmlChar *>(text); }
inline const xmlChar *X(const std::string &text) { return X(text.c_str()); }
inline const char *C(const xmlChar *text) { return reinterpret_cast<const char *>(text); }
inline const char *CE(const xmlChar *text) { return text != nullptr ? C(text) : ""; }
#endif

#endif
