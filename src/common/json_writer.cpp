/*
 * Builds JSON text without QJsonDocument. JsonValue holds null, bool, integer, double, string,
 * array or object, with object members kept in insertion order. JsonStream appends to a caller's
 * QByteArray: begin/end calls, key and value must come in JSON order, and a stack of member counts
 * decides where separators and newlines go. Strings are encoded straight from UTF-16, and doubles
 * are spelled by format_json_double. write_json walks a JsonValue tree into a stream.
 */
#include "common/json_writer.h"

#include <QJsonArray>
#include <QJsonObject>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <type_traits>

namespace quillora {

// Null and undefined both become the default null value; arrays and objects convert their elements
// recursively.
JsonValue JsonValue::from_qjson(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // QJsonValue keeps integers in a double when they fit exactly.
        if (value.toVariant().typeId() == QMetaType::LongLong)
            return value.toInteger();
        return d;
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        Array out;
        const QJsonArray array = value.toArray();
        out.reserve(static_cast<size_t>(array.size()));
        for (const QJsonValue& element : array)
            out.push_back(from_qjson(element));
        return out;
    }
    case QJsonValue::Object: {
        Object out;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            out.emplace_back(it.key(), from_qjson(it.value()));
        return out;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

// A null value turns into an empty array first; on any value that is not an array, the call does
// nothing.
void JsonValue::append(JsonValue value) {
    if (is_null())
        m_data = Array();
    if (auto* array = std::get_if<Array>(&m_data))
        array->push_back(std::move(value));
}

// A null value turns into an object first. An existing key is replaced in its place, keeping
// member order; on any value that is not an object, the call does nothing.
void JsonValue::insert(const QString& key, JsonValue value) {
    if (is_null())
        m_data = Object();
    auto* object = std::get_if<Object>(&m_data);
    if (!object)
        return;
    for (Member& member : *object) {
        if (member.first == key) {
            member.second = std::move(value);
            return;
        }
    }
    object->emplace_back(key, std::move(value));
}

// Uses the shortest round-trip digits from to_chars, written out plainly when the decimal exponent
// is from -4 to 15. Examples: 1234.5 is "1.2345e+03", giving digits "12345" and exponent 3, so
// "1234.5". 100 is "1e+02", padded to "100.0". 0.00123 becomes "0.00123". 1e20 stays "1e+20".
QByteArray format_json_double(double value) {
    if (!std::isfinite(value))
        return "null"; // JSON has no spelling for these
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    // sci is "[-]d[.ddd]e[+-]xx": split into sign, digits and decimal exponent.
    const bool negative = sci.front() == '-';
    if (negative)
        sci.erase(0, 1);
    const size_t e_pos = sci.find('e');
    const int exponent = std::stoi(sci.substr(e_pos + 1));
    std::string digits;
    for (size_t i = 0; i < e_pos; ++i)
        if (sci[i] != '.')
            digits.push_back(sci[i]);

    std::string out = negative ? "-" : "";
    // Whole numbers in this range always end in ".0", so a double never reads back as an integer.
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            const size_t int_len = static_cast<size_t>(exponent) + 1;
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, int_len);
                out += '.';
                out += digits.substr(int_len);
            }
        }
    } else {
        out += digits.substr(0, 1);
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        char exp_text[16];
        std::snprintf(exp_text, sizeof exp_text, "e%c%02d", exponent < 0 ? '-' : '+',
                      std::abs(exponent));
        out += exp_text;
    }
    return QByteArray::fromStdString(out);
}

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

char* put_unicode_escape(char* p, unsigned unit) {
    *p++ = '\\';
    *p++ = 'u';
    *p++ = HEX_DIGITS[(unit >> 12) & 0xf];
    *p++ = HEX_DIGITS[(unit >> 8) & 0xf];
    *p++ = HEX_DIGITS[(unit >> 4) & 0xf];
    *p++ = HEX_DIGITS[unit & 0xf];
    return p;
}

// Escapes quotes, backslashes and control characters; returns nullptr for a
// character that needs no escape.
char* put_ascii_escape(char* p, char16_t unit) {
    char short_form = 0;
    switch (unit) {
    case u'"':
        short_form = '"';
        break;
    case u'\\':
        short_form = '\\';
        break;
    case u'\n':
        short_form = 'n';
        break;
    case u'\r':
        short_form = 'r';
        break;
    case u'\t':
        short_form = 't';
        break;
    case u'\b':
        short_form = 'b';
        break;
    case u'\f':
        short_form = 'f';
        break;
    default:
        if (unit >= 0x20)
            return nullptr;
        return put_unicode_escape(p, unit);
    }
    *p++ = '\\';
    *p++ = short_form;
    return p;
}

