// Clips of the account in the local history, without a window: pages and
// live events merged into the store, paging bookkeeping, deletions and
// favourites both ways, against a local cloud service.
#include "cloud/cloud_history_merge.h"

#include "cloud/cloud_socket.h"
#include "cloud/cloud_sync.h"
#include "config/settings.h"
#include "history/history_store.h"
#include "history/text_classifier.h"
#include "support/cloud_clips.h"
#include "support/fake_cloud.h"
#include "support/fake_secret_protector.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QtTest>

#include <map>
#include <memory>

using namespace quillora;

namespace {

// Exercises how cloud clips enter and leave the local history, with no window, against a scripted
// local service: history pages and live socket events merged into the store, the paging counts
// that decide when to ask for more, deletions and favourites in both directions, and server ids
// learnt from upload replies. MergeFixture wires the pieces as the program does: the fake peer
// answers the limits and clip-page routes, while the store, the cloud client and the merge are
// built lazily so that each case can script the peer first. Cases that must watch requests go out
// before any reply comes hold the peer's replies and release them later.
constexpr int WAIT_MS = 10000;

using test::json;
using test::png_bytes;
using test::query_int;
using test::query_text;
using test::text_clip;

// A store, a cloud client signed in to an account on a local service whose
// history holds `server_clips` (newest first) per server kind, and the merge
// between them, wired as the program wires it.
struct MergeFixture {
    explicit MergeFixture(bool sockets = false) {
        QVERIFY(peer.started());
        settings = std::make_unique<Settings>();
        settings->cloud_url = peer.url();
        // The token payload names user 42 and device dev-7, which fits the u42 file paths and the
        // dev-7 source id that the cases below treat as this device.
        settings->cloud_token = test::make_token("{\"u\":42,\"d\":\"dev-7\"}");
        store = std::make_unique<HistoryStore>();
        // Any non-empty limits object will do here, because connected() only waits for the merge
        // to report a non-empty status.
        peer.respond_with("GET", "/v1/account/limits", [this](const test::RecordedRequest&) {
            return test::ScriptedResponse{200, json(limits)};
        });
        // Serves a slice of server_clips for the requested kind. With 31 clips, offset 20 and
        // limit 24 give items 20 to 30; with offset past the end the loop never runs and the reply
        // is an empty array.
        peer.respond_with("GET", "/v1/clips", [this](const test::RecordedRequest& request) {
            const QString kind = query_text(request, "kind");
            const int offset = query_int(request, "offset");
            const int limit = query_int(request, "limit");
            // std::map::operator[] inserts an empty list for an unknown kind, so a kind with no
            // scripted clips is answered with an empty page instead of failing.
            const QList<QJsonObject>& clips = server_clips[kind];
            QJsonArray page;
            for (int i = offset; i < std::min<int>(clips.size(), offset + limit); ++i)
                page.append(clips[i]);
            return test::ScriptedResponse{200, json(page)};
        });
        // Only fixtures built with sockets == true accept the client's socket; the other cases
        // drive the merge through its methods directly.
        if (sockets)
            peer.accept_sockets();
    }

    // The client and the merge, made on first use so that a case can set
    // the service up first.
    CloudHistoryMerge& merge() {
        if (!m_merge) {
            // The cloud client must exist before the merge, which takes it by reference together
            // with the store and the settings.
            m_cloud = std::make_unique<CloudSync>(*settings);
            m_merge = std::make_unique<CloudHistoryMerge>(*store, *settings, *m_cloud);
            // The signal hookup happens after both objects exist, so that replies from the client
            // reach the merge, e.g. upload replies that carry server ids.
            m_merge->connect_cloud_signals();
        }
        return *m_merge;
    }
    CloudSync* cloud() {
        merge();
        return m_cloud.get();
    }

    // The account status has come: the account counts as connected.
    bool connected() {
        // Asks for the limits explicitly instead of depending on whatever the client requests at
        // sign-in.
        cloud()->fetch_limits();
        return QTest::qWaitFor([&] { return !merge().cloud_limits().isEmpty(); }, WAIT_MS);
    }

    // The further page requests have been answered.
    bool paging_idle() {
        // The short wait gives the merge time to send its follow-up page requests, so that an
        // empty in-flight set is not read before any request has started.
        QTest::qWait(50);
        return QTest::qWaitFor([&] { return merge().page_requests_in_flight().isEmpty(); },
                               WAIT_MS);
    }

    // Linear search by server id; it returns nullptr when no entry carries that id, which the
    // cases use to check that a clip is absent.
    ClipItemPtr entry(const QString& server_id) const {
        for (const ClipItemPtr& item : store->items())
            if (item->server_id == server_id)
                return item;
        return nullptr;
    }

