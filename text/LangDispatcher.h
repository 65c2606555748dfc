#pragma once

#include "text/Language.h"

#include <QString>
#include <atomic>
#include <vector>

namespace qm {

class TLangDispatcher;

// A table of texts that follows the dispatcher's language: the shared string table, or a window's own
// table that puts its texts on the window's controls whenever the language changes.
class TLangTable {
public:
    TLangTable() = default;
    TLangTable(const TLangTable&) = delete;
    TLangTable& operator=(const TLangTable&) = delete;
    virtual ~TLangTable();

    int language() const { return language_.load(std::memory_order_relaxed); }

    // Switches the table and re-applies its texts.
    void set_language(int language);

protected:
    // Called after every switch, in the thread that switched (the main thread).
    virtual void apply(int /*language*/) {}

private:
    friend class TLangDispatcher;
    std::atomic<int> language_{LANG_RUSSIAN};
    TLangDispatcher* dispatcher_ = nullptr;
};

// Holds the active language and makes every registered table follow it.
class TLangDispatcher {
public:
    TLangDispatcher() = default;
    TLangDispatcher(const TLangDispatcher&) = delete;
    TLangDispatcher& operator=(const TLangDispatcher&) = delete;
    ~TLangDispatcher();

    int active_language() const { return active_; }
    QString language_name() const { return qm::language_name(active_); }

    // Sets the active language; tables are switched in the order they registered. Choosing the active
    // language again, or a number that is no language, changes nothing.
    void set_active_language(int language);

    // The table takes the active language at once, so a window opened after a switch opens in it.
    void register_table(TLangTable* table);
    void unregister_table(TLangTable* table);

    const std::vector<TLangTable*>& tables() const { return tables_; }

private:
    int active_ = LANG_RUSSIAN;
    std::vector<TLangTable*> tables_;
};

} // namespace qm
