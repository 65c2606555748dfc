#include "app/UserPrompts.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace qm {
namespace {

TUserPrompts* g_prompts = nullptr;

} // namespace

QString qt_file_filter(const QString& filter) {
    // The part before "|" already reads "Name (*.EXT)"; match either case of the extension.
    QString shown = filter.section(QLatin1Char('|'), 0, 0);
    const QString pattern = filter.section(QLatin1Char('|'), 1, 1);
    if (!pattern.isEmpty() && pattern.toLower() != pattern)
        shown.replace(pattern, pattern + QLatin1Char(' ') + pattern.toLower());
    return shown;
}

bool TDialogPrompts::ask_retry(QWidget* parent, const QString& text) {
    return QMessageBox::critical(parent, QStringLiteral("Error"), text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void TDialogPrompts::show_error(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, QStringLiteral("Error"), text, QMessageBox::Ok);
}

QString TDialogPrompts::save_file(QWidget* parent, const QString& proposed_name, const QString& filter,
                                  const QString& default_suffix) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(qt_file_filter(filter));
    dialog.setDefaultSuffix(default_suffix);
    dialog.selectFile(proposed_name);
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
               ? dialog.selectedFiles().front()
               : QString();
}

QString TDialogPrompts::open_file(QWidget* parent, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), qt_file_filter(filter));
}

void TDialogPrompts::open_with_desktop(const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

TUserPrompts& user_prompts() {
    static TDialogPrompts dialogs;
    return g_prompts != nullptr ? *g_prompts : dialogs;
}

void set_user_prompts(TUserPrompts* prompts) {
    g_prompts = prompts;
}

} // namespace qm
