#pragma once

#include "text/LangDispatcher.h"
#include "text/StringIds.h"

#include <QString>

namespace qm {

// The shared string table: every text that code composes at run time, under its IDS_ key, in both
// languages. It follows the dispatcher like any window table; lookups read the language of the moment.
class TSharedStringTable : public TLangTable {
public:
    // The text of the key in the table's active language; empty for a key the table does not hold.
    QString text(TStringId key) const { return text(key, language()); }
    static QString text(TStringId key, int language);
    static bool contains(int key);
};

// The one shared table of the process, registered with the dispatcher by whoever owns the dispatcher
// (the tray window in the application, the command line tool's main).
TSharedStringTable& shared_strings();

// Looks a key up in the shared table, in the active language. Nothing caches the result.
inline QString ids(TStringId key) {
    return shared_strings().text(key);
}

} // namespace qm
