/*
 * Loads and saves the capture preferences in the preferences JSON file through the JsonFile base.
 * The constructor reads the file once, and each save writes all four fields back on one line.
 * Program names are kept trimmed but compared by a case-folded key without a trailing ".exe", so
 * cleaning the list and looking up a clipboard owner follow the same rule. A key that is missing,
 * or a number key of the wrong type, leaves that field's default in place.
 */
#include "config/preferences.h"

#include "common/json_writer.h"
#include "config/constants.h"

#include <QJsonArray>

#include <cmath>
#include <optional>

namespace quillora {

namespace {

// The name without a Windows program suffix, case folded, for comparing.
QString comparable(QString name) {
    name = name.trimmed().toCaseFolded();
    // The suffix is checked after case folding, so "App.EXE" and "app" both give the key "app".
    if (name.endsWith(QLatin1String(".exe")))
        name.chop(4);
    return name;
}

// A positive whole number (a fraction cut toward zero); nothing otherwise.
std::optional<qint64> positive_integer(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    // Example: 2.9 gives 2, while 0.7 truncates to 0 and is refused by the check below.
    const double number = std::trunc(value.toDouble());
    // Beyond 2^53 a double no longer holds every whole number.
    if (!(number >= 1) || number > 9007199254740992.0)
        return std::nullopt;
    return static_cast<qint64>(number);
}

} // namespace

QStringList Preferences::default_ignored_programs() {
    return {QStringLiteral("KeePass"),   QStringLiteral("KeePassXC"), QStringLiteral("1Password"),
            QStringLiteral("Bitwarden"), QStringLiteral("LastPass"),  QStringLiteral("Dashlane"),
            QStringLiteral("Enpass"),    QStringLiteral("NordPass"),  QStringLiteral("RoboForm"),
            QStringLiteral("Keeper")};
}

Preferences::Preferences() {
    load();
}

QString Preferences::normalized_program(const QString& name) {
    return name.trimmed();
}

QStringList Preferences::cleaned_programs(const QStringList& names) {
    QStringList result;
    QStringList seen;
    for (const QString& raw : names) {
        const QString name = normalized_program(raw);
        const QString key = comparable(name);
        // Keys are compared rather than names, so of "Tool" and "tool.exe" only the first spelling
        // seen is kept.
        if (key.isEmpty() || seen.contains(key))
            continue;
        seen << key;
        result << name;
    }
    return result;
}

bool Preferences::is_ignored_program(const QString& name) const {
    const QString key = comparable(name);
    if (key.isEmpty())
        return false;
    // Each stored name is folded again on every call, so the list may hold any spelling.
    for (const QString& program : ignored_programs)
        if (comparable(program) == key)
            return true;
    return false;
}

void Preferences::load() {
    const std::optional<QJsonObject> file = read_object();
    if (!file)
        return;
    const QJsonObject& obj = *file;
    // Any JSON type is accepted and read by truthiness, so 0 or "" means not paused.
    if (const auto it = obj.constFind(QLatin1String("capture_paused")); it != obj.constEnd())
        capture_paused = json_truthy(*it);
    if (const auto it = obj.constFind(QLatin1String("ignored_programs"));
        it != obj.constEnd() && it->isArray()) {
        QStringList names;
        for (const QJsonValue& value : it->toArray())
            if (value.isString())
                names << value.toString();
        // A present array replaces the defaults entirely, even when nothing survives cleaning;
        // non-string entries are skipped.
        ignored_programs = cleaned_programs(names);
    }
    // A value that is not a positive whole number keeps the current limit rather than failing the
    // load.
    if (const auto it = obj.constFind(QLatin1String("max_text_bytes")); it != obj.constEnd())
        max_text_bytes = positive_integer(*it).value_or(max_text_bytes);
    if (const auto it = obj.constFind(QLatin1String("max_image_pixels")); it != obj.constEnd())
        max_image_pixels = positive_integer(*it).value_or(max_image_pixels);
}

QString Preferences::file_path() const {
    return PREFERENCES_FILE();
}

QString Preferences::set_aside_failure() const {
    return QStringLiteral("неисправный файл параметров записи не удалось отложить");
}

QByteArray Preferences::serialize() const {
    JsonValue::Array programs;
    for (const QString& name : ignored_programs)
        programs.emplace_back(name);
    const JsonValue obj = JsonValue::object({
        {QStringLiteral("capture_paused"), capture_paused},
        {QStringLiteral("ignored_programs"), JsonValue(std::move(programs))},
        {QStringLiteral("max_text_bytes"), static_cast<long long>(max_text_bytes)},
        {QStringLiteral("max_image_pixels"), static_cast<long long>(max_image_pixels)},
    });
    // All four keys are written, so a file that lacked some gains them at the next save.
    return write_json(obj, JsonLayout::OneLine);
}

} // namespace quillora
