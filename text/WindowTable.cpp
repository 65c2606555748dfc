/*
 * Builds per-window text tables in which each entry is a function run with the new language and
 * guarded by a QPointer to its object; the process-wide dispatcher, created on the first call of
 * language_dispatcher(), switches the whole table.
 */
#include "text/WindowTable.h"

#include <QObject>
#include <QVariant>

namespace qm {

TLangDispatcher& language_dispatcher() {
    static TLangDispatcher dispatcher;
    return dispatcher;
}

TWindowTable::TWindowTable() = default;
TWindowTable::~TWindowTable() = default;

void TWindowTable::text(QObject* target, const char* property, const QString& russian,
                        const QString& english) {
    const QByteArray name(property);
    // The QPointer becomes null once the control is destroyed, so later switches skip it.
    custom(target, [target = QPointer<QObject>(target), name, russian, english](int language) {
        if (target)
            target->setProperty(name.constData(), pick(language, russian, english));
    });
}

void TWindowTable::custom(QObject* guard, std::function<void(int language)> apply) {
    entries_.push_back({guard, std::move(apply)});
}

void TWindowTable::attach() {
    language_dispatcher().register_table(this);
}

void TWindowTable::apply(int language) {
    for (const TEntry& entry : entries_)
        if (entry.target)
            entry.apply(language);
}

} // namespace qm
