#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

namespace qm {

// The program runs from a copy of itself, as it always did, but in a folder only its user can write: the
// user's runtime folder's "quellmark" (made 0700), or else a new folder made by mkdtemp in the temporary
// folder. Nothing another user planted there can be started in its place.
// The first argument of a program started as the copy.
inline constexpr char kRelaunchArgument[] = "/TEMP";

struct TTemporaryCopy {
    QString path;             // the copy
    QString folder;           // the folder it is in
    bool folder_made = false; // made by this run, and so removed again at Exit
};

// Makes the copy as a new file (never through an existing file or link) and checks it before it is
// started. Nothing, with the reason, when it cannot be made; then nothing of it is left behind.
std::optional<TTemporaryCopy> make_temporary_copy(const QString& program, QString* error);

// A regular file owned by the user and writable by nobody else, looked at without following a link.
bool is_private_program(const QString& path, QString* error);

// Starts the copy with "/TEMP" and the arguments, telling it what this run made; false when it cannot be
// started (a temporary folder mounted noexec, say), after removing what was made.
bool start_temporary_copy(const TTemporaryCopy& copy, const QStringList& arguments);
// Removes the copy, and its folder with all in it when this run made the folder.
void remove_temporary_copy(const TTemporaryCopy& copy);

// What the launcher told the copy it started; read once at start (and taken out of the environment, so that
// nothing the program starts inherits it).
TTemporaryCopy take_copy_note();

} // namespace qm
