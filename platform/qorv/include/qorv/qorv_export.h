/*
 * Export macro of the core library libvelorin_qorv.
 *
 * The library is built with hidden symbols; every function or variable that other
 * libraries and programs call by name is marked QORV_EXPORT. Nothing else belongs here.
 */
#ifndef VELORIN_QORV_QORV_EXPORT_H
#define VELORIN_QORV_QORV_EXPORT_H

#define QORV_EXPORT __attribute__((visibility("default")))

#endif
