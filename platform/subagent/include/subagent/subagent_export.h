/*
 * Export macro of the sub-agent libraries (libvelorin_fendra, libvelorin_drev-sa,
 * libvelorin_agt). Only the functions their headers list are visible outside them.
 */
#ifndef VELORIN_SUBAGENT_EXPORT_H
#define VELORIN_SUBAGENT_EXPORT_H

#define SUBAGENT_EXPORT __attribute__((visibility("default")))

#endif
