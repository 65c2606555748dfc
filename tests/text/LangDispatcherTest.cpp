/*
 * Tests TLangDispatcher with RecordingTable, a table that writes name:language into a shared
 * journal each time apply runs. Registering a table applies the dispatcher's active language to it
 * at once, so the tests clear the journal after registering. A switch then calls apply on each
 * live table in registration order. A destroyed table drops out of the dispatcher.
 */
#include "text/LangDispatcher.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qm {
namespace {

// Records every re-application of its texts, as a window table would when it relabels its controls.
class RecordingTable : public TLangTable {
public:
    // The journal is held by reference and must outlive the table.
    RecordingTable(std::string name, std::vector<std::string>& journal)
        : name_(std::move(name))
        , journal_(journal) {}

protected:
    // LANG_ENGLISH is recorded as 2, as the expected journals show.
    void apply(int language) override { journal_.push_back(name_ + ":" + std::to_string(language)); }

private:
    std::string name_;
    std::vector<std::string>& journal_;
};

TEST(LangDispatcher, StartsInRussian) {
    TLangDispatcher dispatcher;
    EXPECT_EQ(dispatcher.active_language(), LANG_RUSSIAN);
    EXPECT_EQ(dispatcher.language_name(), QStringLiteral("Русский"));
}

TEST(LangDispatcher, SwitchesTablesInOrderOfRegistration) {
    std::vector<std::string> journal;
    TLangDispatcher dispatcher;
    RecordingTable first("first", journal), second("second", journal);
    dispatcher.register_table(&first);
    dispatcher.register_table(&second);
    // Registration already applied the active language; clearing leaves only the calls made by the
    // switch.
    journal.clear();

    dispatcher.set_active_language(LANG_ENGLISH);

    EXPECT_EQ(journal, (std::vector<std::string>{"first:2", "second:2"}));
    EXPECT_EQ(dispatcher.language_name(), QStringLiteral("English"));
    EXPECT_EQ(second.language(), LANG_ENGLISH);
}

TEST(LangDispatcher, ChoosingTheActiveLanguageOrNoLanguageReappliesNothing) {
    std::vector<std::string> journal;
    TLangDispatcher dispatcher;
    RecordingTable table("t", journal);
    dispatcher.register_table(&table);
    journal.clear();

    dispatcher.set_active_language(LANG_RUSSIAN);
    // 0 and 3 are not taken as languages, so nothing is applied and Russian stays active.
    dispatcher.set_active_language(0);
    dispatcher.set_active_language(3);

    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(dispatcher.active_language(), LANG_RUSSIAN);
}

TEST(LangDispatcher, TableRegisteredAfterASwitchStartsInTheNewLanguage) {
    std::vector<std::string> journal;
    TLangDispatcher dispatcher;
    dispatcher.set_active_language(LANG_ENGLISH);
    RecordingTable late("late", journal);

    // A table registered after the switch gets the current language right away, with one apply
    // call.
    dispatcher.register_table(&late);

    EXPECT_EQ(late.language(), LANG_ENGLISH);
    EXPECT_EQ(journal, (std::vector<std::string>{"late:2"}));
}

TEST(LangDispatcher, DestroyedTableLeavesTheDispatcher) {
    std::vector<std::string> journal;
    TLangDispatcher dispatcher;
    {
        RecordingTable closed("closed", journal);
        dispatcher.register_table(&closed);
    }
    RecordingTable open("open", journal);
    // The first table's destruction must have removed it; otherwise the switch would call apply on
    // a dead object.
    dispatcher.register_table(&open);
    journal.clear();

    dispatcher.set_active_language(LANG_ENGLISH);

    EXPECT_EQ(journal, (std::vector<std::string>{"open:2"}));
    EXPECT_EQ(dispatcher.tables().size(), 1u);
}

} // namespace
} // namespace qm
