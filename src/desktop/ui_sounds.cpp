/*
 * Synthesises three short confirmation sounds as 16-bit mono samples, wraps them in a WAV header
 * and keeps the files in the sounds folder. ensure_ui_sound maps any requested kind to one of
 * three files and writes a file only when it is absent or too short. It also remembers its last
 * three answers. The play methods pass the resulting path to the platform player.
 */
#include "desktop/ui_sounds.h"

#include "config/constants.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillora {

namespace {

constexpr double ATTACK_SECONDS = 0.003;
constexpr qint64 MIN_SOUND_FILE_SIZE = 65; // 64 bytes or less is no sound
constexpr size_t MEMO_SIZE = 3;

double duration_of(const QString& kind) {
    if (kind == QLatin1String("success"))
        return 0.135;
    if (kind == QLatin1String("remove"))
        return 0.07;
    return 0.06;
}

double wave(double frequency, double t) {
    return std::sin(2 * std::numbers::pi * frequency * t);
}

// Each sound is a sine (a tone pair for copy and remove) under a 3 ms linear attack, which is 72
// samples at 24 kHz, and an exponential decay. Copy never exceeds 720 × 1.32 = 950.4 in magnitude,
// far inside the 16-bit range.
double value_at(const QString& kind, double t) {
    const double attack = std::min(1.0, t / ATTACK_SECONDS);
    if (kind == QLatin1String("success")) {
        // Two notes, the second with a fade-in of its own.
        const bool second = t >= 0.062;
        const double u = second ? t - 0.062 : t;
        const double frequency = second ? 880.0 : 660.0;
        return wave(frequency, u) * std::min(1.0, u / ATTACK_SECONDS) * std::exp(-34 * u) * 620;
    }
    if (kind == QLatin1String("remove"))
        return (wave(430, t) + 0.22 * wave(690, t)) * attack * std::exp(-42 * t) * 520;
    return (wave(920, t) + 0.32 * wave(1460, t)) * attack * std::exp(-46 * t) * 720;
}

void put_u32(QByteArray& out, quint32 v) {
    const quint32 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), 4);
}

void put_u16(QByteArray& out, quint16 v) {
    const quint16 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), 2);
}

} // namespace

QString ui_sound_kind(const QString& kind) {
    if (kind == QLatin1String("success") || kind == QLatin1String("remove"))
        return kind;
    return QStringLiteral("copy");
}

// Sample counts are 1440 for copy (0.06 s), 1680 for remove and 3240 for success. max(1, …)
// guarantees at least one sample.
QVector<qint16> synthesize_ui_sound(const QString& raw_kind) {
    const QString kind = ui_sound_kind(raw_kind);
    // The sample index 1488 must see t >= 0.062 exactly, so time is i / rate.
    const int count =
        std::max(1, static_cast<int>(std::nearbyint(UI_SOUND_RATE * duration_of(kind))));
    QVector<qint16> samples(count);
    for (int i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / UI_SOUND_RATE;
        const double v = std::nearbyint(value_at(kind, t)); // halves to even
        samples[i] = static_cast<qint16>(std::clamp(v, -32768.0, 32767.0));
    }
    return samples;
}

// For 1440 samples: data size 2880, RIFF size 2916, file size 2924 bytes, byte rate 48000. Each
// signed sample is written by its two's-complement bits through the unsigned cast.
QByteArray wav_file_bytes(const QVector<qint16>& samples) {
    const quint32 data_size = static_cast<quint32>(samples.size()) * 2;
    QByteArray out;
    out.reserve(44 + static_cast<qsizetype>(data_size));
    out += "RIFF";
    put_u32(out, 36 + data_size);
    out += "WAVEfmt ";
    put_u32(out, 16);            // format chunk size
    put_u16(out, 1);             // PCM
    put_u16(out, 1);             // mono
    put_u32(out, UI_SOUND_RATE); // samples per second
    put_u32(out, UI_SOUND_RATE * 2);
    put_u16(out, 2);  // block align
    put_u16(out, 16); // bits per sample
    out += "data";
    put_u32(out, data_size);
    for (const qint16 sample : samples)
        put_u16(out, static_cast<quint16>(sample));
    return out;
}

// The memo is keyed by the string asked, so "beep" and "copy" take two of the three slots with the
// same path. A hit moves its entry to the front by splice and returns without touching the disk.
QString UiSounds::ensure_ui_sound(const QString& asked) {
    for (auto it = m_recent.begin(); it != m_recent.end(); ++it) {
        if (it->first == asked) {
            m_recent.splice(m_recent.begin(), m_recent, it);
            return m_recent.front().second;
        }
    }
    const QString kind = ui_sound_kind(asked);
    QDir().mkpath(SOUNDS_DIR());
    const QString path = SOUNDS_DIR() + QLatin1Char('/') + kind + QStringLiteral(".wav");
    const QFileInfo info(path);
    // A file the user put there (anything that can hold a sound) is played as found.
    if (!info.exists() || info.size() < MIN_SOUND_FILE_SIZE) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(wav_file_bytes(synthesize_ui_sound(kind)));
    }
    m_recent.emplace_front(asked, path);
    if (m_recent.size() > MEMO_SIZE)
        m_recent.pop_back();
    return path;
}

void UiSounds::play_ui_notification(const QString& kind) {
    const QString path = ensure_ui_sound(kind);
    platform::play_wav_file(QDir::toNativeSeparators(path).toStdString());
}

void UiSounds::play_ui_sound(const QString& kind, bool sounds_enabled) {
    if (sounds_enabled)
        play_ui_notification(kind);
}

} // namespace quillora
