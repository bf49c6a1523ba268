#pragma once

#include <QString>

namespace quillora {

// The operating system's name as labels show it ("Запускать вместе с …").
inline QString system_name() {
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macOS");
#else
    return QStringLiteral("Linux");
#endif
}

} // namespace quillora