    // Waits until the client's socket is connected. The service's side may
    // hold its handshake reply back until it writes: an empty message, which
    // the program ignores, pushes it out.
    bool socket_open() {
        merge();
        // Exactly one socket is expected, because only this fixture's client connects to the peer.
        if (!QTest::qWaitFor([&] { return peer.open_sockets() == 1; }, WAIT_MS))
            return false;
        CloudSocket& socket = m_cloud->socket();
        peer.send_to_sockets(QStringLiteral("{}"));
        return QTest::qWaitFor([&] { return socket.is_connected(); }, WAIT_MS);
    }

    // Sends the message, then a marker text; when the marker is stored the
    // message has been handled.
    bool deliver(const QJsonObject& message) {
        // The counter is static and starts far above the small clip ids used in the cases, so a
        // marker never collides with a scripted clip and never repeats within a run.
        static int marker = 900000;
        const QString text = QStringLiteral("marker %1").arg(++marker);
        peer.send_to_sockets(QString::fromUtf8(json(message)));
        // The check relies on socket messages being handled in order: once the marker clip is in
        // the store, the message sent before it has been handled too.
        peer.send_to_sockets(QString::fromUtf8(json(text_clip(marker, text))));
        return QTest::qWaitFor([&] { return entry(QString::number(marker)) != nullptr; }, WAIT_MS);
    }

    // The data dir, the protector and the peer are declared first, so they are constructed before
    // the body runs and destroyed after everything built in it.
    test::TestDataDir data;
    test::FakeSecretProtector protector;
    test::FakeCloud peer;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<HistoryStore> store;
    // Sent as the body of the limits reply.
    QJsonObject limits{{"image_quota_bytes", 104857600}, {"image_used_bytes", 1572864}};
    // Keyed by the server's kind name as it appears in the kind query parameter, each list newest
    // first.
    std::map<QString, QList<QJsonObject>> server_clips;

private:
    // Members are destroyed in reverse order of declaration, so the merge goes before the client,
    // the store and the settings it refers to.
    std::unique_ptr<CloudSync> m_cloud;
    std::unique_ptr<CloudHistoryMerge> m_merge;
};

} // namespace

// Each private slot is a test case, and each *_data slot supplies the rows for the slot of the
// same name without the suffix.
class TestCloudHistoryMerge : public QObject {
    Q_OBJECT
private slots:
    // A text of the account gets its category as a text copied here does,
    // whatever category the clip carries, on a page and live.
    void a_cloud_text_is_classified_as_a_copied_one_data() {
        // Each row gives the clip text, the category the server attaches (empty means none is
        // attached) and whether the clip arrives live instead of on a page.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("carried");
        QTest::addColumn<bool>("live");
        const QString mail = QStringLiteral("пишите на ivan.petrov@example.com");
        const QString code = QStringLiteral("def main():\n    return 0\n");
        const QString plain = QStringLiteral("купить хлеба");
        QTest::newRow("e-mail on a page, carried as other") << mail << "other" << false;
        QTest::newRow("e-mail live, carried as other") << mail << "other" << true;
        QTest::newRow("code on a page, carried as phone") << code << "phone" << false;
        QTest::newRow("plain text live, carried as code") << plain << "code" << true;
        QTest::newRow("plain text on a page, no category") << plain << "" << false;
    }
    // The expected category is always whatever classify_text returns for the text, so the server's
    // own category never decides the result.
    void a_cloud_text_is_classified_as_a_copied_one() {
        QFETCH(QString, text);
        QFETCH(QString, carried);
        QFETCH(bool, live);
        MergeFixture f;
        CloudHistoryMerge& merge = f.merge();
        QSignalSpy shown(&merge, &CloudHistoryMerge::live_text_added);
        QJsonObject clip = text_clip(40, text);
        if (!carried.isEmpty())
            clip.insert("category", carried);
        if (live)
            merge.receive_shared_text(text, "Ноутбук", clip.toVariantMap());
        else
            merge.merge_cloud_history({clip.toVariantMap()});
        QVERIFY(f.entry("40"));
        QCOMPARE(f.entry("40")->category, classify_text(text));
        QCOMPARE(shown.size(), live ? 1 : 0);
        if (live)
            QCOMPARE(shown.first().at(2).toBool(), classify_text(text) == "code");
    }

    // Every state of the account goes to the status line; only the local
    // mode drops the account status, with the paging of that account.
    void the_account_state_reaches_the_status_line_data() {
        // The status text is passed through unchanged; only the local-mode row expects the account
        // state to be dropped.
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("local");
        QTest::newRow("connected") << "Облако подключено" << false;
        QTest::newRow("reconnecting") << "Облако отключено, переподключение…" << false;
        QTest::newRow("local mode") << "Локальный режим" << true;
    }
    void the_account_state_reaches_the_status_line() {
        QFETCH(QString, status);
        QFETCH(bool, local);
        MergeFixture f;
        CloudHistoryMerge& merge = f.merge();
        QVERIFY(f.connected());
        QSignalSpy said(&merge, &CloudHistoryMerge::status_message);
        QSignalSpy gone(&merge, &CloudHistoryMerge::local_mode_entered);
        merge.update_cloud_status(status);
        QCOMPARE(said.size(), 1);
        QCOMPARE(said.first().at(0).toString(), status);
        // The second argument of the status signal is expected to be 0 in every row.
        QCOMPARE(said.first().at(1).toInt(), 0);
        QCOMPARE(gone.size(), local ? 1 : 0);
        // The limits are fetched first in this case, so an empty value can only mean the local
        // mode cleared them.
        QCOMPARE(merge.cloud_limits().isEmpty(), local);
    }

