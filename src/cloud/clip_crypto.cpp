/*
 * Encrypts and decrypts text clips with AES-256-GCM through OpenSSL's EVP interface, under the
 * account key of the token's user. encrypt_clip gets or creates that key, draws a fresh 12-byte
 * nonce, seals the compact JSON of text and html with the fixed AAD label, and returns ciphertext
 * and nonce as standard Base64. decrypt_clip does the reverse in place on an event object, but
 * never creates a key. Seal and open share start_gcm for the cipher, nonce length, key, nonce and
 * AAD setup. Any failure gives an empty result rather than a partial one.
 */
#include "cloud/clip_crypto.h"

#include "cloud/account_key.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace quillora {

namespace {

// start_gcm rejects a key of any other length, so a short or padded key never reaches OpenSSL.
constexpr int AES_256_KEY_SIZE = 32;

struct CipherContextFree {
    // Freeing also cleanses the expanded key held by the context.
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// OpenSSL takes unsigned char pointers. This const overload serves inputs, and the mutable one
// below serves the output buffers.
const unsigned char* bytes_of(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

// The non-const data() gives this array its own buffer before anything writes through the pointer.
unsigned char* bytes_of(QByteArray& data) {
    return reinterpret_cast<unsigned char*>(data.data());
}

// OpenSSL lengths are int. Keeping CLIP_TAG_SIZE of headroom lets seal add the tag without
// overflow: a size of INT_MAX - 16 passes, and adding 16 gives exactly INT_MAX.
bool fits_in_int(const QByteArray& data) {
    return data.size() <= INT_MAX - CLIP_TAG_SIZE;
}

// Key, nonce length, nonce and associated data: the same on both sides.
bool start_gcm(EVP_CIPHER_CTX* context, bool encrypt, const QByteArray& key,
               const QByteArray& nonce, const QByteArray& aad) {
    if (key.size() != AES_256_KEY_SIZE || nonce.isEmpty() || !fits_in_int(nonce) ||
        !fits_in_int(aad))
        return false;
    // This first init picks only the cipher and the direction. The nonce length has to be set
    // before the key and nonce are installed.
    if (EVP_CipherInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt) != 1)
        return false;
    // Any nonempty nonce length is accepted here; decrypt_clip itself insists on CLIP_NONCE_SIZE.
    if (EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                            nullptr) != 1)
        return false;
    // The second init installs the key and nonce under the cipher chosen above.
    if (EVP_CipherInit_ex(context, nullptr, nullptr, bytes_of(key), bytes_of(nonce), encrypt) != 1)
        return false;
    int length = 0;
    // AAD goes in as an update with a null output buffer. An empty AAD skips that call.
    return aad.isEmpty() || EVP_CipherUpdate(context, nullptr, &length, bytes_of(aad),
                                             static_cast<int>(aad.size())) == 1;
}

// Only a JSON string that is Base64 in the standard alphabet passes. The abort flag makes any
// stray character a failure instead of being skipped.
std::optional<QByteArray> decode_base64_strict(const QJsonValue& value) {
    if (!value.isString())
        return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                 QByteArray::Base64Encoding |
                                                     QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return std::move(result.decoded);
}

// A member of the payload: missing is empty, anything but a string is damage.
std::optional<QString> payload_member(const QJsonObject& payload, QLatin1String name) {
    const QJsonValue value = payload.value(name);
    // A missing member counts as empty text, so a payload without html still yields a clip.
    if (value.isUndefined())
        return QString();
    // A null, number, object or array in place of a string makes the whole payload count as
    // damaged.
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace

// encryption_version is written from the field, which defaults to CLIP_ENCRYPTION_VERSION.
JsonValue EncryptedClip::to_json() const {
    return JsonValue::object({
        {QStringLiteral("encrypted_payload"), encrypted_payload},
        {QStringLiteral("encryption_nonce"), encryption_nonce},
        {QStringLiteral("encryption_version"), encryption_version},
    });
}

QByteArray clip_plaintext(const QString& text, const QString& html) {
    return write_json(
        JsonValue::object({{QStringLiteral("text"), text}, {QStringLiteral("html"), html}}),
        JsonLayout::Compact, JsonText::Unicode);
}

std::optional<QByteArray> aes_256_gcm_seal(const QByteArray& key, const QByteArray& nonce,
                                           const QByteArray& aad, const QByteArray& plaintext) {
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context || !fits_in_int(plaintext) || !start_gcm(context.get(), true, key, nonce, aad))
        return std::nullopt;
    const int size = static_cast<int>(plaintext.size());
    // The output is sized for the ciphertext plus the tag. For a 30-byte plaintext the result is
    // 46 bytes, with the tag in the last 16.
    QByteArray sealed(size + CLIP_TAG_SIZE, Qt::Uninitialized);
    int length = 0;
    int final_length = 0;
    // An empty plaintext skips the update, giving a 16-byte result that is only the tag. The
    // length check makes sure the whole ciphertext area was written.
    if ((size > 0 && EVP_EncryptUpdate(context.get(), bytes_of(sealed), &length,
                                       bytes_of(plaintext), size) != 1) ||
        EVP_EncryptFinal_ex(context.get(), bytes_of(sealed) + length, &final_length) != 1 ||
        length + final_length != size ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, CLIP_TAG_SIZE,
                            bytes_of(sealed) + size) != 1) {
        // A failed seal may have written part of the buffer, so the buffer is cleared before it is
        // dropped.
        wipe_secret(sealed);
        return std::nullopt;
    }
    return sealed;
}

