// The program's own cloud client against a running server: every operation
// it has, from registration to signing out everywhere.
#include "server_process.h"

#include "cloud/account_key.h"
#include "cloud/clip_crypto.h"
#include "cloud/cloud_sync.h"
#include "config/settings.h"

#include "support/cloud_test_access.h"
#include "support/fake_secret_protector.h"
#include "support/test_env.h"

#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace quillora;
using namespace quillora::test;

namespace {

// Every wait in this file is bounded by this limit of 15 seconds, so a server that never answers
// fails the test rather than hanging it.
constexpr int WAIT_MS = 15000;
const QString EMAIL = QStringLiteral("owner@example.com");
// The password used to register. Later tests change it, and from then on m_password holds the
// current value, not this constant.
const QString PASSWORD = QStringLiteral("пароль-для-теста");

// One signed-in program: its settings, client and the signals it emitted.
struct Device {
    // Token and email are cleared so that each device starts signed out and must authenticate. The
    // client is built last, after the settings it receives are filled in.
    explicit Device(const QString& url, const QString& name) {
        settings.cloud_url = url;
        settings.device_name = name;
        settings.cloud_token.clear();
        settings.cloud_email.clear();
        sync = std::make_unique<CloudSync>(settings);
    }
    // The computer name decides the device key the server knows it by.
    void use_computer_name() const { qputenv("COMPUTERNAME", settings.device_name.toUtf8()); }

    // Declared before sync, so members are destroyed in reverse order and the client is destroyed
    // before these settings.
    Settings settings;
    std::unique_ptr<CloudSync> sync;
};

// Counts are cumulative over the spy's life. A spy reused for several requests needs the running
// total, for example 2, 3 and 4 in the password test.
bool wait(QSignalSpy& spy, int count = 1) {
    return QTest::qWaitFor([&] { return spy.count() >= count; }, WAIT_MS);
}

} // namespace

// The slots run in declaration order and depend on each other. The text id, the attachment map and
// the current password are set by earlier tests and read by later ones, so a single slot cannot
// run on its own.
class TestServerCloudSync : public QObject {
    Q_OBJECT

    std::unique_ptr<TestDataDir> m_dir;
    std::unique_ptr<FakeSecretProtector> m_protector;
    std::unique_ptr<ServerProcess> m_server;
    std::unique_ptr<Device> m_a;
    std::unique_ptr<Device> m_b;
    // The id of the text clip as device B received it. The favourite and deletion tests use it.
    QString m_text_id;
    // The attachment event seen by device B. The bulk-deletion check expects its id in the deleted
    // list.
    QVariantMap m_attachment;
    // Read by sign_in. The password reset overwrites it so that later sign-ins use the new
    // password.
    QString m_password = PASSWORD;

    // Returns an empty string if the file cannot be opened or the write is short. Callers test for
    // this with isEmpty.
    QString write_file(const QString& name, const QByteArray& data) {
        const QString path = m_dir->root() + QLatin1Char('/') + name;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            return {};
        return path;
    }

    // COMPUTERNAME is set just before authenticate, so the server links this sign-in to this
    // device's name. Without the third argument this is a plain sign-in to the existing account.
    // The result is true only if the signal arrives in time and its first argument is true.
    bool sign_in(Device& device) {
        QSignalSpy done(device.sync.get(), &CloudSync::authenticated);
        device.use_computer_name();
        device.sync->authenticate(EMAIL, m_password);
        return wait(done) && done.first().at(0).toBool();
    }

private slots:
    // QUILLORA_SERVER must be set. The server starts before the devices because both take its URL,
    // so the two devices share one account server.
    void initTestCase() {
        QVERIFY(!qgetenv("QUILLORA_SERVER").isEmpty());
        m_dir = std::make_unique<TestDataDir>();
        m_protector = std::make_unique<FakeSecretProtector>();
        m_server = std::make_unique<ServerProcess>();
        QVERIFY(m_server->started());
        m_a = std::make_unique<Device>(m_server->url(), QStringLiteral("Рабочий ПК"));
        m_b = std::make_unique<Device>(m_server->url(), QStringLiteral("Ноутбук"));
    }

