/*
 * Turns the audit trail's stored action keys, field names and English value words into the
 * window's language for display, without changing what is stored. Actions and fields are looked up
 * by exact key in fixed tables of key, Russian and English text; a field shaped "Slot N" is
 * rebuilt around its number, and anything unknown is shown as stored. A value first gets matched
 * whole against the shared string table's state words in both languages. If it is no state word
 * and the language is Russian, a list of regular expressions, built once on first use, rewrites
 * known English words and phrases inside it in table order.
 */
#include "archive/AuditTexts.h"

#include "text/StringTable.h"

#include <QRegularExpression>
#include <QStringList>
#include <utility>
#include <vector>

namespace qm {
namespace {

// One row of a lookup table: the stored key and its Russian and English renderings, all UTF-8
// literals.
struct TWords {
    const char* key;
    const char* russian;
    const char* english;
};

// Every action the program writes.
constexpr TWords kActions[] = {
    {"reading", "считывание", "reading"},
    {"spooled reading", "считывание из очереди", "reading from the spool"},
    {"report", "отчёт", "report"},
    {"settings", "настройки", "settings"},
    {"start", "запуск", "start"},
    {"reset", "сброс", "reset"},
    {"login", "вход", "login"},
    {"password", "пароль", "password"},
    {"text", "сопроводительный текст", "accompanying text"},
    {"time zone", "часовой пояс", "time zone"},
    {"clone", "клонирование", "clone"},
    {"migration", "обновление архива", "archive upgrade"},
    {"product", "продукт", "product"},
    {"shipment", "отправка", "shipment"},
    {"signature", "подпись", "signature"},
    {"signature refused", "подпись отклонена", "signature refused"},
};

// Every field: of the archive's own entries, of the device window's and the command line's changes, of a
// clone, and of a settings record.
constexpr TWords kFields[] = {
    {"original_record", "исходная запись", "original record"},
    {"report", "отчёт", "report"},
    {"schema_version", "версия схемы", "schema version"},
    {"start time", "время запуска", "start time"},
    {"mode", "режим", "mode"},
    {"thermo-monitor", "термоиндикатор", "thermo-monitor"},
    {"password", "пароль", "password"},
    {"time zone", "часовой пояс", "time zone"},
    {"accompanying text", "сопроводительный текст", "accompanying text"},
    {"target", "логгер-получатель", "target"},
    {"settings given", "переданные настройки", "settings given"},
    {"Sensor", "Сенсор", "Sensor"},
    {"Zones", "Число зон", "Zones"},
    {"Normal zone", "Нормальная зона", "Normal zone"},
    {"Period", "Период", "Period"},
    {"Longest gap", "Макс. dt", "Longest gap"},
    {"Rate limit", "Макс. dT/dt", "Rate limit"},
    {"Start delay", "Задержка старта", "Start delay"},
    // A product's versions, a shipment's trips, the decision signed and why a signature was refused.
    {"added", "добавлен", "added"},
    {"changed", "изменён", "changed"},
    {"made", "создана", "made"},
    {"trips added", "рейсы добавлены", "trips added"},
    {"trips removed", "рейсы удалены", "trips removed"},
    {"released", "выпущена", "released"},
    {"quarantined", "на карантине", "quarantined"},
    {"rejected", "отклонена", "rejected"},
    {"wrong password", "неверный пароль", "wrong password"},
    {"not in the signing group", "не входит в группу подписывающих", "not in the signing group"},
    {"no password", "пароль не введён", "no password"},
    {"could not be checked", "не удалось проверить", "could not be checked"},
};

// Linear search by exact, case-sensitive match of the whole key; null when no row matches, and the
// callers then fall back to the stored text.
const TWords* find(const TWords* begin, const TWords* end, const QString& key) {
    for (const TWords* w = begin; w != end; ++w)
        if (key == QLatin1String(w->key))
            return w;
    return nullptr;
}

// Every language other than LANG_ENGLISH is given the Russian text.
QString pick(const TWords& w, int language) {
    return QString::fromUtf8(language == LANG_ENGLISH ? w.english : w.russian);
}

// The words of settings values in Russian, each a whole word or phrase of the English original.
const std::vector<std::pair<QRegularExpression, QString>>& russian_value_words() {
    // Built on the first call only; the language guarantees that this static initialisation runs
    // once even when several threads call at the same moment.
    static const std::vector<std::pair<QRegularExpression, QString>> words = [] {
        const std::pair<const char*, const char*> table[] = {
            {R"(\bexternal probe\b)", "внешний"},
            {R"(\binternal\b)", "встроенный"},
            {R"(\bnot limited\b)", "не огранич."},
            {R"(\b(\d+) thresholds\b)", "порогов: \\1"},
            {R"(\bslot (\d+)\b)", "порог \\1"},
            {R"(\bSlot (\d+)\b)", "Порог \\1"},
            {R"(\bperiods\b)", "периодов"},
            {R"(°C per period)", "°C за период"},
            {R"(°C/h\b)", "°C/ч"},
            {R"(\bcumulative\b)", "кумулятивный"},
            {R"(\bresettable\b)", "сбрасываемый"},
            {R"(\bentries\b)", "входов"},
            {R"(\bminutes\b)", "минут"},
            {R"(\bmin\b)", "мин"},
            {R"(\bchanged\b)", "изменён"},
            // Field names inside a clone's list of the settings given.
            {R"(\bNormal zone:)", "Нормальная зона:"},
            {R"(\bSensor:)", "Сенсор:"},
            {R"(\bZones:)", "Число зон:"},
            {R"(\bPeriod:)", "Период:"},
            {R"(\bLongest gap:)", "Макс. dt:"},
            {R"(\bRate limit:)", "Макс. dT/dt:"},
            {R"(\bStart delay:)", "Задержка старта:"},
        };
        // Kept in table order, which is the order replacement runs in: each pattern works on the
        // result of the ones before it, and a "\1" in a replacement puts back the number the
        // pattern captured, e.g. "8 thresholds" keeps its 8.
        std::vector<std::pair<QRegularExpression, QString>> made;
        for (const auto& [pattern, russian] : table)
            made.emplace_back(QRegularExpression(QString::fromUtf8(pattern)), QString::fromUtf8(russian));
        return made;
    }();
    return words;
}

// State and mode words are stored in the language that was active when they were written.
constexpr TStringId kStateWords[] = {IDS_0,  IDS_1,  IDS_4,  IDS_8,  IDS_9, IDS_11,
                                     IDS_12, IDS_13, IDS_14, IDS_15, IDS_16};

} // namespace

QString audit_action_text(const QString& action, int language) {
    // An action with no row, such as a new one, is shown exactly as stored.
    const TWords* w = find(std::begin(kActions), std::end(kActions), action);
    return w != nullptr ? pick(*w, language) : action;
}

QString audit_field_text(const QString& field, int language) {
    if (const TWords* w = find(std::begin(kFields), std::end(kFields), field))
        return pick(*w, language);
    // Anchored at both ends, so "Slot 3" is rebuilt as "Slot 3" or its Russian form with 3, while
    // "Slot 3 high" falls through and is returned unchanged.
    static const QRegularExpression slot(QStringLiteral(R"(^Slot (\d+)$)"));
    if (const QRegularExpressionMatch m = slot.match(field); m.hasMatch())
        return (language == LANG_ENGLISH ? QStringLiteral("Slot %1") : QStringLiteral("Порог %1"))
            .arg(m.captured(1));
    return field;
}

QString audit_value_text(const QString& value, int language) {
    // A state word may have been stored in either language, so each id's text is compared in both;
    // the first whole match is rendered again in the requested language.
    for (TStringId key : kStateWords)
        for (int stored : {LANG_RUSSIAN, LANG_ENGLISH})
            if (value == TSharedStringTable::text(key, stored))
                return TSharedStringTable::text(key, language);
    // Values that are no state word are stored as English words, so English needs no rewriting.
    if (language == LANG_ENGLISH)
        return value;
    // Only the words a pattern matches are rewritten; numbers and words no pattern knows stay as
    // they are.
    QString text = value;
    for (const auto& [pattern, russian] : russian_value_words())
        text.replace(pattern, russian);
    return text;
}

const QStringList& audit_actions() {
    // Built once from the keys in kActions' order, so a filter offers the actions as stored, not
    // translated, and they match stored entries exactly.
    static const QStringList actions = [] {
        QStringList made;
        for (const TWords& w : kActions)
            made << QString::fromLatin1(w.key);
        return made;
    }();
    return actions;
}

// Both the direct reading and the reading written from the spool count, so a filter on readings
// includes entries that waited in the spool.
bool is_reading_action(const QString& action) {
    return action == QLatin1String("reading") || action == QLatin1String("spooled reading");
}

} // namespace qm
