#pragma once

#include "common/json_writer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace quillora {

// Additional authenticated data of every clip payload. Every device of the
// system uses these exact 17 bytes; changing them makes all existing clips
// unreadable.
inline constexpr char CLIP_AAD_LABEL[] = "quillora-clips-v1";
inline constexpr int CLIP_AAD_LABEL_SIZE = sizeof(CLIP_AAD_LABEL) - 1;
static_assert(CLIP_AAD_LABEL_SIZE == 17);

inline constexpr int CLIP_NONCE_SIZE = 12;
inline constexpr int CLIP_TAG_SIZE = 16;
inline constexpr int CLIP_ENCRYPTION_VERSION = 1;

// The encrypted form of one text clip, as sent in POST /v1/clips/text.
struct EncryptedClip {
    QString encrypted_payload; // standard Base64 of ciphertext + tag
    QString encryption_nonce;  // standard Base64 of the 12-byte nonce
    int encryption_version = CLIP_ENCRYPTION_VERSION;

    // {"encrypted_payload":…,"encryption_nonce":…,"encryption_version":1}
    JsonValue to_json() const;
};

struct EncryptClipResult {
    std::optional<EncryptedClip> clip;
    QString error; // a message that can be shown; set exactly when `clip` is empty

    explicit operator bool() const { return clip.has_value(); }
};

// Encrypts `text` and `html` (empty when the clip has no rich form) under the
// account key of the token's user, creating the key if the user has none.
// Without a key the error is "Ключ шифрования недоступен"; a key that could
// not be created reports why. Never carries the text or the key.
EncryptClipResult encrypt_clip(const QString& token, const QString& text,
                               const QString& html = QString());

// Fills `text` and `html` of an encrypted event in place and returns it. An
// event without `encrypted_payload`, without a key of the token's user, or
// whose payload does not decode, decrypt and authenticate to a JSON object is
// left as it came. `encryption_version` is not examined.
QJsonObject& decrypt_clip(const QString& token, QJsonObject& event);

// The plaintext of a payload: {"text":…,"html":…}, compact, UTF-8.
QByteArray clip_plaintext(const QString& text, const QString& html);

// AES-256-GCM: ciphertext with the 16-byte tag appended, and back. Nothing on
// a key that is not 32 bytes, an empty nonce, a payload shorter than the tag
// or a failed authentication.
std::optional<QByteArray> aes_256_gcm_seal(const QByteArray& key, const QByteArray& nonce,
                                           const QByteArray& aad, const QByteArray& plaintext);
std::optional<QByteArray> aes_256_gcm_open(const QByteArray& key, const QByteArray& nonce,
                                           const QByteArray& aad, const QByteArray& sealed);

} // namespace quillora
