#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <list>
#include <utility>

namespace quillora {

inline constexpr int UI_SOUND_RATE = 24000;

// "copy", "success" or "remove"; anything else is "copy".
QString ui_sound_kind(const QString& kind);

// The synthesised 16-bit samples of a kind's sound.
QVector<qint16> synthesize_ui_sound(const QString& kind);

// A mono 16-bit 24 kHz PCM WAV file: 44-byte header and the samples.
QByteArray wav_file_bytes(const QVector<qint16>& samples);

// Quiet confirmation sounds, synthesised into the sounds folder on first use.
class UiSounds {
public:
    // Path of the kind's file, created when missing or too short to be a sound.
    // The three most recently used answers are remembered for the run.
    QString ensure_ui_sound(const QString& kind);

    // Plays without asking the settings; every failure is silent.
    void play_ui_notification(const QString& kind);
    // Plays only when sounds are enabled.
    void play_ui_sound(const QString& kind, bool sounds_enabled);

private:
    std::list<std::pair<QString, QString>> m_recent; // kind asked -> path, most recent first
};

} // namespace quillora
