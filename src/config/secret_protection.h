#pragma once

#include <QByteArray>

#include <functional>
#include <optional>

namespace quillora {

// The error code of a failed call when the keyring that protects could not be
// asked at all: there is none, it stayed locked, or its unlock was dismissed.
// What it protects may well be readable in another run, so it must stay
// stored as it is. Any other code means the bytes themselves are refused.
inline constexpr quint32 SECRET_STORE_UNAVAILABLE = 0;

// Protects bytes for the current user (Windows data protection, the keyring
// on Linux). Without it (the null platform) both calls fail: no account key,
// no stored token. `error` receives the system's error code on failure.
// The first call of a run may wait for the keyring's unlock prompt: at start
// the program makes it off the GUI thread (see read_stored_token).
std::optional<QByteArray> protect_secret(const QByteArray& data, quint32* error = nullptr);
std::optional<QByteArray> unprotect_secret(const QByteArray& data, quint32* error = nullptr);

// Seam for tests: a protector that replaces the platform's while installed.
// It may be called on any thread. A failure sets `error` as the platform
// would (SECRET_STORE_UNAVAILABLE for a keyring that cannot be asked).
class SecretProtector {
public:
    virtual ~SecretProtector() = default;
    virtual std::optional<QByteArray> protect(const QByteArray& data, quint32& error) = 0;
    virtual std::optional<QByteArray> unprotect(const QByteArray& data, quint32& error) = 0;
};

// Installs `protector` (not owned); nullptr restores the platform's.
void set_secret_protector(SecretProtector* protector);

// What the user is told about the keyring, once per run.
enum class KeyringNotice {
    // Protection failed on the GUI thread because this user has no keyring to
    // protect with (see platform::data_protection_missing): a new sign-in
    // cannot be kept.
    Missing,
    // The stored sign-in could not be read in this run; it stays stored.
    SignInDeferred,
};

// Installs what tells the user; it is called on the GUI thread, once for the
// first notice raised after it was set (a new one starts counting afresh).
// Notices raised while none is set are not kept: the program sets it before
// it asks the keyring.
void set_keyring_notice(std::function<void(KeyringNotice)> notice);
// Raises `what` (on the GUI thread).
void tell_keyring_notice(KeyringNotice what);

} // namespace quillora
