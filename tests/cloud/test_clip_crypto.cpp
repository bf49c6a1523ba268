/*
 * Tests clip encryption. It covers the AES-256-GCM seal and open helpers on fixed vectors, and
 * encrypt_clip, which seals a compact JSON payload of text and html under the account key. The
 * seal uses a fresh nonce and CLIP_AAD_LABEL as associated data. It also covers decrypt_clip,
 * which adds the decrypted text and html to a received event in place. init() stores a known key
 * for the TOKEN user through save_account_key, so both directions find it without creating one.
 * The damage cases show that any failure leaves the event exactly as received: bad Base64, a wrong
 * key, label, nonce or tag, or a payload that is not a JSON object of strings. A missing key or
 * missing protection gives a fixed error that never holds the clip text, and no key file is
 * written.
 */
#include "cloud/clip_crypto.h"

#include "cloud/account_key.h"
#include "support/fake_secret_protector.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace quillora;

namespace {

// Claims go in the first Base64url segment, followed by a fixed second segment.
QString make_token(const QByteArray& claims) {
    return QString::fromLatin1(
               claims.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".c2lnbmF0dXJl");
}

// User 42, with a string device id.
const QString TOKEN = make_token(R"({"u":42,"d":"pc"})");

QByteArray label() {
    // The explicit size makes the associated data exactly CLIP_AAD_LABEL_SIZE bytes.
    return QByteArray(CLIP_AAD_LABEL, CLIP_AAD_LABEL_SIZE);
}

QByteArray key_bytes(char seed) {
    QByteArray key(ACCOUNT_KEY_SIZE, Qt::Uninitialized);
    for (int i = 0; i < key.size(); ++i)
        key[i] = static_cast<char>(seed + i);
    return key;
}

std::optional<QByteArray> from_base64(const QJsonValue& value) {
    auto result = QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                 QByteArray::AbortOnBase64DecodingErrors);
    // Strict decoding: any invalid character gives nullopt instead of partial bytes.
    if (!result)
        return std::nullopt;
    return result.decoded;
}

// An event as the server relays it, sealed here with the given parts.
QJsonObject
sealed_event(const QByteArray& plaintext, const QByteArray& key, const QByteArray& aad = label(),
             const QByteArray& nonce = QByteArray::fromHex("0102030405060708090a0b0c")) {
    // The sealed output is ciphertext followed by the tag; a failed seal becomes an empty payload
    // string.
    const std::optional<QByteArray> sealed = aes_256_gcm_seal(key, nonce, aad, plaintext);
    // The plain "text" value is not the sealed one, so a successful decrypt must replace it.
    return QJsonObject{
        {"id", 77},
        {"kind", "text"},
        {"text", "как пришло"},
        {"encrypted_payload", QString::fromLatin1(sealed.value_or("").toBase64())},
        {"encryption_nonce", QString::fromLatin1(nonce.toBase64())},
        {"encryption_version", 1},
    };
}

QByteArray flip_bit(QByteArray data, qsizetype index) {
    // XOR with 0x01 flips the lowest bit of one byte.
    data[index] = static_cast<char>(data[index] ^ 0x01);
    return data;
}

QString flipped_base64(const QJsonValue& value, qsizetype index) {
    QByteArray bytes = *from_base64(value);
    // A negative index counts from the end, so -1 hits the last byte, which belongs to the tag.
    return QString::fromLatin1(
        flip_bit(bytes, index < 0 ? bytes.size() + index : index).toBase64());
}

// These values select how the damage test alters a sealed event; None keeps the sealing intact, so
// only a bad plaintext can fail.
enum class Damage {
    None,
    PayloadBit,
    TagBit,
    NonceBit,
    WrongKey,
    WrongLabel,
    NoLabel,
    PayloadNotBase64,
    PayloadShorterThanTag,
    NonceMissing,
    NonceNotBase64,
};

} // namespace

// The registration lets Damage serve as a QTest data column.
Q_DECLARE_METATYPE(Damage)

