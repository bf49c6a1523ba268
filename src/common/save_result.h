#pragma once

#include <QString>

namespace quillora {

// The outcome of writing one of the program's files. A failure carries a short
// Russian reason that can be shown to the user as it is. Marked [[nodiscard]]:
// a save whose result nobody looks at is how entries get lost unnoticed.
struct [[nodiscard]] SaveResult {
    bool ok = false;
    QString error{};

    static SaveResult success() { return {true, {}}; }
    // A failure always says why, so that "has a reason" means "failed".
    static SaveResult failure(QString reason) {
        return {false, reason.isEmpty() ? QStringLiteral("ошибка записи") : std::move(reason)};
    }
    explicit operator bool() const { return ok; }
};

// A user-facing reason for a failed write, from the system's error number.
QString describe_write_error(int error_number);

} // namespace quillora