// Encodes UTF-16 straight into the output: the history file is rewritten on
// every capture, and a temporary UTF-8 copy of each string showed up in
// profiles. A lone surrogate becomes '?', as QString::toUtf8() writes it.
void write_string(QByteArray& out, QStringView text, JsonText mode) {
    const qsizetype start = out.size();
    // Worst case: a six-byte \u escape per UTF-16 unit, plus the quotes.
    out.resize(start + text.size() * 6 + 2);
    char* const base = out.data();
    char* p = base + start;
    *p++ = '"';
    const char16_t* s = text.utf16();
    const char16_t* const end = s + text.size();
    while (s < end) {
        const char16_t unit = *s++;
        if (unit < 0x80) {
            if (char* escaped = put_ascii_escape(p, unit)) {
                p = escaped;
            } else if (unit == 0x7f && mode == JsonText::AsciiOnly) {
                p = put_unicode_escape(p, unit);
            } else {
                *p++ = static_cast<char>(unit);
            }
        } else if (mode == JsonText::AsciiOnly) {
            p = put_unicode_escape(p, unit);
        } else if (unit < 0x800) {
            *p++ = static_cast<char>(0xc0 | (unit >> 6));
            *p++ = static_cast<char>(0x80 | (unit & 0x3f));
        } else if (QChar::isSurrogate(unit)) {
            // Only a high surrogate directly followed by a low one forms a 4-byte sequence; the
            // pair consumes both units.
            if (QChar::isHighSurrogate(unit) && s < end && QChar::isLowSurrogate(*s)) {
                const char32_t code = QChar::surrogateToUcs4(unit, *s++);
                *p++ = static_cast<char>(0xf0 | (code >> 18));
                *p++ = static_cast<char>(0x80 | ((code >> 12) & 0x3f));
                *p++ = static_cast<char>(0x80 | ((code >> 6) & 0x3f));
                *p++ = static_cast<char>(0x80 | (code & 0x3f));
            } else {
                *p++ = '?';
            }
        } else {
            *p++ = static_cast<char>(0xe0 | (unit >> 12));
            *p++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3f));
            *p++ = static_cast<char>(0x80 | (unit & 0x3f));
        }
    }
    *p++ = '"';
    out.resize(p - base); // shrinking keeps the capacity for the next string
}

} // namespace

// Indents two spaces per nesting level.
void JsonStream::newline(qsizetype depth) {
    m_out += '\n';
    m_out.append(depth * 2, ' ');
}

// The value right after a key needs no separator. A top-level value has no count to update.
// Otherwise the container's count decides whether a comma comes first, and Indented layout starts
// a new line at the depth of the open containers.
void JsonStream::before_value() {
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    if (m_counts.empty())
        return;
    if (m_counts.back()++ > 0)
        m_out += m_layout == JsonLayout::Compact   ? ","
                 : m_layout == JsonLayout::OneLine ? ", "
                                                   : ",";
    if (m_layout == JsonLayout::Indented)
        newline(qsizetype(m_counts.size()));
}

// The bracket counts as a value of its parent, so it gets the separator before the new count is
// pushed.
void JsonStream::open(char bracket) {
    before_value();
    m_out += bracket;
    m_counts.push_back(0);
}

// An empty container closes right after its opening bracket, as "[]" or "{}", with no newline even
// in Indented layout.
void JsonStream::close(char bracket) {
    const bool had_members = !m_counts.empty() && m_counts.back() > 0;
    if (!m_counts.empty())
        m_counts.pop_back();
    if (had_members && m_layout == JsonLayout::Indented)
        newline(qsizetype(m_counts.size()));
    m_out += bracket;
}

// Counts as the member's separator point; setting m_after_key stops the following value from
// adding another comma.
void JsonStream::key(QStringView name) {
    before_value();
    write_string(m_out, name, m_text);
    m_out += m_layout == JsonLayout::Compact ? ":" : ": ";
    m_after_key = true;
}

void JsonStream::value(std::nullptr_t) {
    before_value();
    m_out += "null";
}

void JsonStream::value(bool v) {
    before_value();
    m_out += v ? "true" : "false";
}

// 24 bytes hold the longest long long, 20 characters with the sign.
void JsonStream::value(long long v) {
    before_value();
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    m_out.append(buf, res.ptr - buf);
}

void JsonStream::value(double v) {
    before_value();
    m_out += format_json_double(v);
}

void JsonStream::value(QStringView v) {
    before_value();
    write_string(m_out, v, m_text);
}

namespace {

// Dispatches on the variant's alternative; the remaining alternatives (bool, integer, double,
// string) go to the matching value overload.
void write_value(JsonStream& stream, const JsonValue& value) {
    std::visit(
        [&stream](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                stream.value(nullptr);
            } else if constexpr (std::is_same_v<T, JsonValue::Array>) {
                stream.begin_array();
                for (const JsonValue& element : v)
                    write_value(stream, element);
                stream.end_array();
            } else if constexpr (std::is_same_v<T, JsonValue::Object>) {
                stream.begin_object();
                for (const JsonValue::Member& member : v) {
                    stream.key(member.first);
                    write_value(stream, member.second);
                }
                stream.end_object();
            } else {
                stream.value(v);
            }
        },
        value.data());
}

} // namespace

// Each call starts a fresh buffer and stream, so nesting state never carries over between calls.
QByteArray write_json(const JsonValue& value, JsonLayout layout, JsonText text) {
    QByteArray out;
    JsonStream stream(out, layout, text);
    write_value(stream, value);
    return out;
}

} // namespace quillora
