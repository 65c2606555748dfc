#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace qm {

// Writes JSON as it goes, indented. Floats are written in their shortest form that reads back to the same
// 32-bit value; NaN becomes null.
class TJsonWriter {
public:
    // Compact: the whole value on one line, as a stream of JSON objects one per line wants it.
    explicit TJsonWriter(bool compact = false) : compact_(compact) {}

    TJsonWriter& begin_object();
    TJsonWriter& end_object();
    TJsonWriter& begin_array();
    TJsonWriter& end_array();
    TJsonWriter& key(const char* name);

    TJsonWriter& value(const QString& text);
    TJsonWriter& value(const char* text) { return value(QString::fromUtf8(text)); }
    TJsonWriter& value(int64_t number);
    TJsonWriter& value(int number) { return value(int64_t{number}); }
    TJsonWriter& value(unsigned number) { return value(int64_t{number}); }
    TJsonWriter& value(float number);
    TJsonWriter& value(bool flag);
    TJsonWriter& null();

    // An array written on one line: short tuples such as [time, temperature].
    TJsonWriter& inline_pair(int64_t first, float second);

    const std::string& text() const { return out_; }

private:
    void before_value();
    TJsonWriter& close(char bracket);
    void value_string(const QString& text);
    void newline();

    std::string out_;
    struct TLevel {
        bool array;
        bool empty;
    };
    std::vector<TLevel> levels_;
    bool after_key_ = false;
    bool compact_ = false;
};

std::string json_float(float number);

} // namespace qm
