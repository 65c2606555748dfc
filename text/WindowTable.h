#pragma once

#include "text/LangDispatcher.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QObject;
class QWidget;

namespace qm {

// The process's language dispatcher: the tray window owns it in spirit; every table follows it.
TLangDispatcher& language_dispatcher();

// A window's own table of texts: captions, hints, item lists and headings in both languages, put on the
// window's controls at once whenever the language changes. It registers with the dispatcher when made and
// leaves it when the window goes.
class TWindowTable : public TLangTable {
public:
    TWindowTable();
    ~TWindowTable() override;

    // A text property of a control ("text", "title", "windowTitle", "toolTip", "placeholderText").
    void text(QObject* target, const char* property, const QString& russian, const QString& english);
    // Anything else that changes with the language: item lists, column headings, composed captions.
    void custom(QObject* guard, std::function<void(int language)> apply);

    // Starts following the dispatcher: applies the active language now.
    void attach();

    static QString pick(int language, const QString& russian, const QString& english) {
        return language == LANG_ENGLISH ? english : russian;
    }

protected:
    void apply(int language) override;

private:
    struct TEntry {
        QPointer<QObject> target;
        std::function<void(int)> apply;
    };
    std::vector<TEntry> entries_;
};

} // namespace qm