std::optional<QByteArray> aes_256_gcm_open(const QByteArray& key, const QByteArray& nonce,
                                           const QByteArray& aad, const QByteArray& sealed) {
    // Anything shorter than the tag cannot hold one, so it fails before a context is made.
    if (sealed.size() < CLIP_TAG_SIZE || !fits_in_int(sealed))
        return std::nullopt;
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context || !start_gcm(context.get(), false, key, nonce, aad))
        return std::nullopt;
    // For example, a 50-byte sealed input splits into 34 ciphertext bytes followed by the 16-byte
    // tag.
    const int size = static_cast<int>(sealed.size()) - CLIP_TAG_SIZE;
    QByteArray tag = sealed.right(CLIP_TAG_SIZE);
    QByteArray plaintext(size, Qt::Uninitialized);
    int length = 0;
    int final_length = 0;
    // The plaintext counts only once the tag has been checked in the final step.
    if ((size > 0 && EVP_DecryptUpdate(context.get(), bytes_of(plaintext), &length,
                                       bytes_of(sealed), size) != 1) ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, CLIP_TAG_SIZE, bytes_of(tag)) !=
            1 ||
        EVP_DecryptFinal_ex(context.get(), bytes_of(plaintext) + length, &final_length) != 1 ||
        length + final_length != size) {
        // The bytes decrypted so far are unauthenticated, so they are cleared and never returned.
        wipe_secret(plaintext);
        return std::nullopt;
    }
    return plaintext;
}

EncryptClipResult encrypt_clip(const QString& token, const QString& text, const QString& html) {
    // Whatever kept the key away (no user id, no protection, a failed write),
    // the user sees one message.
    std::optional<QByteArray> key = account_key(token, true);
    if (!key)
        return {std::nullopt, QStringLiteral("Ключ шифрования недоступен")};

    // Each clip gets its own random nonce. Reusing a nonce under the same GCM key breaks
    // confidentiality.
    QByteArray nonce(CLIP_NONCE_SIZE, Qt::Uninitialized);
    std::optional<QByteArray> sealed;
    // If the random source fails, sealed stays empty and the caller gets the encryption message
    // rather than the key message.
    if (RAND_bytes(bytes_of(nonce), CLIP_NONCE_SIZE) == 1) {
        QByteArray plaintext = clip_plaintext(text, html);
        sealed = aes_256_gcm_seal(
            *key, nonce, QByteArray::fromRawData(CLIP_AAD_LABEL, CLIP_AAD_LABEL_SIZE), plaintext);
        wipe_secret(plaintext);
    }
    // The key is cleared on every path from here on, whether sealing ran or not.
    wipe_secret(*key);
    if (!sealed)
        return {std::nullopt, QStringLiteral("Не удалось зашифровать текст")};

    EncryptedClip clip;
    // Standard Base64 here matches the strict decoding in decrypt_clip.
    clip.encrypted_payload = QString::fromLatin1(sealed->toBase64());
    clip.encryption_nonce = QString::fromLatin1(nonce.toBase64());
    return {std::move(clip), QString()};
}

QJsonObject& decrypt_clip(const QString& token, QJsonObject& event) {
    const QJsonValue payload_value = event.value(QLatin1String("encrypted_payload"));
    // A missing or non-string payload reads as empty text, so plain events pass through unchanged.
    if (payload_value.toString().isEmpty())
        return event;
    // The key is never created here: a fresh key could not open clips sealed under an earlier one.
    std::optional<QByteArray> key = account_key(token, false);
    if (!key)
        return event;

    std::optional<QByteArray> plaintext;
    const std::optional<QByteArray> nonce =
        decode_base64_strict(event.value(QLatin1String("encryption_nonce")));
    const std::optional<QByteArray> sealed = decode_base64_strict(payload_value);
    // A nonce of any length other than 12 bytes is treated as damage, and open is never attempted.
    if (nonce && nonce->size() == CLIP_NONCE_SIZE && sealed)
        plaintext = aes_256_gcm_open(
            *key, *nonce, QByteArray::fromRawData(CLIP_AAD_LABEL, CLIP_AAD_LABEL_SIZE), *sealed);
    wipe_secret(*key);
    if (!plaintext)
        return event;

    std::optional<QString> text;
    std::optional<QString> html;
    // The parser also rejects text that is not UTF-8.
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(*plaintext, &parse_error);
    // Text and html stay empty unless the authenticated plaintext parses as a JSON object.
    if (parse_error.error == QJsonParseError::NoError && document.isObject()) {
        const QJsonObject payload = document.object();
        text = payload_member(payload, QLatin1String("text"));
        html = payload_member(payload, QLatin1String("html"));
    }
    wipe_secret(*plaintext);
    // Both members must be usable before either is written, so the event is never half filled.
    if (text && html) {
        event.insert(QLatin1String("text"), *text);
        event.insert(QLatin1String("html"), *html);
    }
    return event;
}

} // namespace quillora