class TestClipCrypto : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TestDataDir> m_dir;
    std::unique_ptr<test::FakeSecretProtector> m_protector;
    // The fixed key shared by init() and the sealing helpers.
    const QByteArray m_key = key_bytes(0x40);

    QStringList data_entries() const {
        return QDir(m_dir->data_dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }

private slots:
    void init() {
        m_dir = std::make_unique<test::TestDataDir>();
        m_protector = std::make_unique<test::FakeSecretProtector>();
        // Stores m_key as user 42's key, so TOKEN encrypts and decrypts with it.
        QVERIFY(save_account_key(TOKEN, encode_account_key(m_key)));
    }
    void cleanup() {
        m_protector.reset();
        m_dir.reset();
    }

    // Test cases 13, 14 and 16 of the original GCM paper (McGrew and Viega), the
    // AES-256 vectors with a 96-bit IV.
    void gcm_known_answers_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("nonce");
        QTest::addColumn<QByteArray>("aad");
        QTest::addColumn<QByteArray>("plaintext");
        QTest::addColumn<QByteArray>("sealed");

        // With an empty plaintext, the sealed output is only the 16-byte tag.
        QTest::newRow("case 13: empty")
            << QByteArray(32, '\0') << QByteArray(12, '\0') << QByteArray() << QByteArray()
            << QByteArray::fromHex("530f8afbc74536b9a963b4f1c4cb738b");
        // A 16-byte plaintext gives 16 ciphertext bytes followed by the 16 tag bytes.
        QTest::newRow("case 14: one block")
            << QByteArray(32, '\0') << QByteArray(12, '\0') << QByteArray() << QByteArray(16, '\0')
            << QByteArray::fromHex("cea7403d4d606b6e074ec5d3baf39d18"
                                   "d0d1c8a799996bf0265b98b5d48ab919");
        QTest::newRow("case 16: with aad")
            << QByteArray::fromHex("feffe9928665731c6d6a8f9467308308"
                                   "feffe9928665731c6d6a8f9467308308")
            << QByteArray::fromHex("cafebabefacedbaddecaf888")
            << QByteArray::fromHex("feedfacedeadbeeffeedfacedeadbeefabaddad2")
            << QByteArray::fromHex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d"
                                   "8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
                                   "ba637b39")
            << QByteArray::fromHex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd"
                                   "2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
                                   "bcc9f662"
                                   "76fc6ece0f4e1768cddf8853bb2d551b");
    }
    void gcm_known_answers() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, nonce);
        QFETCH(QByteArray, aad);
        QFETCH(QByteArray, plaintext);
        QFETCH(QByteArray, sealed);

        QCOMPARE(aes_256_gcm_seal(key, nonce, aad, plaintext), sealed);
        QCOMPARE(aes_256_gcm_open(key, nonce, aad, sealed), plaintext);
        // Opening fails after one extra AAD byte or one flipped tag bit, and sealing refuses a
        // 16-byte key.
        QVERIFY(!aes_256_gcm_open(key, nonce, aad + 'x', sealed));
        QVERIFY(!aes_256_gcm_open(key, nonce, aad, flip_bit(sealed, sealed.size() - 1)));
        QVERIFY(!aes_256_gcm_seal(key.left(16), nonce, aad, plaintext));
    }

    // Made by another AES-GCM implementation with the same label: what the
    // other devices of an account send.
    void decrypts_event_from_another_device() {
        // Replaces the key from init() with the key the other device used.
        QVERIFY(save_account_key(TOKEN, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"));
        QJsonObject event{
            {"id", 12},
            {"kind", "text"},
            {"encrypted_payload",
             "MzmqAwGddKQcssA5WrXSLfASs9sJQNOiGwEUmXuDVdcFYhyuEDDqWN/RVB2VNqejOWG620J0kbcrcXxuPzN1"
             "P9kO5yG0dRl4D71KPmQD8cRUxiC/KJAexg=="},
            {"encryption_nonce", "ZGVmZ2hpamtsbW5v"},
            {"encryption_version", 7}, // not examined
        };
        QJsonObject expected = event;
        expected.insert("text", QStringLiteral("Привет, мир 👋\n\"q\""));
        expected.insert("html", QStringLiteral("<b>Привет</b>"));

        // decrypt_clip returns a reference to the object it changed, adding text and html and
        // keeping every other field.
        QJsonObject& result = decrypt_clip(TOKEN, event);
        QCOMPARE(&result, &event);
        QCOMPARE(event, expected);
    }

    void round_trip_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        QTest::addColumn<QByteArray>("plaintext");

        QTest::newRow("ascii, escapes")
            << QStringLiteral("say \"hi\"\\\n\t\x01") << QString()
            << QByteArray("{\"text\":\"say \\\"hi\\\"\\\\\\n\\t\\u0001\","
                          "\"html\":\"\"}");
        QTest::newRow("cyrillic with html")
            << QStringLiteral("Съешь ещё этих мягких французских булок, Ёж")
            << QStringLiteral("<p style=\"color:red\">Ёж</p>")
            << QByteArray(R"({"text":"Съешь ещё этих мягких французских булок, Ёж",)"
                          "\"html\":\"<p style=\\\"color:red\\\">Ёж</p>\"}");
        QTest::newRow("emoji")
            << QStringLiteral("👍🏽 готово 🇷🇺 \U0001F9D1\u200D\U0001F4BB")
            << QStringLiteral("<b>👍🏽</b>")
            << QByteArray(
                   R"({"text":"👍🏽 готово 🇷🇺 🧑‍💻","html":"<b>👍🏽</b>"})");
        QTest::newRow("empty") << QString() << QString() << QByteArray(R"({"text":"","html":""})");
    }
    void round_trip() {
        QFETCH(QString, text);
        QFETCH(QString, html);
        QFETCH(QByteArray, plaintext);

        const EncryptClipResult result = encrypt_clip(TOKEN, text, html);
        QVERIFY(result);
        QVERIFY(result.error.isEmpty());
        const QJsonObject fields =
            QJsonDocument::fromJson(write_json(result.clip->to_json(), JsonLayout::Compact))
                .object();
        const std::optional<QByteArray> nonce = from_base64(fields["encryption_nonce"]);
        // 16 Base64 characters encode 12 bytes with no padding.
        QCOMPARE(fields["encryption_nonce"].toString().size(), 16);
        QCOMPARE(nonce->size(), CLIP_NONCE_SIZE);
        const std::optional<QByteArray> sealed = from_base64(fields["encrypted_payload"]);
        QVERIFY(sealed);
        // Opening with the known key and label must yield the expected bytes exactly, which pins
        // member order and escaping.
        QCOMPARE(aes_256_gcm_open(m_key, *nonce, label(), *sealed), plaintext);

        QJsonObject event = fields;
        event.insert("kind", "text");
        decrypt_clip(TOKEN, event);
        // Comparing UTF-8 bytes makes surrogate pairs and zero-width joiners round-trip exactly.
        QCOMPARE(event["text"].toString().toUtf8(), text.toUtf8());
        QCOMPARE(event["html"].toString().toUtf8(), html.toUtf8());
    }

    void request_fields_in_order() {
        const EncryptClipResult result = encrypt_clip(TOKEN, QStringLiteral("x"));
        QVERIFY(result);
        // {"text":"x","html":""} is 22 bytes; with the tag 38, in Base64 51 + "=".
        static const QRegularExpression shape(
            R"(^\{"encrypted_payload":"[A-Za-z0-9+/]{51}=","encryption_nonce":"[A-Za-z0-9+/]{16}",)"
            R"("encryption_version":1\}$)");
        // The body must hold just these three members in this order, with the version fixed at 1.
        const QString body =
            QString::fromUtf8(write_json(result.clip->to_json(), JsonLayout::Compact));
        QVERIFY2(shape.match(body).hasMatch(), qPrintable(body));
    }

    void every_encryption_has_its_own_nonce() {
        const EncryptClipResult a = encrypt_clip(TOKEN, QStringLiteral("одно и то же"));
        const EncryptClipResult b = encrypt_clip(TOKEN, QStringLiteral("одно и то же"));
        QVERIFY(a && b);
        // Each call takes its own nonce, so identical text gives different payloads that both
        // decrypt.
        QVERIFY(a.clip->encryption_nonce != b.clip->encryption_nonce);
        QVERIFY(a.clip->encrypted_payload != b.clip->encrypted_payload);
        for (const EncryptClipResult* r : {&a, &b}) {
            QJsonObject event =
                QJsonDocument::fromJson(write_json(r->clip->to_json(), JsonLayout::Compact))
                    .object();
            decrypt_clip(TOKEN, event);
            QCOMPARE(event["text"].toString(), QStringLiteral("одно и то же"));
            QCOMPARE(event["html"].toString(), QString());
        }
    }

    void payload_members_data() {
        QTest::addColumn<QByteArray>("plaintext");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        QTest::newRow("without html") << QByteArray(R"({"text":"только текст"})")
                                      << QStringLiteral("только текст") << QString();
        QTest::newRow("without text") << QByteArray(R"({"html":"<i>"})") << QString() << "<i>";
        QTest::newRow("extra members") << QByteArray(R"({"v":2,"text":"a","html":"b"})") << "a"
                                       << "b";
        QTest::newRow("escaped non-ascii")
            << QByteArray(R"({"text":"\u0416","html":""})") << QStringLiteral("Ж") << QString();
    }
    void payload_members() {
        QFETCH(QByteArray, plaintext);
        QFETCH(QString, text);
        QFETCH(QString, html);
        QJsonObject event = sealed_event(plaintext, m_key);
        decrypt_clip(TOKEN, event);
        QCOMPARE(event["text"].toString(), text);
        QCOMPARE(event["html"].toString(), html);
    }

    // Anything wrong with a payload leaves the event exactly as received.
    void damaged_events_stay_as_received_data() {
        QTest::addColumn<QByteArray>("plaintext");
        QTest::addColumn<Damage>("damage");

        // clip_plaintext builds the same payload form that encrypt_clip seals.
        const QByteArray good = clip_plaintext(QStringLiteral("секрет"), QStringLiteral("<b>"));
        QTest::newRow("payload bit") << good << Damage::PayloadBit;
        QTest::newRow("tag bit") << good << Damage::TagBit;
        QTest::newRow("nonce bit") << good << Damage::NonceBit;
        QTest::newRow("wrong key") << good << Damage::WrongKey;
        QTest::newRow("wrong label") << good << Damage::WrongLabel;
        QTest::newRow("no label") << good << Damage::NoLabel;
        QTest::newRow("payload not base64") << good << Damage::PayloadNotBase64;
        QTest::newRow("payload shorter than tag") << good << Damage::PayloadShorterThanTag;
        QTest::newRow("nonce missing") << good << Damage::NonceMissing;
        QTest::newRow("nonce not base64") << good << Damage::NonceNotBase64;
        // These rows seal correctly, so the failure lies only in the decrypted content.
        QTest::newRow("plaintext not json") << QByteArray("секрет") << Damage::None;
        QTest::newRow("plaintext array") << QByteArray(R"(["a","b"])") << Damage::None;
        QTest::newRow("plaintext bad utf-8")
            << QByteArray("{\"text\":\"\xff\xfe\",\"html\":\"\"}") << Damage::None;
        QTest::newRow("text not a string") << QByteArray(R"({"text":5,"html":""})") << Damage::None;
    }
    void damaged_events_stay_as_received() {
        QFETCH(QByteArray, plaintext);
        QFETCH(Damage, damage);

        QByteArray key = m_key;
        QByteArray aad = label();
        if (damage == Damage::WrongKey)
            key = key_bytes(0x41);
        if (damage == Damage::WrongLabel)
            aad = QByteArray("quillora-clips-v2");
        if (damage == Damage::NoLabel)
            aad.clear();
        QJsonObject event = sealed_event(plaintext, key, aad);
        // The undamaged event decrypts: the damage alone makes the difference.
        if (damage != Damage::None) {
            // A clean seal of the same plaintext must decrypt, or a damaged case could pass for an
            // unrelated reason.
            QJsonObject intact = sealed_event(plaintext, m_key);
            QCOMPARE(decrypt_clip(TOKEN, intact)["text"].toString(), QStringLiteral("секрет"));
        }

        switch (damage) {
        case Damage::PayloadBit:
            // Index 0 lies in the ciphertext, which the tag check must detect.
            event["encrypted_payload"] = flipped_base64(event["encrypted_payload"], 0);
            break;
        case Damage::TagBit:
            event["encrypted_payload"] = flipped_base64(event["encrypted_payload"], -1);
            break;
        case Damage::NonceBit:
            event["encryption_nonce"] = flipped_base64(event["encryption_nonce"], 5);
            break;
        case Damage::PayloadNotBase64:
            event["encrypted_payload"] = "@@not base64@@";
            break;
        case Damage::PayloadShorterThanTag:
            // Fifteen bytes is one fewer than the 16-byte tag.
            event["encrypted_payload"] = QString::fromLatin1(QByteArray(15, 'x').toBase64());
            break;
        case Damage::NonceMissing:
            event.remove("encryption_nonce");
            break;
        case Damage::NonceNotBase64:
            // These characters are outside the Base64 alphabet.
            event["encryption_nonce"] = "ĀĀĀĀ";
            break;
        default:
            break;
        }
        // The copy is taken before the call, because decrypt_clip changes the event in place.
        const QJsonObject received = event;
        QCOMPARE(decrypt_clip(TOKEN, event), received);
    }

    void unencrypted_events_pass_unchanged_data() {
        QTest::addColumn<QJsonObject>("event");
        QTest::newRow("no payload") << QJsonObject{{"kind", "text"}, {"text", "открыто"}};
        // An empty payload counts as unencrypted even when a nonce is present.
        QTest::newRow("empty payload") << QJsonObject{
            {"text", "открыто"}, {"encrypted_payload", ""}, {"encryption_nonce", "AAAA"}};
        QTest::newRow("null payload") << QJsonObject{{"encrypted_payload", QJsonValue::Null}};
        // A file event has no payload and passes unchanged.
        QTest::newRow("file event") << QJsonObject{{"kind", "file"}, {"file_name", "a.png"}};
    }
    void unencrypted_events_pass_unchanged() {
        QFETCH(QJsonObject, event);
        const QJsonObject received = event;
        QCOMPARE(decrypt_clip(TOKEN, event), received);
    }

    void without_key() {
        const QJsonObject sealed = sealed_event(clip_plaintext("a", "b"), m_key);
        const QString token_7 = make_token(R"({"u":7})");

        // No key file: decryption does not create one.
        QJsonObject event = sealed;
        // User 7 has no key file, and decrypting does not create one.
        QCOMPARE(decrypt_clip(token_7, event), sealed);
        QVERIFY(!QFile::exists(m_dir->file("key-7.bin")));

        // A token without a user id: no key, no file.
        const QStringList before = data_entries();
        const QString no_user = make_token(R"({"d":1})");
        const EncryptClipResult result = encrypt_clip(no_user, QStringLiteral("текст"));
        QVERIFY(!result);
        // The error is the fixed unavailable-key message.
        QCOMPARE(result.error, QStringLiteral("Ключ шифрования недоступен"));
        event = sealed;
        QCOMPARE(decrypt_clip(no_user, event), sealed);
        QCOMPARE(data_entries(), before);
    }

    void without_data_protection() {
        // The platform's own protection (none here): no key can be read or stored.
        m_protector.reset();
        const QString token_77 = make_token(R"({"u":77})");
        // Both the stored key of user 42 and a new user's key are unavailable without protection;
        // the protector is restored right after both calls.
        const EncryptClipResult stored = encrypt_clip(TOKEN, QStringLiteral("текст"));
        const EncryptClipResult fresh = encrypt_clip(token_77, QStringLiteral("текст"));
        m_protector = std::make_unique<test::FakeSecretProtector>();
        QVERIFY(!stored);
        QVERIFY(!fresh);
        QCOMPARE(stored.error, QStringLiteral("Ключ шифрования недоступен"));
        QCOMPARE(fresh.error, QStringLiteral("Ключ шифрования недоступен"));
        QVERIFY(!QFile::exists(m_dir->file("key-77.bin")));
    }

    void unreadable_key_file() {
        const QString path = m_dir->file("key-42.bin");
        // One protector at a time: the other user's comes and goes in between.
        m_protector.reset();
        // A blob protected under another identity, which the current protector cannot unprotect.
        const QByteArray foreign = *test::FakeSecretProtector("other").protect(m_key);
        m_protector = std::make_unique<test::FakeSecretProtector>();
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(foreign);
        file.close();

        const EncryptClipResult result = encrypt_clip(TOKEN, QStringLiteral("текст"));
        QVERIFY(!result);
        QCOMPARE(result.error, QStringLiteral("Ключ шифрования недоступен"));
        const QJsonObject sealed = sealed_event(clip_plaintext("a", "b"), m_key);
        QJsonObject event = sealed;
        // The event comes back unchanged, and the foreign file keeps its bytes.
        QCOMPARE(decrypt_clip(TOKEN, event), sealed);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), foreign);
    }

    // The error never carries the clip's text, and nothing lands on disk.
    void platform_without_data_protection() {
        m_protector.reset();
        const QString token = make_token(R"({"u":8})");
        const QString secret = QStringLiteral("пароль от банка");
        const EncryptClipResult result = encrypt_clip(token, secret);
        QVERIFY(!result);
        QVERIFY(!result.error.isEmpty());
        // The error holds no part of the secret text.
        QVERIFY(!result.error.contains(secret));
        QVERIFY(!QFile::exists(m_dir->file("key-8.bin")));
    }
};

QTEST_GUILESS_MAIN(TestClipCrypto)
#include "test_clip_crypto.moc"
