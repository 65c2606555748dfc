#pragma once

#include <QString>
#include <functional>

class QScreen;
class QWidget;

namespace qm {

// Every modal question and dialog of the program goes through here, so that tests can script the user.
class TUserPrompts {
public:
    virtual ~TUserPrompts() = default;

    // The connection error box with Yes and No: true for Yes.
    virtual bool ask_retry(QWidget* parent, const QString& text) = 0;
    virtual void show_error(QWidget* parent, const QString& text) = 0;
    // Something the person should know that went as well as it could.
    virtual void show_info(QWidget* parent, const QString& text) = 0;
    // A question whose Yes changes something the person cannot take back (a logger written, edits
    // dropped): true for Yes; No is the default, and Escape answers No.
    virtual bool ask_confirm(QWidget* parent, const QString& text) = 0;
    // Closing the program's window with no tray icon to come back to: keep running in the background, end
    // the program, or cancel (the window stays).
    enum class TKeepRunning { Keep, Exit, Cancel };
    virtual TKeepRunning ask_keep_running(QWidget* parent) = 0;
    // A save dialog; `filter` as "Name (*.EXT)|*.EXT"; an empty result when cancelled.
    virtual QString save_file(QWidget* parent, const QString& proposed_name, const QString& filter,
                              const QString& default_suffix) = 0;
    virtual QString open_file(QWidget* parent, const QString& filter) = 0;
    // Opens a file with the desktop's application for its type; when there is none, says where it is.
    virtual void open_with_desktop(const QString& path) = 0;
};

// The real dialogs.
class TDialogPrompts : public TUserPrompts {
public:
    bool ask_retry(QWidget* parent, const QString& text) override;
    void show_error(QWidget* parent, const QString& text) override;
    void show_info(QWidget* parent, const QString& text) override;
    bool ask_confirm(QWidget* parent, const QString& text) override;
    TKeepRunning ask_keep_running(QWidget* parent) override;
    QString save_file(QWidget* parent, const QString& proposed_name, const QString& filter,
                      const QString& default_suffix) override;
    QString open_file(QWidget* parent, const QString& filter) override;
    void open_with_desktop(const QString& path) override;
};

// The prompts in use: the real dialogs unless a test put others in place.
TUserPrompts& user_prompts();
void set_user_prompts(TUserPrompts* prompts);

// The folder a save dialog opens in: that of the last file saved, at first the user's documents folder.
QString save_dialog_folder();
void remember_saved_file(const QString& path);

// Where dialogs open when their window is not on the screen: the tray icon's screen, by default the primary.
void set_dialog_screen_source(std::function<QScreen*()> source);

// Answers every open dialog as Cancel: the program is ending, and a dialog's own loop does not end with the
// application's.
void answer_open_dialogs_as_cancel();
// The same, and every dialog asked for from now on is answered as Cancel without being shown: a question
// that opens after the end (a second logger's retry) would otherwise wait for a loop that never comes.
void answer_dialogs_as_cancel_from_now();

// "Name (*.EXT)|*.EXT" as a Qt file dialog filter.
QString qt_file_filter(const QString& filter);

} // namespace qm
