#include "config/secret_protection.h"

#include "platform/platform.h"

#include <QCoreApplication>
#include <QThread>

namespace quillora {

namespace {

SecretProtector* g_protector = nullptr;
// Touched on the GUI thread only.
std::function<void(KeyringNotice)> g_keyring_notice;
bool g_keyring_told = false;

bool on_gui_thread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

using PlatformCall = bool (*)(const platform::Bytes&, platform::Bytes&, std::uint32_t*);

std::optional<QByteArray> call_platform(PlatformCall call, const QByteArray& data, quint32* error) {
    platform::Bytes in(data.begin(), data.end());
    platform::Bytes out;
    std::uint32_t code = 0;
    const bool ok = call(in, out, &code);
    // The input may be a key or a token: do not leave a copy behind.
    std::fill(in.begin(), in.end(), std::uint8_t{0});
    if (!ok) {
        if (error)
            *error = code;
        // A worker's caller reports its own outcome (a stored sign-in that
        // could not be read is another notice than a new one that cannot be kept).
        if (on_gui_thread() && platform::data_protection_missing())
            tell_keyring_notice(KeyringNotice::Missing);
        return std::nullopt;
    }
    QByteArray result(reinterpret_cast<const char*>(out.data()),
                      static_cast<qsizetype>(out.size()));
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    return result;
}

std::optional<QByteArray> call_protector(bool protect, const QByteArray& data, quint32* error) {
    quint32 code = SECRET_STORE_UNAVAILABLE;
    std::optional<QByteArray> result =
        protect ? g_protector->protect(data, code) : g_protector->unprotect(data, code);
    if (!result && error)
        *error = code;
    return result;
}

} // namespace

void set_secret_protector(SecretProtector* protector) {
    g_protector = protector;
}

void set_keyring_notice(std::function<void(KeyringNotice)> notice) {
    g_keyring_notice = std::move(notice);
    g_keyring_told = false;
}

void tell_keyring_notice(KeyringNotice what) {
    if (g_keyring_told || !g_keyring_notice)
        return;
    g_keyring_told = true;
    g_keyring_notice(what);
}

std::optional<QByteArray> protect_secret(const QByteArray& data, quint32* error) {
    if (g_protector)
        return call_protector(true, data, error);
    return call_platform(&platform::protect_data, data, error);
}

std::optional<QByteArray> unprotect_secret(const QByteArray& data, quint32* error) {
    if (g_protector)
        return call_protector(false, data, error);
    return call_platform(&platform::unprotect_data, data, error);
}

} // namespace quillora
