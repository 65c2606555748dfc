#pragma once

#include <QString>

namespace qm {

// The program speaks exactly two languages, numbered from 1 in this order everywhere.
enum TLanguage : int {
    LANG_RUSSIAN = 1,
    LANG_ENGLISH = 2,
};

constexpr int kLanguageCount = 2;

constexpr bool is_language(int language) {
    return language == LANG_RUSSIAN || language == LANG_ENGLISH;
}

// The language's own name, the same whatever language is active ("Русский", "English").
QString language_name(int language);

} // namespace qm
