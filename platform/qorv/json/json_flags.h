/*
 * Flag bits the JSON reader sets on nodes it reads without a schema object, for the
 * JSON writer (bits of val_value_t.flags that qorv/val.h leaves free for them).
 */
#ifndef VELORIN_QORV_JSON_FLAGS_H
#define VELORIN_QORV_JSON_FLAGS_H

/* Its text came from a JSON number, true or false: it goes back out bare. */
#define VAL_FL_JSON_BARE  0x00000800u
/* It was an element of a JSON array: it goes back out in one, even alone. */
#define VAL_FL_JSON_ARRAY 0x00001000u

#endif
