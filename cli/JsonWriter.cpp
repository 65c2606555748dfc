/*
 * Builds JSON text in one growing string, one call per token: each value, key or bracket first
 * calls before_value, which decides from the open-level stack and the after-key flag whether a
 * comma, a newline and indentation come first. Calls must nest properly, and every begin must be
 * matched by its end before text() is read. For example, begin_object, key("a"), value(1),
 * key("b"), value(2), end_object gives "{\n  \"a\": 1,\n  \"b\": 2\n}", or {"a": 1,"b": 2} when
 * compact.
 */
#include "JsonWriter.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace qm {

std::string json_float(float number) {
    // Both NaN and ±infinity become null, since JSON has no literal for them.
    if (!std::isfinite(number))
        return "null";
    char buffer[32];
    // With no format argument, to_chars writes the shortest text that reads back to the same
    // float, which fits well within 32 chars.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, result.ptr);
}

void TJsonWriter::newline() {
    if (compact_)
        return;
    out_ += '\n';
    // Indents two spaces per open level, so the indent already matches the depth of the value
    // about to be written.
    out_.append(levels_.size() * 2, ' ');
}

void TJsonWriter::before_value() {
    // A value right after its key stays on the key's line with no comma.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty())
        return;
    // The first element of a level gets no comma, and every later one does.
    if (!levels_.back().empty)
        out_ += ',';
    levels_.back().empty = false;
    newline();
}

TJsonWriter& TJsonWriter::begin_object() {
    before_value();
    out_ += '{';
    levels_.push_back({false, true});
    return *this;
}

TJsonWriter& TJsonWriter::end_object() {
    return close('}');
}

TJsonWriter& TJsonWriter::begin_array() {
    before_value();
    out_ += '[';
    levels_.push_back({true, true});
    return *this;
}

TJsonWriter& TJsonWriter::end_array() {
    return close(']');
}

TJsonWriter& TJsonWriter::close(char bracket) {
    // An empty level closes as {} or [] with no newline; a filled one puts the bracket on its own
    // line at the parent's indent.
    const bool empty = levels_.back().empty;
    levels_.pop_back();
    if (!empty)
        newline();
    out_ += bracket;
    return *this;
}

void TJsonWriter::value_string(const QString& text) {
    out_ += '"';
    // Works on UTF-8 bytes, so bytes of 0x80 and up pass through unchanged as multibyte
    // characters.
    for (char c : text.toUtf8().toStdString()) {
        switch (c) {
        case '"':
            out_ += "\\\"";
            break;
        case '\\':
            out_ += "\\\\";
            break;
        case '\n':
            out_ += "\\n";
            break;
        case '\r':
            out_ += "\\r";
            break;
        case '\t':
            out_ += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out_ += escaped;
            } else {
                out_ += c;
            }
        }
    }
    out_ += '"';
}

TJsonWriter& TJsonWriter::key(const char* name) {
    before_value();
    value_string(QString::fromUtf8(name));
    out_ += ": ";
    after_key_ = true;
    return *this;
}

TJsonWriter& TJsonWriter::value(const QString& text) {
    before_value();
    value_string(text);
    return *this;
}

TJsonWriter& TJsonWriter::value(int64_t number) {
    before_value();
    out_ += std::to_string(number);
    return *this;
}

TJsonWriter& TJsonWriter::value(float number) {
    before_value();
    out_ += json_float(number);
    return *this;
}

TJsonWriter& TJsonWriter::value(bool flag) {
    before_value();
    out_ += flag ? "true" : "false";
    return *this;
}

TJsonWriter& TJsonWriter::null() {
    before_value();
    out_ += "null";
    return *this;
}

// Writes the whole pair as one token without pushing a level, so it stays on one line even when
// not compact.
TJsonWriter& TJsonWriter::inline_pair(int64_t first, float second) {
    before_value();
    out_ += '[';
    out_ += std::to_string(first);
    out_ += ", ";
    out_ += json_float(second);
    out_ += ']';
    return *this;
}

} // namespace qm
