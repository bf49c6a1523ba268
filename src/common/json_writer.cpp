#include "common/json_writer.h"

#include <QJsonArray>
#include <QJsonObject>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace quillora {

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

void JsonValue::append(JsonValue value) {
    if (is_null())
        m_data = Array();
    if (auto* array = std::get_if<Array>(&m_data))
        array->push_back(std::move(value));
}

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

void append_hex_escape(QByteArray& out, char16_t unit) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(unit));
    out += buf;
}

void write_string(QByteArray& out, const QString& text, JsonText mode) {
    out += '"';
    if (mode == JsonText::AsciiOnly) {
        for (const QChar ch : text) {
            const char16_t unit = ch.unicode();
            switch (unit) {
            case u'"': out += "\\\""; break;
            case u'\\': out += "\\\\"; break;
            case u'\n': out += "\\n"; break;
            case u'\r': out += "\\r"; break;
            case u'\t': out += "\\t"; break;
            case u'\b': out += "\\b"; break;
            case u'\f': out += "\\f"; break;
            default:
                if (unit < 0x20 || unit > 0x7e)
                    append_hex_escape(out, unit);
                else
                    out += static_cast<char>(unit);
            }
        }
    } else {
        // Safe bytes are copied in runs: the history file is mostly plain text.
        const QByteArray utf8 = text.toUtf8();
        const char* data = utf8.constData();
        const qsizetype size = utf8.size();
        qsizetype run_start = 0;
        for (qsizetype i = 0; i < size; ++i) {
            const auto byte = static_cast<unsigned char>(data[i]);
            if (byte >= 0x20 && byte != '"' && byte != '\\')
                continue;
            out.append(data + run_start, i - run_start);
            run_start = i + 1;
            switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default: append_hex_escape(out, byte);
            }
        }
        out.append(data + run_start, size - run_start);
    }
    out += '"';
}

struct Writer {
    JsonLayout layout;
    JsonText text;
    QByteArray out;

    void newline(int depth) {
        out += '\n';
        out.append(depth * 2, ' ');
    }

    const char* item_separator() const { return layout == JsonLayout::Compact ? "," : ", "; }
    const char* key_separator() const { return layout == JsonLayout::Compact ? ":" : ": "; }

    void write(const JsonValue& value, int depth) {
        std::visit([&](const auto& v) { write_alt(v, depth); }, value.data());
    }

    void write_alt(std::monostate, int) { out += "null"; }
    void write_alt(bool v, int) { out += v ? "true" : "false"; }
    void write_alt(long long v, int) { out += QByteArray::number(v); }
    void write_alt(double v, int) { out += format_json_double(v); }
    void write_alt(const QString& v, int) { write_string(out, v, text); }

    void write_alt(const JsonValue::Array& array, int depth) {
        if (array.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        for (size_t i = 0; i < array.size(); ++i) {
            if (layout == JsonLayout::Indented) {
                if (i > 0)
                    out += ',';
                newline(depth + 1);
            } else if (i > 0) {
                out += item_separator();
            }
            write(array[i], depth + 1);
        }
        if (layout == JsonLayout::Indented)
            newline(depth);
        out += ']';
    }

    void write_alt(const JsonValue::Object& object, int depth) {
        if (object.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        for (size_t i = 0; i < object.size(); ++i) {
            if (layout == JsonLayout::Indented) {
                if (i > 0)
                    out += ',';
                newline(depth + 1);
            } else if (i > 0) {
                out += item_separator();
            }
            write_string(out, object[i].first, text);
            out += key_separator();
            write(object[i].second, depth + 1);
        }
        if (layout == JsonLayout::Indented)
            newline(depth);
        out += '}';
    }
};

} // namespace

QByteArray write_json(const JsonValue& value, JsonLayout layout, JsonText text) {
    Writer writer{layout, text, {}};
    writer.write(value, 0);
    return writer.out;
}

} // namespace quillora
