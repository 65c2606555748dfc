/*
 * Declares one entry point for each subcommand of quellmark-cli. Each takes the shared global
 * options as a TCliContext, which it may change, and its own argument list with the command's name
 * first. TCommandLine::parse drops that name before parsing. The int returned is the process exit
 * status: kExitOk, kExitFailed or kExitUsage.
 */
#pragma once

#include "CliContext.h"

#include <QStringList>

namespace qm {

// Each command takes its own arguments (its name first) and returns the exit status.
int command_list(TCliContext& context, const QStringList& arguments);
// Like list, login, start, reset, password, text and dump, defined in DeviceCommands.cpp; it
// prints the logger's state as aligned text lines, or as one JSON object with --json.
int command_info(TCliContext& context, const QStringList& arguments);
int command_login(TCliContext& context, const QStringList& arguments);
int command_start(TCliContext& context, const QStringList& arguments);
int command_reset(TCliContext& context, const QStringList& arguments);
int command_password(TCliContext& context, const QStringList& arguments);
int command_text(TCliContext& context, const QStringList& arguments);
int command_dump(TCliContext& context, const QStringList& arguments);
int command_trips(TCliContext& context, const QStringList& arguments);
int command_csv(TCliContext& context, const QStringList& arguments);
int command_report(TCliContext& context, const QStringList& arguments);
int command_verify(TCliContext& context, const QStringList& arguments);
int command_watch(TCliContext& context, const QStringList& arguments);
int command_radio(TCliContext& context, const QStringList& arguments);
int command_settings(TCliContext& context, const QStringList& arguments);
int command_archive(TCliContext& context, const QStringList& arguments);


} // namespace qm
