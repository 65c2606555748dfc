/*
 * Installs Qt's Russian catalogue while Russian is chosen and removes it otherwise; installed_
 * prevents double removal.
 */
#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace qm {

TQtTranslations::~TQtTranslations() {
    if (installed_)
        QCoreApplication::removeTranslator(&translator_);
}

void TQtTranslations::apply(int language) {
    if (installed_) {
        QCoreApplication::removeTranslator(&translator_);
        installed_ = false;
    }
    // If loading fails, nothing is installed and Qt's texts stay untranslated.
    if (language == LANG_RUSSIAN &&
        translator_.load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installed_ = QCoreApplication::installTranslator(&translator_);
}

} // namespace qm
