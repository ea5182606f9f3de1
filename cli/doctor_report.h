#pragma once

#include "doctor_checks.h"

#include <QJsonArray>

// One finding a line, "ok: ", "warning: ... ; fix: ..." or "problem: ...; fix: ...", and a
// last line when nothing stands in the way.
void printDoctorReport(const DoctorReport &report);
// The findings for --json: each one's severity, device, text and fix.
QJsonArray findingsJson(const DoctorReport &report);
