#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include <unistd.h>

namespace quillora::test {

// Makes a folder refuse new files while the object lives: by its permissions,
// or, for root (whom permissions do not stop), by the immutable attribute of
// filesystems that have one. `active()` tells whether either worked.
class UnwritableDir {
public:
    explicit UnwritableDir(QString path) : m_path(std::move(path)) {
        if (::geteuid() != 0) {
            m_permissions = QFile::permissions(m_path);
            QFile::setPermissions(m_path, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                              QFile::ExeGroup);
            m_how = Permissions;
        } else if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), m_path}) ==
                   0) {
            m_how = Immutable;
        }
        if (m_how != None && probe_writable())
            restore();
    }
    ~UnwritableDir() { restore(); }
    UnwritableDir(const UnwritableDir&) = delete;
    UnwritableDir& operator=(const UnwritableDir&) = delete;

    bool active() const { return m_how != None; }

    void restore() {
        if (m_how == Permissions)
            QFile::setPermissions(m_path, m_permissions);
        else if (m_how == Immutable)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
        m_how = None;
    }

private:
    bool probe_writable() const {
        QFile probe(m_path + QStringLiteral("/.probe"));
        if (!probe.open(QIODevice::WriteOnly))
            return false;
        probe.close();
        probe.remove();
        return true;
    }

    enum How { None, Permissions, Immutable };
    QString m_path;
    How m_how = None;
    QFile::Permissions m_permissions;
};

} // namespace quillora::test
