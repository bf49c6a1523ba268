#pragma once

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <QtGlobal>

namespace quillora::test {

// Points LOCALAPPDATA at a fresh temporary folder for the lifetime of the
// object, so DATA_DIR() is "<temp>/Quillora" and nothing touches the real one.
class TestDataDir {
public:
    TestDataDir()
        : m_had(qEnvironmentVariableIsSet("LOCALAPPDATA")), m_old(qgetenv("LOCALAPPDATA")) {
        qputenv("LOCALAPPDATA", m_dir.path().toLocal8Bit());
    }
    ~TestDataDir() {
        if (m_had)
            qputenv("LOCALAPPDATA", m_old);
        else
            qunsetenv("LOCALAPPDATA");
    }
    TestDataDir(const TestDataDir&) = delete;
    TestDataDir& operator=(const TestDataDir&) = delete;

    QString root() const { return m_dir.path(); }
    QString data_dir() const { return m_dir.path() + QStringLiteral("/Quillora"); }
    QString file(const QString& name) const { return data_dir() + QLatin1Char('/') + name; }

private:
    QTemporaryDir m_dir;
    bool m_had;
    QByteArray m_old;
};

} // namespace quillora::test