    // Further pages follow the position the user is at, not the arrival of
    // other pages; a search or a category filter asks for none.
    void a_further_page_follows_the_position_data() {
        // Each row gives the search text, the category filter, the number of local entries, the
        // page the user is on and the offsets of further text pages expected to be requested.
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("category");
        QTest::addColumn<int>("local");
        QTest::addColumn<int>("page");
        QTest::addColumn<QList<int>>("offsets");
        // With 30 local entries the user on page 0 is close enough to the end for offset 20 to be
        // asked for; with 73 entries, as the row name says, the end is two pages ahead and nothing
        // is asked for.
        QTest::newRow("near the end") << ""
                                      << "" << 30 << 0 << QList<int>{20};
        QTest::newRow("two pages ahead") << ""
                                         << "" << 73 << 0 << QList<int>{};
        QTest::newRow("searching") << "запись"
                                   << "" << 30 << 0 << QList<int>{};
        QTest::newRow("category") << ""
                                  << "email" << 30 << 0 << QList<int>{};
    }
    void a_further_page_follows_the_position() {
        QFETCH(QString, search);
        QFETCH(QString, category);
        QFETCH(int, local);
        QFETCH(int, page);
        QFETCH(QList<int>, offsets);
        MergeFixture f;
        // Replies are held so that requests stay recorded and in flight, and no page arriving can
        // move the counts during the case.
        f.peer.hold_replies(true);
        for (int i = 0; i < local; ++i)
            QVERIFY(f.store->add_text(QStringLiteral("запись %1").arg(i)));
        CloudHistoryMerge& merge = f.merge();
        // Marks a full first page of 20 text clips, so that the next text offset is 20.
        merge.on_history_page_finished("text", 0, 20, 20);
        CloudViewPosition at;
        at.filter.kind = ViewKind::Text;
        at.filter.search = search;
        at.filter.category = category;
        at.page = page;
        merge.prefetch_nearby_cloud_page(at);
        // The same position again asks for nothing more.
        merge.on_history_page_finished("text", 20, 24, 24);
        merge.prefetch_nearby_cloud_page(at);
        // Only text requests past offset 0 count, so the first page and other kinds do not affect
        // the comparison.
        const auto asked = [&f] {
            QList<int> further;
            for (const test::RecordedRequest& request : f.peer.requests_to("GET", "/v1/clips"))
                if (query_text(request, "kind") == "text" && query_int(request, "offset") > 0)
                    further << query_int(request, "offset");
            return further;
        };
        QTRY_COMPARE_WITH_TIMEOUT(asked(), offsets, WAIT_MS);
        // After the expected offsets appear, the extra wait and second comparison make sure no
        // late request follows.
        QTest::qWait(200);
        QCOMPARE(asked(), offsets);
    }

    // --- History pages.

    void a_page_is_merged_in_order_and_skips_what_it_cannot_use() {
        MergeFixture f;
        f.merge();
        // A page is newest first. The expected result keeps clips 3 and 1 in that order and drops
        // the encrypted clip that cannot be read, the clip without an id, the file without a file
        // name and the unhandled "link" kind.
        f.merge().merge_cloud_history({
            text_clip(3, "третий").toVariantMap(),
            text_clip(2, "", {{"encrypted_payload", "x"}}).toVariantMap(), // undecryptable
            text_clip(1, "первый", {{"source_device_name", ""}}).toVariantMap(),
            QJsonObject{{"kind", "text"}, {"text", "без номера"}}.toVariantMap(),
            QJsonObject{{"id", 4}, {"kind", "file"}}.toVariantMap(), // no file name
            QJsonObject{{"id", 5}, {"kind", "link"}, {"text", "другое"}}.toVariantMap(),
        });
        QCOMPARE(f.store->items().size(), size_t(2));
        QCOMPARE(f.store->items()[0]->content, QStringLiteral("третий"));
        QCOMPARE(f.store->items()[0]->server_id, QStringLiteral("3"));
        QCOMPARE(f.store->items()[0]->source_device, QStringLiteral("Ноутбук"));
        // An empty source device name becomes the placeholder name.
        QCOMPARE(f.store->items()[1]->source_device, QStringLiteral("Неизвестное устройство"));
        // The creation time comes from the clip's server timestamp through
        // server_created_timestamp, not from the time of the merge.
        QCOMPARE(f.store->items()[1]->created,
                 server_created_timestamp(QJsonValue("2026-03-01T10:00:00Z")));
    }

