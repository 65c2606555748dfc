#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>
#include <utility>
#include <vector>

namespace qm {

struct TRun {
    int status = -1;
    QString out;
    QString err;
};

// quellmark-cli run in a folder of the test's own, with a records archive of the test's own.
class Cli : public ::testing::Test {
protected:
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!config_file.isEmpty())
            environment.insert("QUELLMARK_CONFIG", config_file);
        // Each test keeps its own records archive, never the user's.
        environment.insert("XDG_DATA_HOME", dir.filePath("data"));
        environment.remove("QUELLMARK_ARCHIVE");
        if (!archive_url.isEmpty())
            environment.insert("QUELLMARK_ARCHIVE", archive_url);
        if (sim_speed > 1)
            environment.insert("QUELLMARK_SIM_SPEED", QString::number(sim_speed));
        environment.remove("QUELLMARK_SIM_SEED");
        if (sim_seed)
            environment.insert("QUELLMARK_SIM_SEED", QString::number(*sim_seed));
        // In the sanitizer build, a write into a finished stack frame is caught too.
        environment.insert("ASAN_OPTIONS", "detect_stack_use_after_return=1");
        for (const auto& [name, value] : extra_environment)
            environment.insert(name, value);
        return environment;
    }

    TRun run(const QStringList& arguments, const QByteArray& password_input = {}) const {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setWorkingDirectory(dir.path());
        process.setProcessChannelMode(QProcess::SeparateChannels);
        QStringList all = arguments;
        if (!password_input.isNull())
            all.prepend(QStringLiteral("--password-fd=0"));
        process.start(QStringLiteral(QUELLMARK_CLI), all);
        if (!password_input.isNull())
            process.write(password_input);
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(30000));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    QTemporaryDir dir;
    QString config_file; // QUELLMARK_CONFIG of the runs, when set
    QString archive_url; // QUELLMARK_ARCHIVE of the runs, when set
    int sim_speed = 1;   // QUELLMARK_SIM_SPEED of the runs: a radio network's minutes pass in seconds
    std::optional<unsigned long long> sim_seed;                 // QUELLMARK_SIM_SEED of the runs, when set
    std::vector<std::pair<QString, QString>> extra_environment; // set last, over everything above
};

} // namespace qm
