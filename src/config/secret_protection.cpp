#include "config/secret_protection.h"

#include "platform/platform.h"

namespace quillora {

namespace {

SecretProtector* g_protector = nullptr;
std::function<void()> g_missing_keyring_notice;
bool g_missing_keyring_told = false;

void tell_missing_keyring() {
    if (g_missing_keyring_told || !g_missing_keyring_notice || !platform::data_protection_missing())
        return;
    g_missing_keyring_told = true;
    g_missing_keyring_notice();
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
        tell_missing_keyring();
        return std::nullopt;
    }
    QByteArray result(reinterpret_cast<const char*>(out.data()),
                      static_cast<qsizetype>(out.size()));
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    return result;
}

} // namespace

void set_secret_protector(SecretProtector* protector) {
    g_protector = protector;
}

void set_missing_keyring_notice(std::function<void()> notice) {
    g_missing_keyring_notice = std::move(notice);
    tell_missing_keyring();
}

std::optional<QByteArray> protect_secret(const QByteArray& data, quint32* error) {
    if (g_protector)
        return g_protector->protect(data);
    return call_platform(&platform::protect_data, data, error);
}

std::optional<QByteArray> unprotect_secret(const QByteArray& data, quint32* error) {
    if (g_protector)
        return g_protector->unprotect(data);
    return call_platform(&platform::unprotect_data, data, error);
}

} // namespace quillora