    void a_page_of_known_clips_adds_nothing_but_refreshes() {
        MergeFixture f;
        CloudHistoryMerge& w = f.merge();
        f.merge().merge_cloud_history({text_clip(1, "один").toVariantMap()});
        // The pointer is kept so that the second merge can be shown to update the same entry
        // instead of replacing it.
        const ClipItemPtr before = f.store->items().front();
        QSignalSpy refreshed(&w, &CloudHistoryMerge::refresh_requested);
        f.merge().merge_cloud_history({text_clip(1, "один, изменённый").toVariantMap()});
        QCOMPARE(f.store->items().size(), size_t(1));
        QCOMPARE(f.store->items().front(), before);
        // Exactly one refresh is requested, even though nothing new was added.
        QCOMPARE(refreshed.count(), 1);
    }

    // A text this device sent comes back with its id and joins its entry.
    void an_own_text_learns_its_server_id() {
        MergeFixture f;
        f.merge();
        // The local entry has no server id yet; the merge is expected to match the page clip to it
        // by its text.
        QVERIFY(f.store->add_text("моя заметка", {.created = 100}));
        f.merge().merge_cloud_history({text_clip(8, "моя заметка").toVariantMap()});
        QCOMPARE(f.store->items().size(), size_t(1));
        QCOMPARE(f.store->items().front()->server_id, QStringLiteral("8"));
        // The entry keeps its local creation time rather than the server's.
        QCOMPARE(f.store->items().front()->created, 100.0);
    }

    // Known by its id as soon as the server took it: deleting it at once
    // also deletes it there, instead of it coming back with the next page.
    void an_own_text_learns_its_id_from_the_upload_reply() {
        MergeFixture f;
        // The reply's category "other" differs on purpose: the entry is expected to keep its own
        // category "code".
        f.peer.respond("POST", "/v1/clips/text", 200,
                       json(QJsonObject{{"id", 77}, {"kind", "text"}, {"category", "other"}}));
        f.merge();
        QVERIFY(
            f.store->add_text("int main() { return 0; }", {.category = "code", .created = 100}));
        f.cloud()->send_text("int main() { return 0; }");
        // The id arrives only through the upload reply, since no page is merged in this case.
        QTRY_VERIFY_WITH_TIMEOUT(f.entry("77"), WAIT_MS);
        QCOMPARE(f.store->items().size(), size_t(1));
        QCOMPARE(f.entry("77")->category, QStringLiteral("code"));
        QCOMPARE(f.entry("77")->created, 100.0);
        f.merge().delete_item(f.entry("77"));
        // A DELETE reaches the server only because the entry now carries id 78; an entry without a
        // server id would be removed here alone.
        QTRY_COMPARE_WITH_TIMEOUT(f.peer.count("DELETE", "/v1/clips/77"), 1, WAIT_MS);
    }

