#pragma once

#include "config/secret_protection.h"

#include <QByteArray>

#include <atomic>

namespace quillora::test {

// Stands in for the per-user data protection: a blob is "FAKE", the user's
// name and the bytes XOR-ed with 0x5A. A blob of another user, or one that
// was altered, fails to unprotect, like a file copied from another account.
// With `locked` set the keyring cannot be asked at all (locked, its unlock
// dismissed, or none running): every call fails without looking at the bytes.
// Installed for the object's lifetime; it may be called on any thread.
class FakeSecretProtector : public SecretProtector {
public:
    explicit FakeSecretProtector(QByteArray user = "tester") : m_user(std::move(user)) {
        set_secret_protector(this);
    }
    ~FakeSecretProtector() override { set_secret_protector(nullptr); }

    std::optional<QByteArray> protect(const QByteArray& data, quint32& error) override {
        if (locked || fail_protect) {
            error = SECRET_STORE_UNAVAILABLE;
            return std::nullopt;
        }
        return header() + scrambled(data);
    }

    std::optional<QByteArray> unprotect(const QByteArray& blob, quint32& error) override {
        if (locked) {
            error = SECRET_STORE_UNAVAILABLE;
            return std::nullopt;
        }
        if (!blob.startsWith(header())) {
            error = REFUSED;
            return std::nullopt;
        }
        return scrambled(blob.mid(header().size()));
    }

    std::optional<QByteArray> protect(const QByteArray& data) {
        quint32 error = 0;
        return protect(data, error);
    }

    // The error code of a blob that is refused.
    static constexpr quint32 REFUSED = 1;

    std::atomic<bool> fail_protect = false;
    std::atomic<bool> locked = false;

private:
    QByteArray header() const { return "FAKE" + m_user + ":"; }
    static QByteArray scrambled(QByteArray data) {
        for (char& c : data)
            c = static_cast<char>(c ^ 0x5A);
        return data;
    }
    QByteArray m_user;
};

} // namespace quillora::test
