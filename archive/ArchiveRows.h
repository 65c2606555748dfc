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

} // namespace qm::sql
