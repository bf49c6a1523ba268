/*
 * Tests the per-account encryption key functions: reading user and device ids from the first
 * Base64url segment of a bearer token, the text form of 32-byte keys, and storing each key as a
 * protected file "key-<id>.bin" in the data folder. init() creates a FakeSecretProtector for each
 * test, and resetting it leaves the key code with no protector. The tests check that a key is
 * created lazily on first request and read back unchanged afterwards. A file that cannot be read
 * is left untouched, and only a key received from the server replaces it. Failures write nothing
 * and report errors that never contain the key or the id.
 */
#include "cloud/account_key.h"

#include "support/fake_secret_protector.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

using namespace quillora;

namespace {

// A bearer token whose first segment carries `claims` (JSON text).
QString make_token(const QByteArray& claims) {
    // Claims are Base64url-encoded without padding, then a fixed second segment is appended; only
    // the claims vary between tests.
    return QString::fromLatin1(
               claims.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".c2lnbmF0dXJl");
}

// User 42 and device 7; most tests use this token, and its key file is key-42.bin.
const QString TOKEN_42 = make_token(R"({"u":42,"d":7})");

QByteArray read_file(const QString& path) {
    QFile file(path);
    // An empty result stands for both an unopenable file and a missing one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write_file(const QString& path, const QByteArray& data) {
    // Parent folders are created first, so a file can be placed in a data folder that does not
    // exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Success requires every byte to be written.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray sample_key(char seed) {
    QByteArray key(ACCOUNT_KEY_SIZE, Qt::Uninitialized);
    for (int i = 0; i < key.size(); ++i)
        key[i] = static_cast<char>(seed + 37 * i);
    return key;
}

} // namespace

