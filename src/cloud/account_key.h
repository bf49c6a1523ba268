#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace quillora {

// The per-account AES-256 key: 32 random bytes, kept in "key-<user id>.bin" in
// the data folder as the data-protection blob of those bytes and nothing else.
inline constexpr int ACCOUNT_KEY_SIZE = 32;
// URL-safe Base64 of 32 bytes without the trailing "=".
inline constexpr int ACCOUNT_KEY_TEXT_LENGTH = 43;

// The user id `u` of a bearer token in its text form (a number in decimal, a
// string as is). Nothing when the token's first segment does not decode to a
// JSON object with a usable `u`, or when the id could not serve as one file
// name in the data folder (empty, a path separator, a colon, "..", control
// characters).
std::optional<QString> token_user_id(const QString& token);

// The device id `d` of a bearer token in its text form; empty when the token
// does not decode or has no `d`.
QString token_device_id(const QString& token);

// The key of the token's user. A missing key file is created with a fresh key
// when `create` is true. An existing file that cannot be read or unprotected
// gives no key and is left as it is. `error` receives a message that can be
// shown when creating the key failed (protection or the file write); the
// other "no key" cases leave it empty. No message carries key or token.
std::optional<QByteArray> account_key(const QString& token, bool create = true,
                                      QString* error = nullptr);

// account_key() with creation, in text form.
std::optional<QString> encoded_account_key(const QString& token, QString* error = nullptr);

// A fresh random key in text form; nothing is stored. Empty only if the
// system's random source fails.
QString new_encoded_account_key();

// Stores a key received in text form as the key of the token's user,
// replacing any earlier file. Empty text, text that is not URL-safe Base64 of
// 32 bytes (with or without "=") or a token without a user id change nothing
// and return false. A failure to protect or write returns false with `error`
// set; true means the key file now holds this key.
bool save_account_key(const QString& token, const QString& key_text, QString* error = nullptr);

// Text form of raw key bytes, and back (padding-tolerant; nothing unless the
// text decodes to exactly ACCOUNT_KEY_SIZE bytes).
QString encode_account_key(const QByteArray& key);
std::optional<QByteArray> decode_account_key(const QString& text);

// Overwrites the bytes of a key or plaintext this code owns before release.
void wipe_secret(QByteArray& bytes);

} // namespace quillora
