/*
 * Keeps a list of language tables and switches each of them when the active language changes.
 * Tables and dispatcher point at each other: a table leaves its dispatcher when destroyed, and a
 * dispatcher clears every table's back-pointer when it goes, so neither side calls the other after
 * it is gone.
 */
#include "text/LangDispatcher.h"

#include <algorithm>

namespace qm {

// Any number that is no language gives an empty name.
QString language_name(int language) {
    switch (language) {
    case LANG_RUSSIAN:
        return QStringLiteral("Русский");
    case LANG_ENGLISH:
        return QStringLiteral("English");
    default:
        return {};
    }
}

TLangTable::~TLangTable() {
    if (dispatcher_ != nullptr)
        dispatcher_->unregister_table(this);
}

void TLangTable::set_language(int language) {
    language_.store(language, std::memory_order_relaxed);
    apply(language);
}

TLangDispatcher::~TLangDispatcher() {
    for (TLangTable* table : tables_)
        table->dispatcher_ = nullptr;
}

void TLangDispatcher::set_active_language(int language) {
    if (!is_language(language) || language == active_)
        return;
    active_ = language;
    // A table's apply() may open or close windows; walk a snapshot so that the list can change under it.
    const std::vector<TLangTable*> snapshot = tables_;
    for (TLangTable* table : snapshot) {
        // Skips a table that an earlier table's apply() unregistered during this same walk.
        if (std::find(tables_.begin(), tables_.end(), table) != tables_.end())
            table->set_language(language);
    }
}

void TLangDispatcher::register_table(TLangTable* table) {
    if (table == nullptr || table->dispatcher_ == this)
        return;
    // A table follows one dispatcher at a time: joining this one first takes it out of the other's
    // list.
    if (table->dispatcher_ != nullptr)
        table->dispatcher_->unregister_table(table);
    tables_.push_back(table);
    table->dispatcher_ = this;
    table->set_language(active_);
}

void TLangDispatcher::unregister_table(TLangTable* table) {
    auto it = std::find(tables_.begin(), tables_.end(), table);
    if (it == tables_.end())
        return;
    tables_.erase(it);
    table->dispatcher_ = nullptr;
}

} // namespace qm
