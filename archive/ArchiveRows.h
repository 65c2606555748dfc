#pragma once

#include "archive/Archive.h"

#include <QSqlQuery>

namespace qm::sql {

// A kept trip as the columns of kTripColumns bring it, for every query that lists trips.
TArchive::TTripRow trip_row(const QSqlQuery& q);
extern const char kTripColumns[];
// An audit entry as the columns of kAuditColumns bring it.
TArchive::TAuditRow audit_row(const QSqlQuery& q);
extern const char kAuditColumns[];

// A value in the trail's canonical form: its type, its length and its bytes, so that a number kept as
// text, bytes kept as text or NULL kept as '' never read alike.
void put_typed(QByteArray& out, const QVariant& value);

} // namespace qm::sql
