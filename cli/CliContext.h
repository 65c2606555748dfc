#pragma once

#include "settings/AppConfig.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace qm {

// The global options of quellmark-cli, and what every command needs to hand.
struct TCliContext {
    QString simulate; // scenario of simulated loggers; empty for the USB bus
    QString device;   // path or USB serial number of the logger to use
    bool trace = false;
    int language = 2;                  // English unless asked otherwise
    std::optional<int64_t> utc_offset; // seconds; the computer's own offset when not given
    QString from_dump;
    QString log_image;
    int password_fd = -1;
    QString reason; // why a change is made to a logger, for the audit trail
    TAppConfig config;
};

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1; // no logger, connection error, refused by the logger, file errors
constexpr int kExitUsage = 2;  // bad arguments

// A change to a logger needs a reason when the settings say so ([audit] require_reason); false, having said
// so, when none was given.
bool reason_given(const TCliContext& context);

// Prints "quellmark-cli: MESSAGE" on stderr and returns the status to exit with.
int fail(const QString& message, int status = kExitFailed);

// Writes text to stdout as UTF-8.
void print(const QString& text);
// Writes a line to stdout at once, for commands that report as they go.
void say(const QString& line);

} // namespace qm
