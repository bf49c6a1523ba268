#pragma once
// Texts that more than one part of the cloud client shows, kept as UTF-8.
#include <QString>

namespace quillora::cloud_messages {

inline constexpr const char* SIGN_IN_REQUIRED = "Сначала войдите в аккаунт";
inline constexpr const char* KEY_UNAVAILABLE = "Ключ шифрования недоступен";
inline constexpr const char* CLOUD_CONNECTED = "Облако подключено";

inline QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace quillora::cloud_messages
