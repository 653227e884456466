/*
 * Export macro of the quib:: class library (libvelorin_quib). Classes and functions that
 * other libraries use are marked QUIB_EXPORT; everything else stays hidden.
 */
#ifndef VELORIN_QUIB_QUIB_EXPORT_H
#define VELORIN_QUIB_QUIB_EXPORT_H

#define QUIB_EXPORT __attribute__((visibility("default")))

#endif
