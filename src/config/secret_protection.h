#pragma once

#include <QByteArray>

#include <functional>
#include <optional>

namespace quillora {

// Protects bytes for the current user (Windows data protection). Without it
// (the null platform) both calls fail: no account key, no stored token.
// `error` receives the system's error code on failure.
std::optional<QByteArray> protect_secret(const QByteArray& data, quint32* error = nullptr);
std::optional<QByteArray> unprotect_secret(const QByteArray& data, quint32* error = nullptr);

// Seam for tests: a protector that replaces the platform's while installed.
class SecretProtector {
public:
    virtual ~SecretProtector() = default;
    virtual std::optional<QByteArray> protect(const QByteArray& data) = 0;
    virtual std::optional<QByteArray> unprotect(const QByteArray& data) = 0;
};

// Installs `protector` (not owned); nullptr restores the platform's.
void set_secret_protector(SecretProtector* protector);

// Called once per run, the first time protection fails because this user has
// no keyring to protect with (see platform::data_protection_missing); also
// right away when that was already found before the notice was set.
void set_missing_keyring_notice(std::function<void()> notice);

} // namespace quillora
