#pragma once

#include "fuzz_check.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace quillora::fuzz {

// One offscreen application and one data folder (LOCALAPPDATA) for the whole
// run; Qt's warnings about hostile input are dropped, fatal messages abort.
inline void start_application(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtFatalMsg) {
            fprintf(stderr, "%s\n", qPrintable(text));
            std::abort();
        }
    });
    // On a memory file system when there is one: the targets that write files
    // would otherwise spend their time waiting for the disk.
    const QString base = QDir(QStringLiteral("/dev/shm")).exists()
                             ? QStringLiteral("/dev/shm/quillora-fuzz-XXXXXX")
                             : QDir::tempPath() + QStringLiteral("/quillora-fuzz-XXXXXX");
    static QTemporaryDir* data = new QTemporaryDir(base);
    std::atexit([] { delete data; });
    qputenv("LOCALAPPDATA", data->path().toLocal8Bit());
    QDir().mkpath(data->path() + QStringLiteral("/Quillora"));
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);
    (void)app;
}

inline QByteArray bytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// The input as the file the program is about to read.
inline void write_file(const QString& path, const QByteArray& content) {
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(content) == content.size());
}

// Unreadable copies set aside next to FILE_NAME (FILE_NAME.*) would pile up
// over a million runs.
inline void remove_set_aside(const QString& folder, const QString& file_name) {
    QDir dir(folder);
    for (const QString& name : dir.entryList({file_name + QStringLiteral(".*")}, QDir::Files))
        dir.remove(name);
}

// Several text fields from one input, separated by form feeds.
inline QList<QByteArray> fields(const QByteArray& input, int count) {
    QList<QByteArray> parts = input.split('\f');
    while (parts.size() < count)
        parts.append(QByteArray());
    return parts;
}

} // namespace quillora::fuzz
