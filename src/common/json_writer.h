#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringView>

#include <initializer_list>
#include <utility>
#include <variant>
#include <vector>

namespace quillora {

// A JSON value whose objects keep their keys in insertion order. QJsonObject
// sorts its keys, so every file and request body of the program is built from
// this type and written with write_json().
class JsonValue {
public:
    using Array = std::vector<JsonValue>;
    using Member = std::pair<QString, JsonValue>;
    using Object = std::vector<Member>;

    JsonValue() = default;
    JsonValue(std::nullptr_t) {}
    JsonValue(bool value) : m_data(value) {}
    JsonValue(int value) : m_data(static_cast<long long>(value)) {}
    JsonValue(unsigned int value) : m_data(static_cast<long long>(value)) {}
    JsonValue(long value) : m_data(static_cast<long long>(value)) {}
    JsonValue(long long value) : m_data(value) {}
    JsonValue(double value) : m_data(value) {}
    JsonValue(const QString& value) : m_data(value) {}
    JsonValue(const char* utf8) : m_data(QString::fromUtf8(utf8)) {}
    JsonValue(Array value) : m_data(std::move(value)) {}
    JsonValue(Object value) : m_data(std::move(value)) {}

    static JsonValue array(std::initializer_list<JsonValue> values = {}) { return Array(values); }
    static JsonValue object(std::initializer_list<Member> members = {}) { return Object(members); }
    // Objects taken from QJsonObject come out in its (sorted) key order.
    static JsonValue from_qjson(const QJsonValue& value);

    bool is_null() const { return std::holds_alternative<std::monostate>(m_data); }
    bool is_array() const { return std::holds_alternative<Array>(m_data); }
    bool is_object() const { return std::holds_alternative<Object>(m_data); }

    // Appends to an array (a null value becomes an empty array first).
    void append(JsonValue value);
    // Sets a member of an object, keeping the position of an existing key
    // (a null value becomes an empty object first).
    void insert(const QString& key, JsonValue value);

    const auto& data() const { return m_data; }

private:
    std::variant<std::monostate, bool, long long, double, QString, Array, Object> m_data;
};

enum class JsonLayout {
    Indented, // two spaces per level, one member or element per line
    OneLine,  // ", " and ": " separators on a single line
    Compact,  // "," and ":" with no blanks
};

enum class JsonText {
    Unicode,   // non-ASCII characters written as themselves (UTF-8)
    AsciiOnly, // non-ASCII characters written as \u escapes
};

QByteArray write_json(const JsonValue& value, JsonLayout layout, JsonText text = JsonText::Unicode);

// Writes JSON straight into a buffer, without a value tree: for large
// documents written often (the history file on every capture). The caller
// keeps begin/end calls balanced and gives every object member a key().
class JsonStream {
public:
    explicit JsonStream(QByteArray& out, JsonLayout layout, JsonText text = JsonText::Unicode)
        : m_out(out), m_layout(layout), m_text(text) {}

    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void key(QStringView name);

    void value(std::nullptr_t);
    void value(bool v);
    void value(int v) { value(static_cast<long long>(v)); }
    void value(long long v);
    void value(double v);
    void value(QStringView v);
    void value(const QString& v) { value(QStringView(v)); }
    // A string literal would otherwise turn into `true` through the bool
    // overload; pass a QString or a QStringView instead.
    void value(const char*) = delete;
    void value(const char16_t*) = delete;

private:
    void open(char bracket);
    void close(char bracket);
    void before_value();
    void newline(qsizetype depth);

    QByteArray& m_out;
    JsonLayout m_layout;
    JsonText m_text;
    std::vector<int> m_counts; // members written so far, per open container
    bool m_after_key = false;
};

// The shortest text that reads back as the same double, in the usual
// "1700000000.5", "12.0", "1e+16", "1.5e-05" forms.
QByteArray format_json_double(double value);

} // namespace quillora
