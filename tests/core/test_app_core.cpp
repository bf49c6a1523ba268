// The program without a window: a copy in another program reaches the store
// and the account's outbox, expiry, the pause, and the combinations, all on
// the null platform with no widget in sight.
#include "clipboard/clipboard_writer.h"
#include "cloud/cloud_socket.h"
#include "cloud/cloud_sync.h"
#include "cloud/outbox.h"
#include "config/constants.h"
#include "config/settings.h"
#include "core/app_core.h"
#include "desktop/global_hotkeys.h"
#include "history/history_expiry.h"
#include "history/history_store.h"
#include "support/fake_cloud.h"
#include "support/test_env.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace quillora;

namespace {

const QString TOKEN = test::make_token("{\"u\":42,\"d\":\"dev-7\"}");

// A core over a fresh data folder; built on first use, so that a test can
// shape the settings and the history first.
struct Fixture {
    Fixture() {
        settings = std::make_unique<Settings>();
        // Nothing listens there: whatever is sent fails and waits in the outbox.
        settings->cloud_url = test::unreachable_url();
        store = std::make_unique<HistoryStore>();
    }
    AppCore& core() {
        if (!m_core) {
            m_core = std::make_unique<AppCore>(*store, *settings);
            // Combinations the system would accept, remembered here.
            m_core->hotkeys().set_system(
                [this](const QString& sequence, int id) {
                    return registered.insert(id, sequence), true;
                },
                [this](int id) { registered.remove(id); });
        }
        return *m_core;
    }
    QStringList texts() const {
        QStringList out;
        for (const ClipItemPtr& item : store->items())
            out << item->content;
        return out;
    }
    static QStringList outbox_texts() {
        QStringList out;
        for (const OutboxEntry& entry : Outbox(OUTBOX_FILE()).read())
            out << entry.text;
        return out;
    }

    test::TestDataDir data;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<HistoryStore> store;
    QMap<int, QString> registered;
    std::unique_ptr<AppCore> m_core;
};

} // namespace

class TestAppCore : public QObject {
    Q_OBJECT
private slots:
    void init() { QGuiApplication::clipboard()->clear(); }

    // What becomes of one clipboard change, by where it came from and what
    // state the core is in.
    void a_clipboard_change_data() {
        QTest::addColumn<bool>("signed_in");
        QTest::addColumn<QString>("source"); // "other", "own", "paused", "ignore next"
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<bool>("queued");
        QTest::newRow("another program, signed in") << true << "other" << true << true;
        QTest::newRow("another program, signed out") << false << "other" << true << false;
        QTest::newRow("the program's own write") << true << "own" << false << false;
        QTest::newRow("while paused") << true << "paused" << false << false;
        QTest::newRow("the copy to be ignored") << true << "ignore next" << false << false;
    }
    void a_clipboard_change() {
        QFETCH(bool, signed_in);
        QFETCH(QString, source);
        QFETCH(bool, recorded);
        QFETCH(bool, queued);
        Fixture f;
        if (signed_in)
            f.settings->cloud_token = TOKEN;
        AppCore& core = f.core();
        core.start();
        QSignalSpy changed(&core, &AppCore::history_changed);
        QSignalSpy captured(&core, &AppCore::copy_captured);
        if (source == "paused")
            core.set_capture_paused(true);
        if (source == "ignore next")
            core.ignore_next_copy();

        const QString text = QStringLiteral("скопировано в другой программе");
        if (source == "own")
            core.clipboard_writer().write_text(text);
        else
            QGuiApplication::clipboard()->setText(text);

        QCOMPARE(f.texts(), recorded ? QStringList{text} : QStringList{});
        QCOMPARE(captured.size(), recorded ? 1 : 0);
        QCOMPARE(changed.size(), recorded ? 1 : 0);
        if (queued)
            QTRY_COMPARE(Fixture::outbox_texts(), QStringList{text});
        // A send that fails queues at once; a few turns of the event loop
        // show that nothing else does.
        QTest::qWait(50);
        QCOMPARE(Fixture::outbox_texts(), queued ? QStringList{text} : QStringList{});
    }

    // The pause is kept in preferences.json: the next start is still paused,
    // and ending it records again.
    void a_pause_outlasts_a_restart() {
        Fixture f;
        {
            AppCore& core = f.core();
            QSignalSpy paused(&core, &AppCore::capture_paused_changed);
            core.set_capture_paused(true);
            QCOMPARE(paused.size(), 1);
            QCOMPARE(paused.first().at(0).toBool(), true);
        }
        f.m_core.reset();
        AppCore& again = f.core();
        again.start();
        QVERIFY(again.capture_paused());
        QGuiApplication::clipboard()->setText("во время паузы");
        QVERIFY(f.texts().isEmpty());
        again.set_capture_paused(false);
        QGuiApplication::clipboard()->setText("после паузы");
        QCOMPARE(f.texts(), QStringList{"после паузы"});
    }

