#pragma once

#include "config/settings.h"
#include <QDateTime>
#include <QString>

#include <optional>

namespace quillora {

// '512 Б', '1.5 КБ', '12.0 МБ', '3.2 ГБ'; "ГБ" is the largest unit. A missing size reads '0 Б'.
QString format_bytes(std::optional<double> bytes);

// The size in mebibytes with one decimal: '1.5 МБ'.
QString format_mb(double bytes);

// The local time of a moment in seconds since the epoch. A time that is not a
// number or lies beyond any calendar (history.json can hold any double) reads
// as the epoch itself.
QDateTime local_date_time(double seconds_since_epoch);

// The time of a card in local time: '09:05' today, "Вчера" yesterday, otherwise the
// day and the month's abbreviation ('1 мар'), never a year. `now` is for tests.
QString format_card_time(double seconds_since_epoch,
                         const QDateTime& now = QDateTime::currentDateTime());

// "Изображение_2024-05-01_14-03-09.png" for an image created at that local time; an
// extension that is not an image one becomes ".png".
QString image_display_name(double created_seconds_since_epoch,
                           const QString& extension = QStringLiteral(".png"));

// Inserts zero-width spaces into every run of non-space characters longer than
// `chunk` characters, every `chunk` characters, so that the run can wrap. Applying
// it twice gives the same text as applying it once. A chunk below 1 leaves the text as is.
QString soft_wrap_long_tokens(const QString& text, int chunk = 14);

// The code as an HTML fragment with comments, strings, tags, keywords and numbers
// coloured; the dark theme uses the dark colours, the others the light ones.
QString highlighted_code_html(const QString& code, Theme theme);

} // namespace quillora