    // Deleted before the server's reply gave it an id, a text is deleted
    // there once the reply comes, and later pages do not bring it back;
    // copied again meanwhile, it lives on in the new entry.
    void a_text_deleted_before_its_reply_is_deleted_on_the_server_data() {
        QTest::addColumn<bool>("copied_again");
        QTest::newRow("deleted") << false;
        QTest::newRow("copied again before the reply") << true;
    }
    void a_text_deleted_before_its_reply_is_deleted_on_the_server() {
        QFETCH(bool, copied_again);
        MergeFixture f;
        f.peer.respond("POST", "/v1/clips/text", 200,
                       json(QJsonObject{{"id", 78}, {"kind", "text"}, {"category", "other"}}));
        f.peer.respond("DELETE", "/v1/clips/78", 200, "{}");
        f.merge();
        QVERIFY(f.store->add_text("черновик", {.created = 100}));
        // Holding replies from now on keeps the upload reply back, so the deletion below happens
        // while the entry still has no id.
        f.peer.hold_replies(true);
        f.cloud()->send_text("черновик");
        // Other requests of the sign-in may be held as well: wait for the text's own.
        QTRY_COMPARE_WITH_TIMEOUT(f.peer.count("POST", "/v1/clips/text"), 1, WAIT_MS);
        // At least one reply is held: sign-in requests may be held as well, so the exact count is
        // not fixed.
        QVERIFY(f.peer.held_replies() >= 1);
        f.merge().delete_item(f.store->items().front());
        // The deletion removes the entry locally at once, without waiting for the server.
        QVERIFY(f.store->items().empty());
        if (copied_again)
            QVERIFY(f.store->add_text("черновик", {.created = 200}));
        f.peer.hold_replies(false);
        if (copied_again) {
            QTRY_VERIFY_WITH_TIMEOUT(f.entry("78"), WAIT_MS);
            QTest::qWait(300); // a deletion would have reached the peer by now
            // When the same text was copied again, the reply gives id 78 to the new entry and no
            // DELETE is sent for it.
            QCOMPARE(f.peer.count("DELETE", "/v1/clips/78"), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(f.peer.count("DELETE", "/v1/clips/78"), 1, WAIT_MS);
        // A later page carrying the deleted clip must not recreate it.
        f.merge().merge_cloud_history({text_clip(78, "черновик").toVariantMap()});
        QVERIFY(f.store->items().empty());
    }

    void pictures_of_a_page_arrive_as_previews() {
        MergeFixture f;
        // The preview comes from the thumbnail route of the clip's file name, so the entry appears
        // only after that download, which is why the check below waits.
        f.peer.respond("GET", "/v1/files/u42/p.png/thumbnail", 200, png_bytes(Qt::red),
                       "image/png");
        f.merge();
        f.merge().merge_cloud_history({QJsonObject{
            {"id", 12},
            {"kind", "file"},
            {"file_name", "u42/p.png"},
            {"original_name", "снимок.png"},
            {"category", "screenshot"},
            {"is_favorite", true}}.toVariantMap()});
        QTRY_VERIFY_WITH_TIMEOUT(f.entry("12"), WAIT_MS);
        const ClipItemPtr image = f.entry("12");
        // A page picture is stored as a thumbnail preview with the server's file name kept, not as
        // the full file.
        QVERIFY(image->is_thumbnail);
        QVERIFY(image->is_favorite);
        QCOMPARE(image->remote_file_name, QStringLiteral("u42/p.png"));
        QCOMPARE(image->original_name, QStringLiteral("снимок.png"));
        QCOMPARE(image->category, QStringLiteral("screenshot"));
    }

    // A favourite here that the server lost is sent again, once.
    void an_attachment_favourite_here_is_restored_on_the_server_data() {
        QTest::addColumn<bool>("live");
        QTest::newRow("history page") << false;
        QTest::newRow("socket event") << true;
    }
    void an_attachment_favourite_here_is_restored_on_the_server() {
        QFETCH(bool, live);
        MergeFixture f;
        f.peer.respond("PATCH", "/v1/clips/30/favorite", 200, "{}");
        f.merge();
        // The same file, not linked to its cloud clip yet.
        QVERIFY(f.store->add_attachment("план.pdf", {.size_bytes = 5}));
        QVERIFY(f.store->set_favorite(f.store->items().front(), true, 1));
        const QVariantMap event = QJsonObject{
            {"id", 30},
            {"kind", "attachment"},
            {"file_name", "u42/plan.pdf"},
            {"original_name", "план.pdf"},
            {"size_bytes", 5},
            {"is_favorite", false}}.toVariantMap();
        if (live)
            f.merge().receive_attachment_event(event);
        else
            f.merge().merge_cloud_history({event});
        QTRY_COMPARE_WITH_TIMEOUT(f.peer.count("PATCH", "/v1/clips/30/favorite"), 1, WAIT_MS);
        QCOMPARE(f.peer.requests_to("PATCH", "/v1/clips/30/favorite").first().json(),
                 QJsonObject({{"favorite", true}, {"hotkey", QJsonValue()}}));
        QVERIFY(f.entry("30")->is_favorite);
        // The wait and recount check that the PATCH is sent only once, not again for the same
        // disagreement.
        QTest::qWait(200);
        QCOMPARE(f.peer.count("PATCH", "/v1/clips/30/favorite"), 1);
    }

    void page_bookkeeping_data() {
        // Each row gives the offset of a finished text page, the number of clips it brought (-1
        // for a failed request), and the expected requested count and more-available flag
        // afterwards.
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("received");
        QTest::addColumn<int>("count_after");
        QTest::addColumn<bool>("more_after");
        // The prefetch of offset 20 has moved the count to 44 already.
        QTest::newRow("full page") << 20 << 24 << 44 << true;
        QTest::newRow("short page") << 20 << 10 << 44 << false;
        // A failed page drops the count back to its offset, 20, and keeps paging possible.
        QTest::newRow("failed page") << 20 << -1 << 20 << true;
    }
    void page_bookkeeping() {
        QFETCH(int, offset);
        QFETCH(int, received);
        QFETCH(int, count_after);
        QFETCH(bool, more_after);
        MergeFixture f;
        f.peer.hold_replies(true);
        f.merge();
        CloudHistoryMerge& h = f.merge();
        // The first page was full: the next one is asked for at 20.
        h.on_history_page_finished("text", 0, 20, 20);
        // A default position is enough here to make the merge ask for the text page at offset 20.
        h.prefetch_nearby_cloud_page({});
        QVERIFY(h.page_requests_in_flight().contains("text"));
        // 20 clips already known plus a page of 24 asked for gives 44.
        QCOMPARE(h.requested_counts().value("text"), 44);
        h.on_history_page_finished("text", offset, 24, received);
        // Every row clears the in-flight mark, whether the page came back full, short or failed.
        QVERIFY(!h.page_requests_in_flight().contains("text"));
        QCOMPARE(h.requested_counts().value("text"), count_after);
        QCOMPARE(h.cloud_has_more("text"), more_after);
    }

    void pages_of_24_then_10_stop_paging_that_kind() {
        MergeFixture f;
        f.peer.hold_replies(true);
        f.merge();
        CloudHistoryMerge& h = f.merge();
        // Full first pages: text is asked for at 20 and pictures at 6.
        h.on_history_page_finished("text", 0, 20, 20);
        // The finished pages are reported under the server kind "file", while the counts and flags
        // below are read under "image".
        h.on_history_page_finished("file", 0, 6, 6);
        h.prefetch_nearby_cloud_page({});
        QVERIFY(h.page_requests_in_flight().contains("image"));
        // Traced: the full page at 44 brings the count to 68, and the short page of 10 at 68 gives
        // 68 + 10 = 78, with no more text to page.
        h.on_history_page_finished("text", 44, 24, 24);
        h.on_history_page_finished("text", 68, 24, 10);
        QCOMPARE(h.requested_counts().value("text"), 78);
        QVERIFY(!h.cloud_has_more("text"));
        // Pictures were asked for at 6 with a page of 24: 6 + 24 = 30.
        QCOMPARE(h.requested_counts().value("image"), 30);
        h.on_history_page_finished("file", 44, 24, -1);
        QCOMPARE(h.requested_counts().value("image"), 30); // below the failed offset already
        h.on_history_page_finished("file", 6, 24, -1);
        // A failed page at offset 6 lowers the count to 6, and paging of pictures stays possible.
        QCOMPARE(h.requested_counts().value("image"), 6);
        QVERIFY(h.cloud_has_more("image"));
    }

    void cloud_kinds_of_views_data() {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QStringList>("kinds");
        // Views of everything or of all favourites page every kind; other views map to one kind
        // or, like "screenshot", to none.
        const QStringList all{"text", "image", "attachment"};
        QTest::newRow("all") << "all" << all;
        QTest::newRow("favorite") << "favorite" << all;
        QTest::newRow("code") << "code" << QStringList{"text"};
        QTest::newRow("text") << "text" << QStringList{"text"};
        QTest::newRow("favorite_text") << "favorite_text" << QStringList{"text"};
        QTest::newRow("favorite_image") << "favorite_image" << QStringList{"image"};
        QTest::newRow("image") << "image" << QStringList{"image"};
        QTest::newRow("attachment") << "attachment" << QStringList{"attachment"};
        QTest::newRow("other") << "screenshot" << QStringList{};
    }
    void cloud_kinds_of_views() {
        QFETCH(QString, view);
        QFETCH(QStringList, kinds);
        QCOMPARE(CloudHistoryMerge::cloud_kinds_for_view(view), kinds);
    }

    // A clip deleted here stays deleted when something that left the server
    // before the deletion still carries it.
    void a_deleted_clip_does_not_come_back_data() {
        QTest::addColumn<QString>("carrier");
        QTest::newRow("page in flight") << "page";
        QTest::newRow("late preview") << "preview";
        QTest::newRow("socket event") << "event";
    }
    void a_deleted_clip_does_not_come_back() {
        QFETCH(QString, carrier);
        // This case needs the socket for the event row; the other rows use the same setup.
        MergeFixture f(true);
        f.peer.respond("DELETE", "/v1/clips/31", 200, "{}");
        f.server_clips["text"] << text_clip(31, "удалённый");
        CloudHistoryMerge& w = f.merge();
        QVERIFY(f.socket_open());
        // Clip 31 first arrives through the paging that follows sign-in.
        QTRY_VERIFY_WITH_TIMEOUT(f.entry("31"), WAIT_MS);
        QVERIFY(f.paging_idle());
        if (carrier == "page") {
            QSignalSpy finished(f.cloud(), &CloudSync::history_page_finished);
            f.peer.hold_replies(true);
            f.merge().refresh_from_cloud();
            // Four replies are held: the pages of the three kinds and the status, so the pages are
            // already on their way when the deletion happens.
            QTRY_COMPARE_WITH_TIMEOUT(f.peer.held_replies(), 4, WAIT_MS); // pages and status
            w.delete_item(f.entry("31"));
            f.peer.hold_replies(false);
            // Waits for the three held pages to be handled, so the check below runs after a page
            // that still carries clip 31.
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, WAIT_MS);
        } else if (carrier == "preview") {
            w.delete_item(f.entry("31"));
            // A preview whose download finishes after the deletion, for the same clip id.
            f.merge().receive_thumbnail(
                png_bytes(Qt::red), "u42/p.png", "Ноутбук",
                text_clip(31, "удалённый", {{"kind", "file"}}).toVariantMap());
        } else {
            w.delete_item(f.entry("31"));
            QVERIFY(f.deliver(text_clip(31, "удалённый")));
        }
        QVERIFY(!f.entry("31"));
        // In every row the server receives exactly one DELETE.
        QTRY_COMPARE_WITH_TIMEOUT(f.peer.count("DELETE", "/v1/clips/31"), 1, WAIT_MS);
    }

    // The reply to this device's own picture gives its entry the server id:
    // the account's pages then bring it back neither as a preview nor twice.
    void an_uploaded_picture_learns_its_server_id() {
        MergeFixture f;
        f.peer.respond("POST", "/v1/clips/file", 200,
                       json(QJsonObject{{"id", 81},
                                        {"kind", "file"},
                                        {"file_name", "u42/mine.png"},
                                        {"source_device_id", "dev-7"}}));
        f.peer.respond("GET", "/v1/files/u42/mine.png/thumbnail", 200, png_bytes(Qt::blue, 8),
                       "image/png");
        f.merge();
        QVERIFY(f.store->add_image_bytes(png_bytes(Qt::red, 40)));
        const ClipItemPtr own = f.store->items().front();
        // Sends the local file path of the image entry.
        f.cloud()->send_file(own->content);
        QTRY_VERIFY_WITH_TIMEOUT(f.entry("81"), WAIT_MS);
        // The upload reply attaches id 81 to the existing entry rather than creating a new one.
        QCOMPARE(f.entry("81"), own);
        QCOMPARE(own->remote_file_name, QStringLiteral("u42/mine.png"));
        f.merge().merge_cloud_history({QJsonObject{
            {"id", 81},
            {"kind", "file"},
            {"file_name", "u42/mine.png"}}.toVariantMap()});
        QTest::qWait(300);
        // No thumbnail download: the page clip is matched to the entry by its id, so it is neither
        // fetched as a preview nor stored twice.
        QCOMPARE(f.peer.count("GET", "/v1/files/u42/mine.png/thumbnail"), 0);
        QCOMPARE(f.store->items().size(), size_t(1));
    }

    void deletions_from_other_devices() {
        MergeFixture f(true);
        // Entries 1 to 5 cover text, pictures, an attachment and favourites; one picture has no
        // server id.
        QVERIFY(f.store->add_text("синхр. текст", {.server_id = "1"}));
        QVERIFY(f.store->add_image_bytes(png_bytes(Qt::red), {.server_id = "2"}));
        QVERIFY(f.store->add_image_bytes(png_bytes(Qt::green, 30),
                                         {.server_id = "3", .favorite = true}));
        QVERIFY(f.store->add_image_bytes(png_bytes(Qt::yellow, 40))); // never synced
        QVERIFY(f.store->add_attachment("a.bin", {.size_bytes = 1, .server_id = "4"}));
        QVERIFY(f.store->add_text("избранный", {.server_id = "5", .favorite = true}));
        f.merge();
        QVERIFY(f.socket_open());
        // A deletion of a whole kind from another device, given without ids.
        QVERIFY(f.deliver(
            {{"type", "clips_deleted"}, {"kind", "file"}, {"source_device_id", "dev-9"}}));
        // Only the non-favourite synced picture goes; the favourite picture, the text and the
        // attachment stay.
        QVERIFY(f.entry("1") && !f.entry("2") && f.entry("3") && f.entry("4"));
        // Two pictures remain: the favourite one and the one never synced.
        QCOMPARE(std::count_if(f.store->items().begin(), f.store->items().end(),
                               [](const ClipItemPtr& e) { return e->is_image(); }),
                 2);
        // A bulk deletion of every kind keeps the favourites.
        QVERIFY(f.deliver({{"type", "clips_deleted"},
                           {"ids", QJsonArray{1, "4", "5", ""}},
                           {"source_device_id", "dev-9"}}));
        QVERIFY(!f.entry("1") && !f.entry("4") && f.entry("5") && f.entry("3"));
        // A single deletion takes even a favourite.
        QVERIFY(f.deliver({{"type", "clip_deleted"}, {"id", 5}, {"source_device_id", "dev-9"}}));
        QVERIFY(!f.entry("5"));
    }

    // One favourite request per clip at a time, in the user's order: a quick
    // on and off ends as off on both sides, and a deletion waits for the
    // change on its way instead of racing it.
    void favourite_changes_of_a_clip_go_one_at_a_time_data() {
        QTest::addColumn<bool>("then_delete");
        QTest::newRow("on, then off") << false;
        QTest::newRow("off, then deleted") << true;
    }
    void favourite_changes_of_a_clip_go_one_at_a_time() {
        QFETCH(bool, then_delete);
        MergeFixture f;
        f.peer.respond("PATCH", "/v1/clips/65/favorite", 200, "{}");
        f.peer.respond("DELETE", "/v1/clips/65", 200, "{}");
        // In the delete row the entry starts as favourite, so switching it off is a real change.
        QVERIFY(f.store->add_text("переключаемое", {.server_id = "65", .favorite = then_delete}));
        CloudHistoryMerge& w = f.merge();
        QVERIFY(f.connected());
        // Watches for operation errors, which the case expects none of.
        QSignalSpy errors(f.cloud(), &CloudSync::operation_error);
        f.peer.hold_replies(true);
        if (then_delete) {
            w.set_favorite(f.entry("65"), false);
            w.delete_item(f.entry("65"));
        } else {
            w.set_favorite(f.entry("65"), true);
            w.set_favorite(f.entry("65"), false);
        }
        // Pages of the sign-in may be held too: count the clip's own requests.
        QTRY_COMPARE_WITH_TIMEOUT(f.peer.count("PATCH", "/v1/clips/65/favorite"), 1, WAIT_MS);
        QTest::qWait(200);
        // While the first PATCH is held, neither the second favourite change nor the deletion goes
        // out.
        QCOMPARE(f.peer.count("PATCH", "/v1/clips/65/favorite"), 1);
        QCOMPARE(f.peer.count("DELETE", "/v1/clips/65"), 0);
        f.peer.hold_replies(false);
        if (then_delete) {
            QTRY_COMPARE_WITH_TIMEOUT(f.peer.count("DELETE", "/v1/clips/65"), 1, WAIT_MS);
            QVERIFY(!f.entry("65"));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(f.peer.count("PATCH", "/v1/clips/65/favorite"), 2, WAIT_MS);
            const auto patches = f.peer.requests_to("PATCH", "/v1/clips/65/favorite");
            // The requests reach the server in the user's order: on, then off.
            QCOMPARE(patches[0].json().value("favorite"), QJsonValue(true));
            QCOMPARE(patches[1].json().value("favorite"), QJsonValue(false));
            QTest::qWait(200);
            // After both replies the entry ends as not favourite.
            QVERIFY(!f.entry("65")->is_favorite);
        }
        QCOMPARE(errors.size(), 0);
    }

    void a_confirmed_unfavourite_clears_the_hotkey() {
        MergeFixture f;
        QVERIFY(f.store->add_text(
            "любимое", {.server_id = "62", .favorite = true, .favorite_hotkey = "Ctrl+Alt+2"}));
        f.merge();
        // A confirmed change to not-favourite for clip 62, applied to the local entry.
        f.merge().on_favorite_result("62", false, true, {});
        QVERIFY(!f.entry("62")->is_favorite);
        QVERIFY(f.entry("62")->favorite_hotkey.isEmpty());
        // The favourite's creation time is reset to 0 along with the flag and the hotkey.
        QCOMPARE(f.entry("62")->favorite_created, 0.0);
    }

    void a_favourite_from_another_device_is_applied_data() {
        QTest::addColumn<bool>("favorite");
        QTest::addColumn<QString>("hotkey");
        QTest::newRow("set with a combination") << true << "Ctrl+Alt+3";
        QTest::newRow("cleared") << false << "";
    }
    void a_favourite_from_another_device_is_applied() {
        QFETCH(bool, favorite);
        QFETCH(QString, hotkey);
        MergeFixture f(true);
        // The entry starts in the opposite state and, when the change sets a favourite, without a
        // hotkey, so every field checked below has to change.
        QVERIFY(f.store->add_text("общее", {.server_id = "63",
                                            .favorite = !favorite,
                                            .favorite_hotkey = favorite ? "" : "Ctrl+Alt+9"}));
        f.merge();
        QVERIFY(f.socket_open());
        QJsonObject message{{"type", "favorite_updated"},
                            {"id", 63},
                            {"is_favorite", favorite},
                            {"source_device_id", "dev-9"}};
        // The hotkey field is sent only when the row has one.
        if (!hotkey.isEmpty())
            message.insert("favorite_hotkey", hotkey);
        QVERIFY(f.deliver(message));
        QCOMPARE(f.entry("63")->is_favorite, favorite);
        QCOMPARE(f.entry("63")->favorite_hotkey, hotkey);
        // Saved: a fresh store reads the same.
        HistoryStore reloaded;
        const auto it = std::find_if(reloaded.items().begin(), reloaded.items().end(),
                                     [](const ClipItemPtr& e) { return e->server_id == "63"; });
        QVERIFY(it != reloaded.items().end());
        QCOMPARE((*it)->is_favorite, favorite);
        QCOMPARE((*it)->favorite_hotkey, hotkey);
    }
};

// Creates the Qt test application and runs each slot of the class; the moc include supplies the Qt
// object code that the slots need.
QTEST_MAIN(TestCloudHistoryMerge)
#include "test_cloud_history_merge.moc"