    // Clients go before the server they talk to, and the data directory goes last.
    void cleanupTestCase() {
        m_a.reset();
        m_b.reset();
        m_server.reset();
        m_protector.reset();
        m_dir.reset();
    }

    // Registration has two steps. authenticate with true sends a code and leaves a candidate
    // account key pending. verify_registration with the server's code then signs in, and both the
    // status reply and the stored token must carry that candidate.
    void registration_with_the_mailed_code_signs_in() {
        CloudSync& a = *m_a->sync;
        QSignalSpy code_sent(&a, &CloudSync::registration_code_sent);
        QSignalSpy authenticated(&a, &CloudSync::authenticated);
        QSignalSpy status(&a, &CloudSync::status_changed);
        QSignalSpy limits(&a, &CloudSync::limits_received);
        m_a->use_computer_name();
        a.authenticate(EMAIL, PASSWORD, true);
        QVERIFY(wait(code_sent));
        QVERIFY(!a.pending_auth_key()->isEmpty());
        // Copied now so it can be compared with what the server and the token hold after
        // verification.
        const QString candidate = *a.pending_auth_key();

        // The code is read straight from the server for this email and the "register" purpose, in
        // place of the mail.
        a.verify_registration(EMAIL, m_server->code(EMAIL, QStringLiteral("register")));
        QVERIFY(wait(authenticated));
        QCOMPARE(authenticated.first().at(0).toBool(), true);
        QVERIFY(!a.device_id().isEmpty());
        // status_changed can fire several times. Every recorded status is scanned for the
        // connected text, not just the last one.
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const auto& s : status)
                    if (s.at(0).toString() == QString::fromUtf8("Облако подключено"))
                        return true;
                return false;
            },
            WAIT_MS));
        // The socket's connection asks for the account status: the server holds the key sent.
        QVERIFY(wait(limits));
        QCOMPARE(limits.last().at(0).toMap().value("encryption_key").toString(), candidate);
        // encoded_account_key reads the key out of the stored token. An empty fallback makes a
        // missing key fail the comparison.
        QCOMPARE(encoded_account_key(m_a->settings.cloud_token).value_or(QString()), candidate);
    }

    void a_second_device_adopts_the_account_key() {
        const QString key = encoded_account_key(m_a->settings.cloud_token).value_or(QString());
        QVERIFY(sign_in(*m_b));
        // The ids differ because sign_in set COMPUTERNAME to "Ноутбук" for this device.
        QVERIFY(m_b->sync->device_id() != m_a->sync->device_id());
        // Had the reply lacked the key, the second device would have stored its own candidate.
        QCOMPARE(encoded_account_key(m_b->settings.cloud_token).value_or(QString()), key);
        // The spy exists before fetch_limits is called, so a fast reply cannot be missed.
        QSignalSpy limits(m_b->sync.get(), &CloudSync::limits_received);
        m_b->sync->fetch_limits();
        QVERIFY(wait(limits));
    }

    void a_text_reaches_the_other_device_decrypted() {
        QSignalSpy on_b(m_b->sync.get(), &CloudSync::text_received);
        QSignalSpy on_a(m_a->sync.get(), &CloudSync::text_received);
        m_a->sync->send_text(QString::fromUtf8("Привет, 🌍"), QStringLiteral("<b>Привет</b>"));
        QVERIFY(wait(on_b));
        QCOMPARE(on_b.first().at(0).toString(), QString::fromUtf8("Привет, 🌍"));
        // Argument 1 is the sender's device name, here device A's name.
        QCOMPARE(on_b.first().at(1).toString(), QString::fromUtf8("Рабочий ПК"));
        const QVariantMap event = on_b.first().at(2).toMap();
        QCOMPARE(event.value("html").toString(), QStringLiteral("<b>Привет</b>"));
        m_text_id = event.value("id").toString();
        QVERIFY(!m_text_id.isEmpty());
        // A short pause gives A's own copy time to come back before the test checks that A did not
        // emit it as new text.
        QTest::qWait(200);
        QCOMPARE(on_a.count(), 0); // its own clip comes back and is recognised
    }

    void an_image_reaches_the_other_device() {
        // An 8×6 red PNG is saved, then read back as raw bytes. Device B must receive exactly
        // those bytes.
        QImage image(8, 6, QImage::Format_RGB32);
        image.fill(Qt::red);
        const QString path = m_dir->root() + QStringLiteral("/shot.png");
        QVERIFY(image.save(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();

        QSignalSpy received(m_b->sync.get(), &CloudSync::file_received);
        QSignalSpy errors(m_a->sync.get(), &CloudSync::operation_error);
        m_a->sync->send_file(path, true, {}, {}, QStringLiteral("screenshot"));
        QVERIFY(wait(received));
        QCOMPARE(received.first().at(0).toByteArray(), bytes);
        QCOMPARE(received.first().at(3).toMap().value("category").toString(),
                 QStringLiteral("screenshot"));
        QCOMPARE(errors.count(), 0);

        // The clip id from argument 1 of file_received selects the thumbnail. The result only
        // needs to decode as an image.
        QSignalSpy thumbnail(m_b->sync.get(), &CloudSync::thumbnail_received);
        m_b->sync->download_thumbnail(received.first().at(1).toString(), {}, {});
        QVERIFY(wait(thumbnail));
        QVERIFY(!QImage::fromData(thumbnail.first().at(0).toByteArray()).isNull());
    }

    void an_attachment_is_uploaded_and_downloaded() {
        // 16 bytes repeated 5000 times gives 80000 bytes, the size_bytes the server must report.
        const QByteArray data = QByteArray("attachment body ").repeated(5000);
        // The name has double quotes. The received original_name is expected without them, as
        // "Отчёт Q3.txt".
        const QString path = write_file(QString::fromUtf8("Отчёт \"Q3\".txt"), data);
        QVERIFY(!path.isEmpty());
        QSignalSpy finished(m_a->sync.get(), &CloudSync::attachment_upload_finished);
        QSignalSpy own(m_a->sync.get(), &CloudSync::attachment_received);
        QSignalSpy other(m_b->sync.get(), &CloudSync::attachment_received);
        m_a->sync->send_attachment(path);
        QVERIFY(wait(finished));
        QCOMPARE(finished.first().at(1).toBool(), true);
        QVERIFY(wait(own));
        QVERIFY(wait(other));
        m_attachment = other.first().at(0).toMap();
        QCOMPARE(m_attachment.value("original_name").toString(), QString::fromUtf8("Отчёт Q3.txt"));
        QCOMPARE(m_attachment.value("size_bytes").toLongLong(), data.size());
        QCOMPARE(own.first().at(0).toMap().value("id"), m_attachment.value("id"));
        // Once the upload has finished, nothing may remain in A's outbox queue.
        QVERIFY(CloudSync::TestAccess::outbox(*m_a->sync).queued().isEmpty());

        QSignalSpy saved(m_b->sync.get(), &CloudSync::save_attachment_received);
        // The file name from the event selects the stored file. The saved copy's path comes back
        // in save_attachment_received and must hold the original 80000 bytes.
        m_b->sync->download_attachment_for_save(m_attachment.value("file_name").toString(),
                                                m_attachment.value("original_name").toString());
        QVERIFY(wait(saved));
        QFile file(saved.first().at(0).toString());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), data);
    }

    void history_pages_hold_what_the_client_encrypted() {
        QSignalSpy pages(m_b->sync.get(), &CloudSync::history_received);
        QSignalSpy finished(m_b->sync.get(), &CloudSync::history_page_finished);
        // Asks for text clips with offset 0 and limit 20. The finished signal echoes those three
        // values followed by 1.
        m_b->sync->fetch_history_page(QStringLiteral("text"), 0, 20);
        QVERIFY(wait(finished));
        QCOMPARE(finished.first(), (QList<QVariant>{QStringLiteral("text"), 0, 20, 1}));
        QCOMPARE(pages.size(), 1);
        const QVariantMap event = pages.first().at(0).toList().first().toMap();
        // The timestamp must end in 'Z', which marks a UTC time.
        QVERIFY(event.value("created_at").toString().endsWith('Z'));
        QCOMPARE(event.value("text").toString(), QString::fromUtf8("Привет, 🌍"));
    }

    void favourites_and_deletions_reach_the_other_device() {
        QSignalSpy result(m_b->sync.get(), &CloudSync::favorite_result);
        QSignalSpy favourite(m_a->sync.get(), &CloudSync::favorite_updated);
        // The favourite is set from B. B gets a result whose argument 2 is true, and A gets the
        // id, the flag and the shortcut.
        m_b->sync->set_favorite(m_text_id, true, QStringLiteral("Ctrl+Alt+1"));
        QVERIFY(wait(result));
        QCOMPARE(result.first().at(2).toBool(), true);
        QVERIFY(wait(favourite));
        QCOMPARE(favourite.first(),
                 (QList<QVariant>{m_text_id, true, QStringLiteral("Ctrl+Alt+1")}));

        QSignalSpy bulk(m_b->sync.get(), &CloudSync::clips_deleted);
        // A bulk deletion by kind reaches B as one event listing the removed ids. The attachment
        // from the earlier test must be among them.
        m_a->sync->delete_clips(QStringLiteral("attachment"));
        QVERIFY(wait(bulk));
        const QVariantMap event = bulk.first().at(0).toMap();
        QCOMPARE(event.value("kind").toString(), QStringLiteral("attachment"));
        QCOMPARE(event.value("ids").toList().value(0).toString(),
                 m_attachment.value("id").toString());

        QSignalSpy single(m_b->sync.get(), &CloudSync::clip_deleted);
        // This spy starts after the favourite update. Zero texts shows that no clip event during
        // deletion was mistaken for a new clip.
        QSignalSpy texts(m_b->sync.get(), &CloudSync::text_received);
        m_a->sync->delete_clip(m_text_id);
        QVERIFY(wait(single));
        QCOMPARE(single.first().at(0).toString(), m_text_id);
        QCOMPARE(texts.count(), 0); // the favourite change was not taken for a new clip
    }

    void devices_are_listed_and_renamed() {
        QSignalSpy devices(m_a->sync.get(), &CloudSync::devices_received);
        m_a->sync->rename_current_device(QStringLiteral("Домашний ПК"));
        // No signal is awaited for the rename, so a fixed pause comes before the list is fetched.
        QTest::qWait(300);
        m_a->sync->fetch_devices();
        QVERIFY(wait(devices));
        const QVariantList list = devices.first().at(0).toList();
        QCOMPARE(list.size(), 2);
        QStringList names;
        for (const QVariant& d : list) {
            const QVariantMap device = d.toMap();
            names << device.value("name").toString();
            // is_current must be true for exactly the entry whose id matches A's own device id.
            QCOMPARE(device.value("is_current").toBool(),
                     device.value("id").toString() == m_a->sync->device_id());
        }
        QVERIFY(names.contains(QStringLiteral("Домашний ПК")));
    }

    void pairing_settings_diagnostics_and_export() {
        QSignalSpy pairing(m_a->sync.get(), &CloudSync::pairing_ready);
        m_a->sync->create_pairing();
        QVERIFY(wait(pairing));
        QVERIFY(!QImage::fromData(pairing.first().at(0).toByteArray()).isNull());
        // The first argument must decode as an image, and the second must equal 300.
        QCOMPARE(pairing.first().at(1).toInt(), 300);

        QSignalSpy limits(m_a->sync.get(), &CloudSync::limits_received);
        m_a->sync->update_setting(QStringLiteral("auto_evict_images"), true);
        // Waits for any limits reply that shows the new setting, not just the first one after the
        // update.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return !limits.isEmpty() &&
                       limits.last().at(0).toMap().value("auto_evict_images").toBool();
            },
            WAIT_MS));

        // No signal is awaited for the error report. The export request follows at once.
        m_a->sync->report_error(QStringLiteral("Не удалось скачать файл"));
        QSignalSpy archive(m_a->sync.get(), &CloudSync::export_ready);
        m_a->sync->download_export();
        QVERIFY(wait(archive));
        QFile zip(archive.first().at(0).toString());
        QVERIFY(zip.open(QIODevice::ReadOnly));
        // A ZIP archive begins with the local file header signature "PK\x03\x04".
        QVERIFY(zip.read(4) == QByteArray("PK\x03\x04"));
    }

    void passwords_change_and_reset() {
        // One spy covers all four password calls. Each step waits for the next running total and
        // checks the latest entry.
        QSignalSpy result(m_a->sync.get(), &CloudSync::password_result);
        m_a->sync->change_password(QStringLiteral("не тот пароль"),
                                   QStringLiteral("второй пароль"));
        QVERIFY(wait(result));
        QCOMPARE(result.last().at(0).toBool(), false);
        // A wrong old password fails, and argument 2 carries a non-empty message.
        QVERIFY(!result.last().at(2).toString().isEmpty());
        m_a->sync->change_password(PASSWORD, QStringLiteral("второй пароль"));
        QVERIFY(wait(result, 2));
        QCOMPARE(result.last().at(0).toBool(), true);

        m_a->sync->request_password_reset(EMAIL);
        QVERIFY(wait(result, 3));
        // Argument 1 names the operation, here "reset_request".
        QCOMPARE(result.last().at(1).toString(), QStringLiteral("reset_request"));
        QCOMPARE(result.last().at(0).toBool(), true);
        m_a->sync->confirm_password_reset(EMAIL, m_server->code(EMAIL, QStringLiteral("reset")),
                                          QStringLiteral("третий пароль"));
        QVERIFY(wait(result, 4));
        QCOMPARE(result.last().at(0).toBool(), true);
        // Updated before signing in again, because sign_in reads m_password.
        m_password = QStringLiteral("третий пароль");
        // A reset signs every device out; both sign in again.
        QVERIFY(sign_in(*m_a));
        QVERIFY(sign_in(*m_b));
    }

    void logging_out_everywhere_disconnects_the_other_device() {
        QSignalSpy status(m_b->sync.get(), &CloudSync::status_changed);
        // Let both sockets connect before the account is signed out.
        QTest::qWait(500);
        // Statuses recorded before this point, such as the earlier connection, are dropped so only
        // those after logout_all count.
        status.clear();
        m_a->sync->logout_all();
        // Signing out everywhere clears A's own stored token.
        QVERIFY(QTest::qWaitFor([&] { return m_a->settings.cloud_token.isEmpty(); }, WAIT_MS));
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const auto& s : status)
                    if (s.at(0).toString().startsWith(QString::fromUtf8("Облако отключено")))
                        return true;
                return false;
            },
            WAIT_MS));
        // B still holds its old token, so a device list request must now fail. B then signs out
        // locally.
        QSignalSpy errors(m_b->sync.get(), &CloudSync::devices_error);
        m_b->sync->fetch_devices();
        QVERIFY(wait(errors));
        m_b->sync->logout();
    }
};

// Runs the slots in declaration order under a QCoreApplication, without a GUI application.
QTEST_GUILESS_MAIN(TestServerCloudSync)
#include "test_server_cloud_sync.moc"
