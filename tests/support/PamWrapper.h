#pragma once

#include "archive/Signer.h"

#include <QByteArray>
#include <QString>

namespace qm {

// Signing tests run the real PAM library with pam_wrapper preloaded: PAM reads our service file from the
// build tree instead of /etc/pam.d, and its pam_matrix module checks passwords against a file the test
// writes. Everything else is the real library and the account of whoever runs the tests.

// Starts the test program again with pam_wrapper preloaded, unless it already runs so; returns only then.
// The wrapper must be in place before the program starts, so that the test runs the same from ctest and by
// hand.
void run_under_pam_wrapper(char** argv);

// Whether the program runs under pam_wrapper (run_under_pam_wrapper has restarted it).
bool under_pam_wrapper();

// Gives `user` the password for one PAM service (pam_matrix knows an account for one service only): writes
// pam_matrix's password file into `folder` and points the module at it. False when it cannot be written.
bool give_pam_password(const QString& folder, const QString& user, const QByteArray& password,
                       const QString& service = QStringLiteral("quellmark"));

// The account's primary group: it is surely in it.
QString own_group();
// A group the signer is not in; empty when there is none on this computer.
QString foreign_group(const TSigner& signer);

} // namespace qm