class TestAccountKey : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TestDataDir> m_dir;
    std::unique_ptr<test::FakeSecretProtector> m_protector;

    // Everything in the data folder (an absent folder is empty).
    QStringList data_entries() const {
        // Hidden entries are included so that dot-named leftovers are caught too; sorting by name
        // keeps list comparisons stable.
        return QDir(m_dir->data_dir())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

private slots:
    void init() {
        m_dir = std::make_unique<test::TestDataDir>();
        m_protector = std::make_unique<test::FakeSecretProtector>();
    }
    void cleanup() {
        m_protector.reset();
        m_dir.reset();
    }

    void token_ids_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QVariant>("user_id"); // invalid QVariant: no user id
        QTest::addColumn<QString>("device_id");

        // A numeric id comes back as its decimal text.
        QTest::newRow("numbers") << TOKEN_42 << QVariant("42") << "7";
        QTest::newRow("strings") << make_token(R"({"u":"usr_9-A","d":"dev-1"})")
                                 << QVariant("usr_9-A") << "dev-1";
        // 9007199254740993 is 2^53 + 1, which a double cannot hold; the expected text keeps every
        // digit, so the number must not pass through a double.
        QTest::newRow("int64 kept exact")
            << make_token(R"({"u":9007199254740993})") << QVariant("9007199254740993") << "";
        QTest::newRow("cyrillic id") << make_token(R"({"u":"пользователь"})")
                                     << QVariant(QStringLiteral("пользователь")) << "";
        // section() keeps only the first segment, with no dot, and it is still parsed.
        QTest::newRow("no dot: whole token")
            << make_token(R"({"u":5})").section('.', 0, 0) << QVariant("5") << "";
        // A padded segment with "=" is also accepted.
        QTest::newRow("padded segment") << QStringLiteral("eyJ1IjoxfQ==.x") << QVariant("1") << "";
        QTest::newRow("without u") << make_token(R"({"d":3})") << QVariant() << "3";
        QTest::newRow("u null") << make_token(R"({"u":null})") << QVariant() << "";
        QTest::newRow("u boolean") << make_token(R"({"u":true})") << QVariant() << "";
        QTest::newRow("u object") << make_token(R"({"u":{"id":1}})") << QVariant() << "";
        QTest::newRow("u empty") << make_token(R"({"u":""})") << QVariant() << "";
        // Ids containing dot-dot, a slash, a backslash, a drive colon, NUL or a newline are all
        // rejected, as are empty strings and values that are not strings or numbers.
        QTest::newRow("u ../") << make_token(R"({"u":"../evil"})") << QVariant() << "";
        QTest::newRow("u ..") << make_token(R"({"u":".."})") << QVariant() << "";
        QTest::newRow("u inner ..") << make_token(R"({"u":"a..b"})") << QVariant() << "";
        QTest::newRow("u slash") << make_token(R"({"u":"a/b"})") << QVariant() << "";
        QTest::newRow("u backslash") << make_token(R"({"u":"a\\b"})") << QVariant() << "";
        QTest::newRow("u drive") << make_token(R"({"u":"C:x"})") << QVariant() << "";
        QTest::newRow("u nul") << make_token(R"({"u":"7\u0000x"})") << QVariant() << "";
        QTest::newRow("u newline") << make_token(R"({"u":"7\nx"})") << QVariant() << "";
        QTest::newRow("json array") << make_token(R"([{"u":1}])") << QVariant() << "";
        QTest::newRow("json string") << make_token(R"("u")") << QVariant() << "";
        QTest::newRow("not json") << make_token("u=1") << QVariant() << "";
        QTest::newRow("not base64") << QStringLiteral("!!!!.abc") << QVariant() << "";
        // The url-safe row decodes '-' and yields an id, while the same text with the standard
        // alphabet's '+' yields none.
        QTest::newRow("url-safe alphabet")
            << QStringLiteral("eyJ1Ijoienp-In0.x") << QVariant("zz~") << "";
        QTest::newRow("standard alphabet")
            << QStringLiteral("eyJ1Ijoienp+In0.x") << QVariant() << "";
        QTest::newRow("non-ascii text") << QStringLiteral("ключ.abc") << QVariant() << "";
        QTest::newRow("empty") << QString() << QVariant() << "";
        // A leading dot leaves the first segment empty, so there is no id even though a valid
        // segment follows.
        QTest::newRow("dot first")
            << QStringLiteral(".") + make_token(R"({"u":1})") << QVariant() << "";
    }
    void token_ids() {
        QFETCH(QString, token);
        QFETCH(QVariant, user_id);
        QFETCH(QString, device_id);

        const std::optional<QString> id = token_user_id(token);
        // An invalid QVariant in the table means no id is expected.
        QCOMPARE(id.has_value(), user_id.isValid());
        if (id)
            QCOMPARE(*id, user_id.toString());
        QCOMPARE(token_device_id(token), device_id);

        // A token without a user id never yields a key or a file.
        if (!id) {
            // A token without an id produces nothing: no key, no saved file, no "evil" folder
            // under the root, and an empty data folder.
            QVERIFY(!account_key(token));
            QVERIFY(!save_account_key(token, encode_account_key(sample_key(1))));
            QVERIFY(!QDir(m_dir->root()).exists(QStringLiteral("evil")));
            QVERIFY(data_entries().isEmpty());
        }
    }

    void key_text_form_data() {
        QTest::addColumn<QByteArray>("key");
        // All 0xff bytes and all 0xfb bytes exercise the url-safe characters '_' and '-', as the
        // row names show.
        QTest::newRow("zeros") << QByteArray(32, '\0');
        QTest::newRow("all ones: '_'") << QByteArray(32, '\xff');
        QTest::newRow("0xfb: '-'") << QByteArray(32, '\xfb');
        QTest::newRow("mixed") << sample_key(3);
    }
    void key_text_form() {
        QFETCH(QByteArray, key);
        const QString text = encode_account_key(key);
        // Every 32-byte key encodes to ACCOUNT_KEY_TEXT_LENGTH characters, with no
        // standard-alphabet characters and no padding, and decoding still accepts one trailing
        // '='.
        QCOMPARE(text.size(), ACCOUNT_KEY_TEXT_LENGTH);
        QVERIFY(!text.contains('+') && !text.contains('/') && !text.contains('='));
        QCOMPARE(decode_account_key(text), key);
        QCOMPARE(decode_account_key(text + '='), key);
    }

    void rejected_key_texts_data() {
        QTest::addColumn<QString>("text");
        // All bytes are 0xfb, so the text contains '-' for the standard-alphabet row to swap for
        // '+'.
        const QString valid = encode_account_key(QByteArray(32, '\xfb'));
        QTest::newRow("empty") << QString();
        QTest::newRow("31 bytes") << encode_account_key(QByteArray(31, 'k'));
        QTest::newRow("33 bytes") << encode_account_key(QByteArray(33, 'k'));
        QTest::newRow("standard alphabet") << QString(valid).replace('-', '+');
        QTest::newRow("bad character") << QString(valid).replace(5, 1, '*');
        QTest::newRow("blank inside") << QString(valid).insert(10, ' ');
        // 43 characters is the length of 32 bytes in unpadded Base64, so only the characters make
        // this text invalid.
        QTest::newRow("cyrillic") << QStringLiteral("Ключ").repeated(11).left(43);
    }
    void rejected_key_texts() {
        QFETCH(QString, text);
        QVERIFY(!decode_account_key(text));

        // Invalid text from the server leaves the local key alone.
        const std::optional<QByteArray> local = account_key(TOKEN_42);
        QVERIFY(local);
        const QByteArray file = read_file(m_dir->file("key-42.bin"));
        QString error;
        QVERIFY(!save_account_key(TOKEN_42, text, &error));
        // Rejection is silent: the error stays empty, and both the file bytes and the key are
        // unchanged.
        QVERIFY(error.isEmpty());
        QCOMPARE(read_file(m_dir->file("key-42.bin")), file);
        QCOMPARE(account_key(TOKEN_42, false), local);
    }

    void created_lazily_once() {
        // With creation off, a missing file gives no key and writes nothing.
        QVERIFY(!account_key(TOKEN_42, false));
        QVERIFY(data_entries().isEmpty());

        QString error;
        // By default a missing key is generated, protected and stored.
        const std::optional<QByteArray> key = account_key(TOKEN_42, true, &error);
        QVERIFY(key);
        QVERIFY(error.isEmpty());
        QCOMPARE(key->size(), ACCOUNT_KEY_SIZE);
        QCOMPARE(data_entries(), QStringList{"key-42.bin"});
        // The file is the protected key and nothing else.
        QCOMPARE(read_file(m_dir->file("key-42.bin")), *m_protector->protect(*key));

        // Later reads give the same key whether or not creation is allowed, and no second file
        // appears.
        QCOMPARE(account_key(TOKEN_42), key);
        QCOMPARE(account_key(TOKEN_42, false), key);
        QCOMPARE(encoded_account_key(TOKEN_42), encode_account_key(*key));
        QCOMPARE(data_entries(), QStringList{"key-42.bin"});
    }

    void fresh_keys_are_random_and_not_stored() {
        // These keys are generated only as text and are never saved.
        const QString first = new_encoded_account_key();
        const QString second = new_encoded_account_key();
        QCOMPARE(first.size(), ACCOUNT_KEY_TEXT_LENGTH);
        QVERIFY(decode_account_key(first));
        QVERIFY(first != second);
        QVERIFY(data_entries().isEmpty());

        const std::optional<QByteArray> a = account_key(make_token(R"({"u":1})"));
        const std::optional<QByteArray> b = account_key(make_token(R"({"u":2})"));
        // Different users get different keys.
        QVERIFY(a && b && *a != *b);
    }

    void unreadable_file_is_never_replaced_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("garbage") << QByteArray("not a protected blob");
        QTest::newRow("empty") << QByteArray();
        // Data functions run before init(): these protectors come and go here.
        QTest::newRow("another user's blob")
            << *test::FakeSecretProtector("someone-else").protect(sample_key(5));
        // This blob unprotects correctly but has the wrong length, so it cannot be a key.
        QTest::newRow("protected, but not 32 bytes")
            << *test::FakeSecretProtector().protect(QByteArray(16, 'k'));
    }
    void unreadable_file_is_never_replaced() {
        QFETCH(QByteArray, content);
        const QString path = m_dir->file("key-42.bin");
        QVERIFY(write_file(path, content));

        QString error;
        // Even with creation allowed, an existing unreadable file blocks a new key without an
        // error and keeps its bytes.
        QVERIFY(!account_key(TOKEN_42, true, &error));
        QVERIFY(error.isEmpty());
        QVERIFY(!encoded_account_key(TOKEN_42));
        QCOMPARE(read_file(path), content);
        QCOMPARE(data_entries(), QStringList{"key-42.bin"});

        // Only a key received from the server replaces it.
        const QByteArray server_key = sample_key(9);
        // A decodable key saved for the same token overwrites the file.
        QVERIFY(save_account_key(TOKEN_42, encode_account_key(server_key)));
        QCOMPARE(account_key(TOKEN_42, false), server_key);
        QCOMPARE(data_entries(), QStringList{"key-42.bin"});
    }

    void folder_in_place_of_key_file() {
        // A directory at the key path yields no key, and the directory is not removed.
        QVERIFY(QDir().mkpath(m_dir->file("key-42.bin")));
        QVERIFY(!account_key(TOKEN_42));
        QVERIFY(QFileInfo(m_dir->file("key-42.bin")).isDir());
        QCOMPARE(data_entries(), QStringList{"key-42.bin"});
    }

    void saved_key_replaces_only_its_own_file() {
        const QString token_1 = make_token(R"({"u":1})");
        // The string id "2" maps to key-2.bin, the same naming as a numeric id.
        const QString token_2 = make_token(R"({"u":"2","d":"x"})");
        const std::optional<QByteArray> key_1 = account_key(token_1);
        QVERIFY(key_1);
        const QByteArray file_1 = read_file(m_dir->file("key-1.bin"));

        const QByteArray first = sample_key(1);
        const QByteArray second = sample_key(2);
        QVERIFY(save_account_key(token_2, encode_account_key(first)));
        QCOMPARE(account_key(token_2, false), first);
        // Padding-tolerant, and the newer key replaces the older one.
        QVERIFY(save_account_key(token_2, encode_account_key(second) + '='));
        QCOMPARE(account_key(token_2, false), second);
        QCOMPARE(read_file(m_dir->file("key-2.bin")), *m_protector->protect(second));

        // User 1's file and key stay exactly as they were.
        QCOMPARE(read_file(m_dir->file("key-1.bin")), file_1);
        QCOMPARE(account_key(token_1, false), key_1);
        QCOMPARE(data_entries(), (QStringList{"key-1.bin", "key-2.bin"}));
    }

    // Without a data-protection facility there is no key, and nothing is
    // written in the clear.
    void platform_without_data_protection() {
        // Without a protector both reading and saving fail with a message and nothing is written,
        // yet generating key text still works because it uses no storage.
        m_protector.reset();
        QString error;
        QVERIFY(!account_key(TOKEN_42, true, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!save_account_key(TOKEN_42, encode_account_key(sample_key(4)), &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(data_entries().isEmpty());
        QCOMPARE(new_encoded_account_key().size(), ACCOUNT_KEY_TEXT_LENGTH);
    }

    void protect_failure_writes_nothing() {
        // When protection fails, a fixed message is returned, and the error never includes the key
        // text.
        m_protector->fail_protect = true;
        QString error;
        QVERIFY(!account_key(TOKEN_42, true, &error));
        QCOMPARE(error, QStringLiteral("Не удалось защитить ключ шифрования"));
        const QString text = encode_account_key(sample_key(6));
        QVERIFY(!save_account_key(TOKEN_42, text, &error));
        QVERIFY(!error.contains(text));
        QVERIFY(data_entries().isEmpty());
    }

    void write_failure_is_reported() {
        // A file where the data folder should be: the folder cannot be made.
        QVERIFY(write_file(m_dir->data_dir(), "in the way"));
        QString error;
        // Creating and saving report the same storage message, and the blocking file keeps its
        // content.
        QVERIFY(!account_key(TOKEN_42, true, &error));
        QCOMPARE(error, QStringLiteral("Не удалось сохранить ключ шифрования"));
        QVERIFY(!save_account_key(TOKEN_42, encode_account_key(sample_key(7)), &error));
        QCOMPARE(error, QStringLiteral("Не удалось сохранить ключ шифрования"));
        QCOMPARE(read_file(m_dir->data_dir()), QByteArray("in the way"));
    }

    void huge_user_id() {
        // A 100000-digit id is accepted by the parser, but making its key fails; the error does
        // not repeat the id, and nothing is written.
        const QString huge(100000, QLatin1Char('7'));
        const QString token = make_token(R"({"u":")" + huge.toLatin1() + R"("})");
        QCOMPARE(token_user_id(token), huge);
        QString error;
        QVERIFY(!account_key(token, true, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!error.contains(QLatin1String("7777")));
        QVERIFY(data_entries().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAccountKey)
#include "test_account_key.moc"