    // Entries past the retention go at start, favourites stay, and the
    // removal is told once something listens.
    void expiry_at_start_and_on_request() {
        Fixture f;
        const double now = QDateTime::currentSecsSinceEpoch();
        f.settings->retention_enabled = true;
        f.settings->retention_hours = 1;
        f.store->add_text("старая", {.created = now - 2 * 3600});
        f.store->add_text("старое избранное", {.favorite = true, .created = now - 3 * 3600});
        f.store->add_text("свежая", {.created = now - 60});
        AppCore& core = f.core();
        // Nothing is removed before the core starts: nobody would hear of it.
        QCOMPARE(f.texts().size(), 3);
        QSignalSpy status(&core, &AppCore::status_message);
        QSignalSpy changed(&core, &AppCore::history_changed);
        core.start();
        QCOMPARE(f.texts(), (QStringList{"свежая", "старое избранное"}));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(status.size(), 1);
        QCOMPARE(status.first().at(0).toString(), HistoryExpiry::status_text(1));
        QVERIFY(core.expiry().timer().isActive());
        QCOMPARE(core.expiry().timer().interval(), HistoryExpiry::INTERVAL_MS);

        // On request (the settings dialog saved): nothing more expired, nothing told.
        QCOMPARE(core.cleanup_expired(), 0);
        QCOMPARE(status.size(), 1);
    }

    // The account's clips are merged without a window: a live text from the
    // socket is in the store with its server id.
    void a_live_text_from_the_account_reaches_the_store() {
        Fixture f;
        f.settings->cloud_token = TOKEN;
        f.store->add_text("своё", {.created = 1});
        AppCore& core = f.core();
        core.start();
        QSignalSpy changed(&core, &AppCore::history_changed);
        const QJsonObject event{
            {"id", 77},
            {"kind", "text"},
            {"text", "с телефона"},
            {"source_device_id", "dev-9"},
            {"source_device_name", "Телефон"},
            {"created_at", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}};
        emit core.cloud().socket().message_received(
            QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact)));
        QTRY_COMPARE(f.texts(), (QStringList{"с телефона", "своё"}));
        QCOMPARE(f.store->items().front()->server_id, QStringLiteral("77"));
    }

    // Copied files go to the account as uploads only while an account is
    // connected: signed in and its status received.
    void an_account_is_connected_data() {
        QTest::addColumn<bool>("signed_in");
        QTest::addColumn<bool>("status");
        QTest::addColumn<bool>("connected");
        QTest::newRow("signed in, status received") << true << true << true;
        QTest::newRow("signed in, no status yet") << true << false << false;
        QTest::newRow("status of an account signed out since") << false << true << false;
    }
    void an_account_is_connected() {
        QFETCH(bool, signed_in);
        QFETCH(bool, status);
        QFETCH(bool, connected);
        Fixture f;
        f.settings->cloud_token = TOKEN;
        AppCore& core = f.core();
        if (status)
            emit core.cloud().limits_received(QVariantMap{{"plan", "free"}});
        if (!signed_in)
            f.settings->cloud_token.clear();
        QCOMPARE(core.cloud_connected(), connected);
    }

    // The window's three combinations leave the core for the window; a
    // favourite's pastes its text here, without recording it again.
    void combinations_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("window_signal"); // 0: none
        QTest::addColumn<QString>("clipboard");
        QTest::newRow("window") << 1 << 1 << QString();
        QTest::newRow("quick-paste menu") << 2 << 2 << QString();
        QTest::newRow("layout") << 3 << 3 << QString();
        QTest::newRow("favourite") << 100 << 0 << QStringLiteral("избранный");
        QTest::newRow("nobody's") << 57 << 0 << QString();
    }
    void combinations() {
        QFETCH(int, id);
        QFETCH(int, window_signal);
        QFETCH(QString, clipboard);
        Fixture f;
        f.settings->hotkey = "Ctrl+Alt+V";
        f.store->add_text("обычный", {.created = 1});
        f.store->add_text("избранный",
                          {.favorite = true, .favorite_hotkey = "Ctrl+Shift+1", .created = 2});
        AppCore& core = f.core();
        core.start();
        QCOMPARE(f.registered.value(1), QStringLiteral("Ctrl+Alt+V"));
        QCOMPARE(f.registered.value(100), QStringLiteral("Ctrl+Shift+1"));
        QSignalSpy window(&core, &AppCore::window_hotkey_pressed);

        core.handle_hotkey(id);
        QCOMPARE(window.size(), window_signal ? 1 : 0);
        if (window_signal)
            QCOMPARE(static_cast<int>(window.first().at(0).value<HotkeyId>()), window_signal);
        QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
        QCOMPARE(f.texts(), (QStringList{"избранный", "обычный"}));

        // Quitting lets every combination go.
        core.shut_down();
        QVERIFY(!f.registered.contains(1));
    }
};

// A QGuiApplication, not a QApplication: the core needs no widgets.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    TestAppCore test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_app_core.moc"
