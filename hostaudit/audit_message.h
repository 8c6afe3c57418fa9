#pragma once
// The audit's message in words, for a person.

#include <string>

#include "hostaudit/checks.h"

// The lines the message shows for the audit's findings: the AVX2 warning, a
// line per missing or failing library with the install command, a line per
// missing program with its own; empty when nothing is missing. `probes`
// gives the family, asked only when a command is needed.
std::string audit_message_body(const AuditFindings& findings, const CheckProbes& probes);

// The same lines given to `out` piece by piece.
void audit_message_write(const AuditFindings& findings, const CheckProbes& probes,
                         const TextSink& out);

// Whether the lines are empty, found without making them.
bool audit_message_empty(const AuditFindings& findings, const CheckProbes& probes);

// The line for standard error when the host executable could not be read
// (with its line feed); empty when it could.
std::string audit_unreadable_line(const AuditFindings& findings);
