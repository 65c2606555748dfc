#pragma once

#include <QString>

namespace qm {

// The audit trail keeps its actions, fields and values as the program wrote them (stable keys and English
// words, which the hash chain binds); a person reads them in the language of the window.

// "reading", "settings", "clone", ...: the action as the person reads it.
QString audit_action_text(const QString& action, int language);
// "original_record", "Start delay", "thermo-monitor", ...
QString audit_field_text(const QString& field, int language);
// "0 min", "not limited", "internal (0)", "Period: 5 min; Zones: 8 (7 thresholds)", a state word of either
// language, ...
QString audit_value_text(const QString& value, int language);

// The actions a filter offers, as stored.
const QStringList& audit_actions();
// Readings (of a logger or heard by radio) and readings written from the spool.
bool is_reading_action(const QString& action);

} // namespace qm
