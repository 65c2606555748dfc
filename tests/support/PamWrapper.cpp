/*
 * Puts the signing tests under pam_wrapper and sets up what pam_matrix and the group tests need.
 * run_under_pam_wrapper sets the preload environment and runs the same binary again with the same
 * arguments. In the new process PAM_WRAPPER is "1", so under_pam_wrapper is true and the second
 * call returns at once instead of looping. give_pam_password writes the password file and exports
 * its path, so it has to run before PAM reads it. The two group helpers read the system group
 * database through the C library.
 */
#include "PamWrapper.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <unistd.h>

namespace qm {

void run_under_pam_wrapper(char** argv) {
    if (under_pam_wrapper())
        return;
    ::setenv("LD_PRELOAD", QM_PAM_WRAPPER_LIBRARY, 1);
    ::setenv("PAM_WRAPPER", "1", 1);
    ::setenv("PAM_WRAPPER_SERVICE_DIR", QM_PAM_SERVICE_DIR, 1);
    // Under the sanitizers the wrapper comes before their runtime and must not bind its symbols deep.
    ::setenv("PAM_WRAPPER_DISABLE_DEEPBIND", "1", 1);
    // Debian's pam_wrapper 1.1.4 reads the switch under this name.
    ::setenv("UID_WRAPPER_DISABLE_DEEPBIND", "1", 1);
    // The ASan runtime checks at start that it comes first among the loaded libraries, and the
    // preload breaks that. The option is appended after a colon so that options already set
    // survive: "detect_leaks=0" becomes "detect_leaks=0:verify_asan_link_order=0".
    QByteArray asan = qgetenv("ASAN_OPTIONS");
    asan += asan.isEmpty() ? "verify_asan_link_order=0" : ":verify_asan_link_order=0";
    ::setenv("ASAN_OPTIONS", asan.constData(), 1);
    ::execv("/proc/self/exe", argv);
    std::perror("cannot start the test again under pam_wrapper");
    std::exit(1);
}

bool under_pam_wrapper() {
    return qEnvironmentVariable("PAM_WRAPPER") == QLatin1String("1");
}

bool give_pam_password(const QString& folder, const QString& user, const QByteArray& password,
                       const QString& service) {
    QFile passdb(QDir(folder).filePath(QStringLiteral("passdb")));
    if (!passdb.open(QIODevice::WriteOnly))
        return false;
    // Opening WriteOnly truncates the file, so it holds exactly this one user:password:service
    // line.
    passdb.write(user.toLocal8Bit() + ':' + password + ':' + service.toLocal8Bit() + '\n');
    passdb.close();
    ::setenv("PAM_MATRIX_PASSWD", passdb.fileName().toLocal8Bit().constData(), 1);
    return true;
}

QString own_group() {
    // getgrgid gives null when the group id has no entry, and that yields an empty name.
    const ::group* g = ::getgrgid(::getgid());
    return g ? QString::fromLocal8Bit(g->gr_name) : QString();
}

QString foreign_group(const TSigner& signer) {
    QString found;
    ::setgrent();
    while (const ::group* g = ::getgrent()) {
        QString error;
        const QString name = QString::fromLocal8Bit(g->gr_name);
        // Only a definite false counts. An empty optional (no answer) skips the group rather than
        // choosing one the signer might be in.
        if (in_group(signer, name, &error) == std::optional<bool>(false)) {
            found = name;
            break;
        }
    }
    ::endgrent();
    return found;
}

} // namespace qm
