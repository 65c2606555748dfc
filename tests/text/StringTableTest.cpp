/*
 * Checks TSharedStringTable. Selected entries must match both languages character for character,
 * including blanks. Every id from IDS_30 to IDS_34 needs an English text with the right phone
 * prefix. Ids without an entry give empty texts. Once shared_strings() is registered with a
 * TLangDispatcher, ids() must follow the language the dispatcher sets.
 */
#include "text/StringTable.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

struct TextCase {
    TStringId key;
    const char* russian;
    const char* english;
};

// Texts whose blanks, punctuation or unusual spelling are easy to lose.
const TextCase kCases[] = {
    {IDS_0, "СБРОС", "RESET"},
    {IDS_2, "Ошибка связи. Повторить?", "Connection error. Retry?"},
    {IDS_20, "MSK  Московское время", "MSK Moscow time"},
    {IDS_27, "VLAT Владивостокское время", "VLAT Vladivostok Time"},
    {IDS_36, "Серийный номер: ", "Serial:"},
    {IDS_66, "Средняя: ", "Meas:"},
    {IDS_85, "Подстройка частоты ", "Frequency adjust"},
    {IDS_92, "°C", " C"},
    {IDS_93, "Требуется хотя бы один запуск перед чтением журнала.",
     "At least one launch is required before reading the log."},
};

TEST(StringTable, HoldsEachTextExactlyInBothLanguages) {
    for (const TextCase& c : kCases) {
        // Names the numeric id in any failure inside the loop.
        SCOPED_TRACE(int(c.key));
        EXPECT_EQ(TSharedStringTable::text(c.key, LANG_RUSSIAN), QString::fromUtf8(c.russian));
        EXPECT_EQ(TSharedStringTable::text(c.key, LANG_ENGLISH), QString::fromUtf8(c.english));
    }
}

TEST(StringTable, DistributorLinesFollowTheirLanguage) {
    EXPECT_TRUE(TSharedStringTable::text(IDS_33, LANG_RUSSIAN).startsWith(QStringLiteral("Тел.: ")));
    EXPECT_TRUE(TSharedStringTable::text(IDS_33, LANG_ENGLISH).startsWith(QStringLiteral("Tel.: ")));
    EXPECT_TRUE(TSharedStringTable::text(IDS_32, LANG_ENGLISH).startsWith(QLatin1Char(' ')));
    // Every integer from IDS_30 to IDS_34 is cast back to an id and checked, so each one needs an
    // English text.
    for (int key = IDS_30; key <= IDS_34; ++key)
        EXPECT_FALSE(TSharedStringTable::text(TStringId(key), LANG_ENGLISH).isEmpty()) << key;
}

TEST(StringTable, KeysOutsideTheTableGiveEmptyTexts) {
    // These keys have no entry: contains must say so, and text must return empty.
    for (int key : {3, 7, 83, 94, -1}) {
        EXPECT_FALSE(TSharedStringTable::contains(key)) << key;
        EXPECT_TRUE(TSharedStringTable::text(TStringId(key), LANG_RUSSIAN).isEmpty()) << key;
    }
}

TEST(StringTable, LookupFollowsTheDispatcher) {
    TLangDispatcher dispatcher;
    // Registering applies the active language, Russian at start, to the shared table that ids()
    // reads.
    dispatcher.register_table(&shared_strings());
    EXPECT_EQ(ids(IDS_1), QStringLiteral("НОРМА"));
    dispatcher.set_active_language(LANG_ENGLISH);
    EXPECT_EQ(ids(IDS_1), QStringLiteral("OK"));
    dispatcher.set_active_language(LANG_RUSSIAN);
    EXPECT_EQ(ids(IDS_1), QStringLiteral("НОРМА"));
    // Unregistered before the local dispatcher is destroyed, because shared_strings() lives beyond
    // this test.
    dispatcher.unregister_table(&shared_strings());
}

} // namespace
} // namespace qm
