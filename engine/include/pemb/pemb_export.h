/*
 * Export macro of the engine library libvelorin_pemb.
 *
 * The library is built with hidden symbols; every function or variable that hosts,
 * tests and plug-ins call by name is marked PEMB_EXPORT. Nothing else belongs here.
 */
#ifndef VELORIN_PEMB_PEMB_EXPORT_H
#define VELORIN_PEMB_PEMB_EXPORT_H

#define PEMB_EXPORT __attribute__((visibility("default")))

#endif
