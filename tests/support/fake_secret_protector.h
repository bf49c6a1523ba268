#pragma once

#include "config/secret_protection.h"

#include <QByteArray>

namespace quillora::test {

// Stands in for the per-user data protection: a blob is "FAKE", the user's
// name and the bytes XOR-ed with 0x5A. A blob of another user, or one that
// was altered, fails to unprotect, like a file copied from another account.
// Installed for the object's lifetime.
class FakeSecretProtector : public SecretProtector {
public:
    explicit FakeSecretProtector(QByteArray user = "tester") : m_user(std::move(user)) {
        set_secret_protector(this);
    }
    ~FakeSecretProtector() override { set_secret_protector(nullptr); }

    std::optional<QByteArray> protect(const QByteArray& data) override {
        ++protect_calls;
        if (fail_protect)
            return std::nullopt;
        return header() + scrambled(data);
    }

    std::optional<QByteArray> unprotect(const QByteArray& blob) override {
        ++unprotect_calls;
        if (!blob.startsWith(header()))
            return std::nullopt;
        return scrambled(blob.mid(header().size()));
    }

    bool fail_protect = false;
    int protect_calls = 0;
    int unprotect_calls = 0;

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
