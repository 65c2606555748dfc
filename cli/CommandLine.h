#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

namespace qm {

// A command's own parser: parses its arguments, answers --help, and reports bad arguments.
class TCommandLine {
public:
    TCommandLine(const QString& name, const QString& synopsis, const QString& description);

    QCommandLineParser parser;

    // False when the command should end at once; `status` then holds its exit status.
    bool parse(const QStringList& arguments, int& status);

private:
    QString name_;
};

} // namespace qm
