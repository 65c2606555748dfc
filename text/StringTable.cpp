/*
 * Looks texts up by key in one constant table of Russian and English pairs. The table is sorted by
 * key, which a compile-time check enforces, so each lookup is a binary search. Keys may skip
 * numbers, and a key the table lacks yields an empty text. The shared table is a language table
 * that only records the active language: text() with one argument reads that language at each
 * call, while the static forms take the language as an argument.
 */
#include "text/StringTable.h"

#include <algorithm>
#include <iterator>

namespace qm {
namespace {

// One key with its two texts, each a UTF-8 literal that is decoded at lookup time.
struct TStringEntry {
    // The lookup key; entries must appear in strictly rising key order for the search to find
    // them.
    int key;
    // Returned for every language but English, including numbers that are no language.
    const char* russian;
    const char* english;
};

// Texts exactly as the program shows them: leading and trailing blanks belong to them.
constexpr TStringEntry kEntries[] = {
    {0, "СБРОС", "RESET"},
    {1, "НОРМА", "OK"},
    {2, "Ошибка связи. Повторить?", "Connection error. Retry?"},
    {4, "НАРУШЕНИЕ", "VIOLATION"},
    {5, "Встроенный", "Internal"},
    {6, "Внешний", "External"},
    {8, "ИСПРАВЕН", "WORKABLE"},
    {9, "ЗАВЕРШЕН", "ENDED"},
    {11, "ПЕРЕЗАГРУЗКА", "REBOOT"},
    {12, "БАТАРЕЯ", "BATTERY"},
    {13, "ВРЕМЯ", "TIME"},
    {14, "ПАМЯТЬ", "MEMORY"},
    {15, "КЛИЕНТ", "CLIENT"},
    {16, "ХОЗЯИН", "OWNER"},
    {17, "Кумулят.", "Cumulative"},
    {18, "Сбрасыв.", "Resetable"},
    {19, "USZ1 Калининградское время", "USZ1 Kaliningrad time"},
    {20, "MSK  Московское время", "MSK Moscow time"},
    {21, "SAMT Самарское время", "SAMT Samara time"},
    {22, "YEKT Екатеринбургское время", "YEKT Yekaterinburg time"},
    {23, "OMST Омское время", "OMST Omsk time"},
    {24, "KRAT Красноярское время", "KRAT Krasnoyarsk time"},
    {25, "IRKT Иркутское время", "IRKT Irkutsk time"},
    {26, "YAKT Якутское время", "YAKT Yakut time"},
    {27, "VLAT Владивостокское время", "VLAT Vladivostok Time"},
    {28, "SRET Среднеколымское время", "SRET Middle-Kolyma Time"},
    {29, "PETT Камчатское время", "PETT Kamchatka time"},
    // The distributor (IDS_30..IDS_34) is a company of our own invention.
    {30, "ООО «Кварцевый иней»", "Quartz Frost LLC"},
    {31, "188640, Россия, Ленинградская обл.,", "17 Ineynaya St., Vsevolozhsk,"},
    {32, "г. Всеволожск, ул. Инейная, д. 17", " Leningrad Region, Russia, 188640"},
    {33, "Тел.: +7 (812) 555-01-47", "Tel.: +7 (812) 555-01-47"},
    {34, "www.quartz-frost.example", "www.quartz-frost.example"},
    {35, "Аппаратное исполнение: ", "Hardware:"},
    {36, "Серийный номер: ", "Serial:"},
    {37, "Номер отчета: ", "Report No:"},
    {38, "Термоиндикатор: ", "Thermoindicator:"},
    {39, "№", "No"},
    {40, "Настройки", "Settings"},
    {41, "Результат", "Result"},
    {42, "Диапазон", "Band"},
    {43, "Тип счетчика", "Counter type"},
    {44, "Разрешенное время", "Allowed time"},
    {45, "Разрешено входов", "Entries allowed"},
    {46, "Суммарное пребывание", "Total time in"},
    {47, "Разовое пребывание", "Single time in"},
    {48, "Входов в зону", "Entries in zone"},
    {49, "Общая информация", "General info"},
    {50, "Циклов запуска: ", "Start cycles:"},
    {51, "Часовой пояс: ", "Time zone:"},
    {52, "Начало измерений: ", "Start time:"},
    {53, "Конец измерений: ", "Stop time:"},
    {54, "Длительность: ", "Duration:"},
    {55, "Измерений: ", "Points:"},
    {56, "Настройки измерений", "Measurement settings"},
    {57, "Сенсор: ", "Sensor:"},
    {58, "Нормальная зона: ", "Normal zone:"},
    {59, "Задержка старта: ", "Start delay:"},
    {60, "Период измерений: ", "Measurement period:"},
    {61, "Макс. dT/dt: ", "Max. dT/dt:"},
    {62, "Макс. dt: ", "Max. dt:"},
    {63, "Статистика температур", "Temperature statistics"},
    {64, "Макс.: ", "Max.:"},
    {65, "Мин.: ", "Min.:"},
    {66, "Средняя: ", "Meas:"},
    {67, "МКТ: ", "MKT:"},
    {68, "Сопроводительная информация", "Accompanying info"},
    {70, "Дата", "Date"},
    {71, "Время", "Time"},
    {72, "Длительность", "Duration"},
    {73, "Температура", "Temperature"},
    {74, "В", "V"},
    {75, "Б", "B"},
    {76, "кБ", "kB"},
    {77, "ч.", "h."},
    {78, "м.", "m."},
    {79, "от", "since"},
    {80, "Да", "Yes"},
    {81, "Нет", "No"},
    {82, "Пусто", "Empty"},
    {84, "Не огранич.", "Not limited"},
    {85, "Подстройка частоты ", "Frequency adjust"},
    {86, "Нажмите кнопку для старта...", "Press button for begin..."},
    {87, "Выполнение...", "Transfer..."},
    {88, "Ошибка! Повторите попытку...", "Error! Please retry..."},
    {89, "Готово!", "Done!"},
    {92, "°C", " C"},
    {93, "Требуется хотя бы один запуск перед чтением журнала.",
     "At least one launch is required before reading the log."},
    {1001, "занят другой программой", "in use by another program"},
    {1002, "Пароль состоит из шести символов.", "A password is six characters."},
    {1003, "Файл сохранён: %1; программа для открытия файлов %2 не найдена.",
     "The file is saved in %1; no program to open %2 files was found."},
    {1005, "В тексте есть символы, которые логгер не может сохранить.",
     "The text holds characters a logger cannot store."},
    {1006, "Сохранить как", "Save as"},
    {1007, "Окна логгеров", "Logger windows"},
    {1008, "Не заархивировано показаний: %1", "%1 readings not yet archived"},
    {1009, "Причина изменения", "Reason for the change"},
    {1010, "Укажите причину изменения: этого требуют настройки программы.",
     "Give a reason for the change: the program's settings require one."},
    {1011, "Архив", "History"},
    {1012, "Отчёт сохранён в файле %1; программа для открытия файлов PDF не найдена.",
     "The report is saved in %1; no program to open PDF files was found."},
    {1013, "Сведения", "Information"},
    {1014, "Ошибка", "Error"},
    {1015, "Отчёт", "Report"},
    {1016, "Окно логгера", "Logger window"},
    {1017, "Подключённые логгеры", "Loggers attached"},
    {1018,
     "Значка программы в области уведомлений нет. Работая в фоне, программа по-прежнему выдаёт отчёт о "
     "каждом подключённом логгере; это окно вернётся, если снова запустить программу из меню.",
     "The program has no icon in a system tray. Kept running in the background, it still hands out the "
     "report "
     "of every logger plugged in; starting it again from the menu brings this window back."},
    {1019, "Работать в фоне", "Keep running in the background"},
    {1020, "Выход", "Exit"},
    {1021, "Контакты", "Contacts"},
    {1022, "Язык", "Language"},
    {1040, "Показания не удалось ни заархивировать, ни отложить для архива: %1. Они не сохранены.",
     "%1 readings could be neither archived nor set by for the archive: they are not kept."},
    {1041, "Очередь архива не читается; она перенесена в %1, начата новая.",
     "The archive's waiting readings could not be read; the file was moved to %1 and a new one started."},
    {1101, "Подтверждение", "Confirm"},
    {1102, "Записать эти настройки в логгер %1?", "Write these settings to logger %1?"},
    {1103, "Настройки записаны в логгер %1.", "The settings are written to logger %1."},
    {1104, "Изменения, не записанные в логгер или в файл, будут потеряны. Загрузить другие настройки?",
     "The changes not written to the logger or to a file will be lost. Load other settings?"},
    {1105, "Логгер %1 пуст. %2", "Logger %1 is empty. %2"},
    {1106, "%1 д %2 ч", "%1 d %2 h"},
    {1107, "%1 ч %2 мин", "%1 h %2 min"},
    {1108, "%1 мин", "%1 min"},
    {1109, "Нет перевозок, отвечающих условиям", "No trips match"},
};

// True only when each key is strictly greater than the one before, which rules out disorder and
// also duplicate keys; with a duplicate, lower_bound would always stop at the first of the two and
// the second could never be found.
constexpr bool keys_ascending() {
    for (std::size_t i = 1; i < std::size(kEntries); ++i)
        if (kEntries[i - 1].key >= kEntries[i].key)
            return false;
    return true;
}
// Adding an entry out of order, or reusing a key, stops the build here instead of making lookups
// quietly miss.
static_assert(keys_ascending(), "the lookup searches the table by key");

// Binary search over the sorted keys. For key 3, lower_bound stops at the first entry whose key is
// not less than 3, the one with key 4; its key differs, so the result is null. A key above the
// last one runs to the end and is null as well.
const TStringEntry* find_entry(int key) {
    const auto* it = std::lower_bound(std::begin(kEntries), std::end(kEntries), key,
                                      [](const TStringEntry& e, int k) { return e.key < k; });
    return (it != std::end(kEntries) && it->key == key) ? it : nullptr;
}

} // namespace

// Any language other than LANG_ENGLISH, including a number that is no language, reads the Russian
// text.
QString TSharedStringTable::text(TStringId key, int language) {
    const TStringEntry* entry = find_entry(key);
    // An unknown key gives an empty QString, not a placeholder, so a missing entry shows as blank
    // text wherever it is used.
    if (entry == nullptr)
        return {};
    // A new QString is built from the UTF-8 literal on every lookup.
    return QString::fromUtf8(language == LANG_ENGLISH ? entry->english : entry->russian);
}

// Runs the same binary search as text() but only reports whether the key has an entry, without
// building a string.
bool TSharedStringTable::contains(int key) {
    return find_entry(key) != nullptr;
}

// A function-local static: made on the first call, with initialisation the language runs once even
// when threads race, and kept until the process exits. Registering it with the dispatcher is left
// to the caller; until then it keeps the default language TLangTable starts with.
TSharedStringTable& shared_strings() {
    static TSharedStringTable table;
    return table;
}

} // namespace qm
