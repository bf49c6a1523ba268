#pragma once

#include "config/json_file.h"

#include <QString>
#include <QStringList>

namespace quillora {

// What capture records: a pause, the programs whose copies are never
// recorded, and the largest text and picture worth keeping. Kept in
// preferences.json beside settings.json; owners assign the fields and call
// commit().
class Preferences : public JsonFile {
    Q_OBJECT
public:
    static constexpr qint64 DEFAULT_MAX_TEXT_BYTES = 5LL * 1024 * 1024;
    static constexpr qint64 DEFAULT_MAX_IMAGE_PIXELS = 50'000'000;
    // Password managers whose copies stay out of the history by default.
    static QStringList default_ignored_programs();

    // Loads PREFERENCES_FILE; any problem gives defaults, never a failure.
    Preferences();

    // A program name as the list keeps it: trimmed; empty when nothing is left.
    static QString normalized_program(const QString& name);
    // Whether a name the system reports for a clipboard owner (a process or
    // window class name, any case, with or without ".exe") is in the list.
    bool is_ignored_program(const QString& name) const;
    // Trimmed, blank names dropped, repeats (any case) dropped, order kept.
    static QStringList cleaned_programs(const QStringList& names);

    bool capture_paused = false;
    QStringList ignored_programs = default_ignored_programs();
    qint64 max_text_bytes = DEFAULT_MAX_TEXT_BYTES;
    qint64 max_image_pixels = DEFAULT_MAX_IMAGE_PIXELS;

protected:
    QString file_path() const override;
    QByteArray serialize() const override;
    QString set_aside_failure() const override;

private:
    void load();
};

} // namespace quillora
