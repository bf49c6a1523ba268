// The window and an account: what the window shows of the cloud merge (live
// clips on the clipboard and in their tab, paging as the user pages, the
// account's storage in the footer) and deleting, clearing and favouriting
// from the window, against a local cloud service.
#include "cloud/cloud_socket.h"
#include "history/history_store.h"
#include "support/cloud_clips.h"
#include "support/cloud_test_access.h"
#include "support/fake_cloud.h"
#include "support/fake_secret_protector.h"
#include "support/window_access.h"
#include "support/window_fixture.h"
#include "ui/cloud_history.h"
#include "ui/footer.h"
#include "ui/main_window.h"
#include "ui/view_state.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <map>

using namespace quillora;

namespace {

// Upper bound in milliseconds for every QTRY_* macro and qWaitFor in this suite. Ten seconds
// leaves room for the socket handshake and several page round trips against the local service.
constexpr int WAIT_MS = 10000;

using test::json;
using test::png_bytes;
using test::query_int;
using test::query_text;
using test::text_clip;

// The n-th clip of an account, newest first: one minute apart.
QString minutes_before(int n) {
    // Anchors every created_at at one fixed UTC instant, so the server's order never depends on
    // when the test runs. For example, n = 0 gives the anchor itself and n = 2 gives the anchor
    // minus 120 seconds, both as ISO text like the server's own field.
    return QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC)
        .addSecs(-60 * n)
        .toString(Qt::ISODate);
}

// The window signed in to an account on a local service whose history holds
// `server_clips` (newest first) per server kind.
struct CloudWindow : test::WindowFixture {
    // Registers the routes before anything calls window(), so the window's first requests already
    // find their handlers. `sockets` only decides whether the service accepts socket connections.
    // Tests that check plain HTTP behaviour leave it false.
    explicit CloudWindow(bool sockets = false) {
        // QVERIFY records a failure and returns from the constructor early, so the routes below
        // are never set up if the service did not start.
        QVERIFY(peer.started());
        settings->cloud_url = peer.url();
        // The account id 42 here matches the "u42/" prefix of the file names the picture and
        // upload tests serve. "dev-7" matches the source_device_id in the upload reply.
        settings->cloud_token = test::make_token("{\"u\":42,\"d\":\"dev-7\"}");
        // The handler reads `limits` when the request arrives, not when it is registered. A test
        // may therefore change `limits` after constructing the fixture and before the window asks,
        // as the footer test does.
        peer.respond_with("GET", "/v1/account/limits", [this](const test::RecordedRequest&) {
            return test::ScriptedResponse{200, json(limits)};
        });
        // Answers like the real service: a slice [offset, offset + limit) of server_clips for the
        // requested kind, newest first. For example, with 200 clips and limit 20, offset 180
        // returns clips 180..199. Offset 188 returns only 12 clips, a short page.
        peer.respond_with("GET", "/v1/clips", [this](const test::RecordedRequest& request) {
            const QString kind = query_text(request, "kind");
            const int offset = query_int(request, "offset");
            const int limit = query_int(request, "limit");
            // QSet::remove returns true only the first time, so each listed offset fails exactly
            // once with 500. The next request for the same offset is then answered normally.
            // operator[] makes an empty set for a kind no test has named.
            if (failing_offsets[kind].remove(offset))
                return test::ScriptedResponse{500, R"({"detail": "busy"})"};
            // operator[] also inserts an empty list for a kind with no clips. Such a kind answers
            // its first request with an empty, short page.
            const QList<QJsonObject>& clips = server_clips[kind];
            QJsonArray page;
            // The std::min bound makes an offset at or past the end return an empty array instead
            // of reading out of range.
            for (int i = offset; i < std::min<int>(clips.size(), offset + limit); ++i)
                page.append(clips[i]);
            return test::ScriptedResponse{200, json(page)};
        });
        if (sockets)
            peer.accept_sockets();
    }

    // Both accessors look the widget up among the window's children on every call, so they always
    // reach the instance the current window holds.
    CloudHistory& history() { return *test::child<CloudHistory>(window()); }
    Footer& footer() { return *test::child<Footer>(window()); }

    // Requests to /v1/clips of one server kind, in order, as their offsets.
    QList<int> page_offsets(const QString& kind) const {
        // Reads every recorded GET /v1/clips in arrival order, including first pages and requests
        // that were answered with 500. A repeated offset in the result therefore means the same
        // page was asked for again.
        QList<int> offsets;
        for (const test::RecordedRequest& request : peer.requests_to("GET", "/v1/clips"))
            if (query_text(request, "kind") == kind)
                offsets << query_int(request, "offset");
        return offsets;
    }

    // Shows the last page of the current tab, as the user would by paging on.
    void show_last_page() {
        // 1 << 20 is 1048576, far more pages than any history in these tests. refresh() then
        // redraws the view with that page.
        test::child<ViewState>(window())->set_page(window().view().kind(), 1 << 20);
        window().refresh();
    }

    // The user pages on from the last page, then the answers are in.
    bool page_on() {
        // Waits twice: once for whatever reaching the last page set off, then once for what the
        // press itself asks for. Either wait timing out makes it return false, so callers wrap it
        // in QVERIFY.
        show_last_page();
        if (!paging_idle())
            return false;
        test::child<ItemList>(window())->next_page();
        return paging_idle();
    }

    // The page requests of the window (not the first pages) have been answered.
    bool paging_idle() {
        // The short pause gives the event loop time to start a request that a change just
        // triggered. Without it, the in-flight set could be checked while still empty and idle
        // would be reported too early.
        QTest::qWait(50);
        return QTest::qWaitFor([&] { return history().page_requests_in_flight().isEmpty(); },
                               WAIT_MS);
    }

    // Server texts, newest first, a minute apart from `first` on.
    void serve_texts(int count, int first_id, const QString& prefix) {
        // Replaces the text list rather than appending. For example, serve_texts(3, 1000, "x")
        // gives ids 1000, 999, 998 with texts x0, x1, x2, dated at the anchor and one and two
        // minutes before it.
        QList<QJsonObject>& clips = server_clips["text"];
        clips.clear();
        for (int i = 0; i < count; ++i)
            clips << text_clip(first_id - i, prefix + QString::number(i),
                               {{"created_at", minutes_before(i)}});
    }

    // Counts text entries in the store whether or not they came from the account. Images and
    // attachments are left out.
    int local_texts() const {
        return int(std::count_if(store->items().begin(), store->items().end(),
                                 [](const ClipItemPtr& e) { return e->is_text(); }));
    }

    // Linear search by server id. It returns nullptr when nothing matches, which callers use as a
    // boolean in QVERIFY.
    ClipItemPtr entry(const QString& server_id) const {
        for (const ClipItemPtr& item : store->items())
            if (item->server_id == server_id)
                return item;
        return nullptr;
    }

    // Waits until the window's socket is connected. The service's side may
    // hold its handshake reply back until it writes: an empty message, which
    // the program ignores, pushes it out.
    bool socket_open() {
        // Exactly one open socket is required. A second connection would mean the window
        // reconnected, which none of these tests expect.
        if (!QTest::qWaitFor([&] { return peer.open_sockets() == 1; }, WAIT_MS))
            return false;
        // The window-side socket is reached through its CloudSync child. Connection is judged
        // there, not by the service's count alone.
        CloudSocket& socket = test::child<CloudSync>(window())->socket();
        peer.send_to_sockets(QStringLiteral("{}"));
        return QTest::qWaitFor([&] { return socket.is_connected(); }, WAIT_MS);
    }

    test::FakeSecretProtector protector;
    test::FakeCloud peer;
    // 1572864 bytes used of a 104857600-byte quota, the same numbers as the footer test's "some
    // used" row.
    QJsonObject limits{{"image_quota_bytes", 104857600}, {"image_used_bytes", 1572864}};
    // Keyed by the server's kind names as they appear in the request's kind query item ("text",
    // "file", "attachment").
    std::map<QString, QList<QJsonObject>> server_clips;
    // Per kind, the offsets whose next request is answered with 500 once.
    std::map<QString, QSet<int>> failing_offsets;
};

} // namespace

// QTEST_MAIN runs the private slots in declaration order. Each slot ending in _data supplies the
// rows for the slot of the same name without that suffix, which QFETCH then reads.
class TestCloudHistory : public QObject {
    Q_OBJECT
private slots:
    // --- Paging as the user pages through the window (the merge's own
    // cases are in tests/cloud/test_cloud_history_merge.cpp).

    // An account of 200 texts: pages come as the user pages down, each asked
    // for once; a page that failed is asked for again by a later refresh.
    void an_account_of_200_clips_is_paged_in() {
        // The expected counts fit a first page of 20 and further pages of 24. That gives 20 + 24 =
        // 44 items, then offsets 44, 68, 92, 116, 140, 164 and 188, where only 12 clips are left.
        // Offset 68 is set to fail once.
        CloudWindow f(true);
        for (int i = 0; i < 200; ++i)
            f.server_clips["text"] << text_clip(1000 - i, QStringLiteral("запись %1").arg(i),
                                                {{"created_at", minutes_before(i)}});
        f.failing_offsets["text"] = {68};
        MainWindow& w = f.window();
        ItemList& list = *test::child<ItemList>(w);
        // Paging only starts once the socket is connected, so nothing below is checked before
        // that.
        QVERIFY(f.socket_open());
        // The first page and, the user being near its end, the one after it;
        // an arriving page asks for none.
        QTRY_COMPARE_WITH_TIMEOUT(f.store->items().size(), size_t(44), WAIT_MS);
        QVERIFY(f.paging_idle());
        QTest::qWait(100);
        // Only offsets 0 and 20. The arrival of the second page must not by itself set off a third
        // request.
        QCOMPARE(f.page_offsets("text"), QList<int>({0, 20}));

        // Page down to the end; the failed page comes again on the way, asked
        // for by paging on from the last page.
        for (int page = 1; page < 9; ++page) {
            for (int press = 0; press < 3 && f.window().view().page() < page; ++press) {
                list.next_page();
                // A press at the last page moves nothing; it asks for more.
                (void)QTest::qWaitFor([&] { return f.window().view().page() == page; }, 1000);
                QVERIFY(f.paging_idle());
            }
            QCOMPARE(f.window().view().page(), page);
        }
        // All 200 account texts are stored by the end, the failed page at 68 included.
        QTRY_COMPARE_WITH_TIMEOUT(f.store->items().size(), size_t(200), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(!f.history().cloud_has_more("text"), WAIT_MS);
        QList<int> offsets = f.page_offsets("text");
        // Offset 68 was asked for twice, once failing with 500 and once answered. Every other
        // offset must appear exactly once.
        QCOMPARE(offsets.count(68), 2);
        offsets.removeOne(68);
        for (int offset : offsets)
            QCOMPARE(offsets.count(offset), 1);
        // 188 is 200 - 12: the page with fewer clips than asked for is the last one requested.
        QCOMPARE(offsets.last(), 188); // the short page ends it
        // Newest first across all pages: index 0 is the newest clip and index 199 the oldest.
        const auto shown = list.matching_items_for_kind(ViewKind::All);
        QCOMPARE(shown.front()->content, QStringLiteral("запись 0"));
        QCOMPARE(shown.back()->content, QStringLiteral("запись 199"));
        // Paging on and refreshing after the end must not ask again. The last recorded offset
        // stays 188.
        list.next_page();
        w.refresh();
        QTest::qWait(100);
        QCOMPARE(f.page_offsets("text").last(), 188);
        // Images and files: the first short pages ended them.
        QVERIFY(!f.history().cloud_has_more("image"));
        QVERIFY(!f.history().cloud_has_more("attachment"));
    }

    // A full history whose entries are all newer than the account's clips:
    // merged clips take their place by time, so none of them pushes out a
    // local entry, and paging stops where nothing more can be shown.
    void the_end_of_a_full_history_keeps_every_local_entry_data() {
        // "local" is how many April texts the store holds before the window opens. "joined" is how
        // many March account clips are expected to fit under them.
        QTest::addColumn<int>("local");
        QTest::addColumn<int>("joined"); // server clips that find room
        QTest::newRow("full") << 2000 << 0;
        QTest::newRow("ten short of full") << 1990 << 10;
    }
    void the_end_of_a_full_history_keeps_every_local_entry() {
        QFETCH(int, local);
        QFETCH(int, joined);
        CloudWindow f(true);
        // 600 account texts, ids 5000 down to 4401, all dated in March and so older than every
        // local entry.
        f.serve_texts(600, 5000, QStringLiteral("облако "));
        // Local texts of April, the account's of March; newest first.
        const double april = QDateTime(QDate(2026, 4, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
        std::vector<ClipItemPtr> seeded;
        for (int i = 0; i < local; ++i) {
            auto item =
                std::make_shared<ClipItem>(ItemKind::Text, QStringLiteral("здесь %1").arg(i),
                                           april - i, QStringLiteral("digest-%1").arg(i));
            seeded.push_back(item);
        }
        // The history is put in place before window() builds the window, so the window opens on a
        // full store.
        f.store->replace_items(seeded);
        MainWindow& w = f.window();
        QVERIFY(f.socket_open());
        // Waits until the first text page has been requested before any paging is done by hand.
        QTRY_VERIFY_WITH_TIMEOUT(f.page_offsets("text").contains(0), WAIT_MS);
        QVERIFY(f.paging_idle());
        // The user pages on at the last page, again and again.
        f.show_last_page();
        // Five presses at the last page. Each one could ask for more, but the page-count check at
        // the end allows at most two text requests in all.
        for (int press = 0; press < 5; ++press) {
            test::child<ItemList>(w)->next_page();
            QVERIFY(f.paging_idle());
        }
        QTest::qWait(200);
        // std::min(2000, local + joined) gives 2000 for both rows: 2000 + 0, and 1990 + 10.
        QCOMPARE(int(f.store->items().size()), std::min(2000, local + joined));
        // The comparison is by pointer, so every seeded entry must still be the same object, not a
        // copy with equal content.
        for (const ClipItemPtr& item : seeded)
            QVERIFY2(std::find(f.store->items().begin(), f.store->items().end(), item) !=
                         f.store->items().end(),
                     qPrintable(item->content));
        // The newest clips of the first page, below every local entry.
        for (int i = 0; i < joined; ++i) {
            const ClipItemPtr clip = f.entry(QString::number(5000 - i));
            QVERIFY(clip);
            QCOMPARE(f.store->items()[local + i], clip);
        }
        // No more text is expected even though 600 - 20 account clips were never fetched, because
        // nothing more could be shown.
        QVERIFY(!f.history().cloud_has_more("text"));
        QVERIFY2(f.page_offsets("text").size() <= 2,
                 qPrintable(QString::number(f.page_offsets("text").size())));
    }

    // Right after a connection only the first pages go out; a kind whose
    // first page has not been answered is not paged further.
    void no_further_page_before_the_first_is_answered() {
        // Replies are held back, so the first pages stay unanswered while the window is poked.
        // socket_open() is not used because its second wait needs the connection completed, and
        // that is not checked here.
        CloudWindow f(true);
        f.peer.hold_replies(true);
        MainWindow& w = f.window();
        QTRY_VERIFY_WITH_TIMEOUT(f.peer.open_sockets() == 1, WAIT_MS);
        // The empty message pushes out the held handshake reply, as socket_open does.
        f.peer.send_to_sockets(QStringLiteral("{}"));
        // Three requests are the first pages of the three server kinds. No other clip request is
        // allowed yet.
        QTRY_COMPARE_WITH_TIMEOUT(f.peer.count("GET", "/v1/clips"), 3, WAIT_MS);
        w.refresh();
        test::child<ItemList>(w)->next_page();
        // After the refresh and a page-down press, the 300 ms pause gives any wrongly sent request
        // time to be recorded before the offsets are compared.
        QTest::qWait(300);
        for (const char* kind : {"text", "file", "attachment"})
            QCOMPARE(f.page_offsets(kind), QList<int>({0}));
    }

    // Deleting shortens the account's list: the next page starts that much
    // earlier, so no clip is skipped.
    void deleting_lowers_the_next_page_offset() {
        CloudWindow f(true);
        // Ids 1000 down to 941, 60 texts in all. Only the three newest get delete routes.
        f.serve_texts(60, 1000, QStringLiteral("облако "));
        for (int id : {1000, 999, 998})
            f.peer.respond("DELETE", QStringLiteral("/v1/clips/%1").arg(id), 200, "{}");
        MainWindow& w = f.window();
        QVERIFY(f.socket_open());
        QTRY_COMPARE_WITH_TIMEOUT(f.local_texts(), 44, WAIT_MS);
        QVERIFY(f.paging_idle());
        // The server list is shortened before delete_item, so any page requested after the delete
        // already sees 57 clips. Without the lower offset, the next page would start three clips
        // too far and skip them.
        for (int id : {1000, 999, 998}) {
            // The server forgets it at once.
            f.server_clips["text"].removeIf(
                [id](const QJsonObject& clip) { return clip["id"].toInt() == id; });
            w.delete_item(f.entry(QString::number(id)));
        }
        // Three rounds of paging on cover the 57 - 44 + 3 = 16 clips that the 24-clip pages still
        // have to bring.
        for (int press = 0; press < 3; ++press)
            QVERIFY(f.page_on());
        QTRY_VERIFY_WITH_TIMEOUT(!f.history().cloud_has_more("text"), WAIT_MS);
        // 57 is 60 minus the three deleted. Every clip the server still holds must be in the
        // store.
        QCOMPARE(f.local_texts(), 57);
        for (const QJsonObject& clip : f.server_clips["text"])
            QVERIFY2(f.entry(QString::number(clip["id"].toInt())),
                     qPrintable(clip["text"].toString()));
    }

    // With 100 texts, ids 1000 down to 901, every id gets a delete route, so a clear may delete
    // any of them one by one.
    void clearing_starts_paging_over() {
        CloudWindow f(true);
        f.serve_texts(100, 1000, QStringLiteral("облако "));
        for (int id = 901; id <= 1000; ++id)
            f.peer.respond("DELETE", QStringLiteral("/v1/clips/%1").arg(id), 200, "{}");
        MainWindow& w = f.window();
        QVERIFY(f.socket_open());
        QTRY_COMPARE_WITH_TIMEOUT(f.local_texts(), 44, WAIT_MS);
        QVERIFY(f.paging_idle());
        // Switching to the Text tab may load more pages, so `local` is read only after paging is
        // idle again.
        w.switch_kind(ViewKind::Text);
        QVERIFY(f.paging_idle());
        const int local = f.local_texts();
        QVERIFY(local < 100);
        // The prompt runs while the entries are still in the store, so it removes from the server
        // exactly the clips this device holds. Returning true lets the clear go ahead.
        w.prompts().confirm_clear = [&f](const QString&, const QString&) {
            // The server forgets the texts this device clears at once.
            f.server_clips["text"].removeIf([&f](const QJsonObject& clip) {
                return f.entry(QString::number(clip["id"].toInt()));
            });
            return true;
        };
        w.clear_current();
        QCOMPARE(f.local_texts(), 0);
        // After the clear, the count requested for text is back at 0, so the next request starts
        // from the beginning of what the server still has.
        QCOMPARE(f.history().requested_counts().value("text"), 0);
        // Four rounds from offset 0 reach 20 + 3 × 24 = 92 clips. That is enough for the 100 -
        // local left, since local was at least 44.
        for (int press = 0; press < 4; ++press)
            QVERIFY(f.page_on());
        QCOMPARE(f.local_texts(), 100 - local);
        for (const QJsonObject& clip : f.server_clips["text"])
            QVERIFY(f.entry(QString::number(clip["id"].toInt())));
    }

    // Another account pages from its own start.
    void another_account_pages_from_its_start() {
        // The first account serves ids 1000 and down. After logout the second serves ids 5000 and
        // down under a token for another user and device.
        CloudWindow f(true);
        f.serve_texts(60, 1000, QStringLiteral("первый "));
        MainWindow& w = f.window();
        QVERIFY(f.socket_open());
        QTRY_COMPARE_WITH_TIMEOUT(f.local_texts(), 44, WAIT_MS);
        QVERIFY(f.paging_idle());
        CloudSync& cloud = *test::child<CloudSync>(w);
        cloud.logout();
        // Waits until the service has seen the socket close, so the next connection is the only
        // one socket_open counts.
        QTRY_COMPARE_WITH_TIMEOUT(f.peer.open_sockets(), 0, WAIT_MS);
        f.serve_texts(60, 5000, QStringLiteral("второй "));
        f.settings->cloud_token = test::make_token("{\"u\":43,\"d\":\"dev-8\"}");
        cloud.connect_socket();
        QVERIFY(f.socket_open());
        QTRY_VERIFY_WITH_TIMEOUT(f.entry("5000"), WAIT_MS);
        QVERIFY(f.paging_idle());
        // Reaching the last page sets off the next page at offset 20 of the new account.
        f.show_last_page();
        QVERIFY(f.paging_idle());
        // Its clips from 20 on, not from where the first account had got to.
        QTRY_VERIFY_WITH_TIMEOUT(f.entry("4980"), WAIT_MS);
        // Ids 4980..4957 are 24 clips, the page at offset 20. Carrying on from the first account's
        // offset of 44 would have started at 4956 instead.
        for (int id = 4980; id > 4956; --id)
            QVERIFY2(f.entry(QString::number(id)), qPrintable(QString::number(id)));
    }

    void no_page_is_asked_for_while_searching_or_filtering_data() {
        // Each row puts a different narrowing on the Text tab: a search text that matches the
        // local entries, or the code content filter.
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("code_filter");
        QTest::newRow("search text") << "запись" << false;
        QTest::newRow("code filter") << "" << true;
    }
    void no_page_is_asked_for_while_searching_or_filtering() {
        QFETCH(QString, search);
        QFETCH(bool, code_filter);
        CloudWindow f(true);
        // Created with no created_at override, so these 100 account texts are dated by text_clip's
        // own default.
        for (int i = 0; i < 100; ++i)
            f.server_clips["text"] << text_clip(500 - i, QStringLiteral("облако %1").arg(i));
        for (int i = 0; i < 30; ++i)
            f.add("text", QStringLiteral("запись %1").arg(i), 100 + i);
        MainWindow& w = f.window();
        QVERIFY(f.socket_open());
        // 30 here and the first page of 20 from the account: two pages ahead.
        QTRY_COMPARE_WITH_TIMEOUT(f.store->items().size(), size_t(50), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(f.history().page_requests_in_flight().isEmpty(), WAIT_MS);
        // More is still available, so an unasked request below would show up as a raised count.
        QVERIFY(f.history().cloud_has_more("text"));
        const int before = f.peer.count("GET", "/v1/clips");
        w.switch_kind(ViewKind::Text);
        if (code_filter)
            test::child<SearchFilters>(w)->set_content_type_filter(ContentFilter::Code);
        else
            test::child<QLineEdit>(w, "searchInput")->setText(search);
        // A next-page press and a refresh under the search or filter must leave the number of clip
        // requests where it was.
        test::child<ItemList>(w)->next_page();
        QTest::qWait(300);
        w.refresh();
        QTest::qWait(100);
        QCOMPARE(f.peer.count("GET", "/v1/clips"), before);
    }

    // --- Live clips.

    void a_live_text_goes_on_the_clipboard_and_is_shown_data() {
        // In the "code" row the event says category "other", yet the entry is expected to be
        // "code" with the code filter set. The plain row keeps "other" and its HTML.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("category");
        QTest::addColumn<bool>("code_filter");
        QTest::newRow("plain with html") << "привет"
                                         << "<b>привет</b>"
                                         << "other" << false;
        QTest::newRow("code") << "int main() {\n    return 0;\n}"
                              << ""
                              << "code" << true;
    }
    void a_live_text_goes_on_the_clipboard_and_is_shown() {
        QFETCH(QString, text);
        QFETCH(QString, html);
        QFETCH(QString, category);
        QFETCH(bool, code_filter);
        CloudWindow f(true);
        // The route exists only so that a clip echoed back to the server would be counted. The
        // test expects none.
        f.peer.respond("POST", "/v1/clips/text", 200, "{}");
        MainWindow& w = f.window();
        QVERIFY(f.socket_open());
        // The live clip arrives as one JSON text message on the socket, id 501.
        QJsonObject event = text_clip(501, text, {{"category", "other"}});
        if (!html.isEmpty())
            event.insert("html", html);
        f.peer.send_to_sockets(QString::fromUtf8(json(event)));
        QTRY_VERIFY_WITH_TIMEOUT(f.entry("501"), WAIT_MS);
        const ClipItemPtr item = f.entry("501");
        QCOMPARE(item->category, category);
        QCOMPARE(item->rich_html, html);
        QCOMPARE(QApplication::clipboard()->text(), text);
        if (!html.isEmpty())
            QVERIFY(QApplication::clipboard()->mimeData()->html().contains("<b>привет</b>"));
        // Receiving the clip moves the window to the Text tab and checks the tab's button.
        QCOMPARE(w.view().kind(), ViewKind::Text);
        QCOMPARE(w.view().content_filter(), code_filter ? ContentFilter::Code : ContentFilter::All);
        QVERIFY(test::child<QPushButton>(w, "textTab")->isChecked());
        // The program's own write is not captured and sent back.
        QTest::qWait(300);
        QCOMPARE(f.store->items().size(), size_t(1));
        QCOMPARE(f.peer.count("POST", "/v1/clips/text"), 0);
    }

    void a_live_picture_goes_on_the_clipboard() {
        CloudWindow f(true);
        f.peer.respond("POST", "/v1/clips/file", 200, "{}");
        // A 20 × 20 picture under u42/live.png. broken.png is served with an image type but bytes
        // that are not a picture.
        f.peer.respond("GET", "/v1/files/u42/live.png", 200, png_bytes(Qt::blue, 20), "image/png");
        f.peer.respond("GET", "/v1/files/u42/broken.png", 200, "not a picture", "image/png");
        MainWindow& w = f.window();
        QVERIFY(f.socket_open());
        // Sent first. The clip whose file does not decode must leave no entry, which is checked
        // once clip 70 has arrived.
        f.peer.send_to_sockets(QString::fromUtf8(json(QJsonObject{
            {"id", 71}, {"kind", "file"}, {"file_name", "u42/broken.png"}}))); // ignored
        f.peer.send_to_sockets(
            QString::fromUtf8(json(QJsonObject{{"id", 70},
                                               {"kind", "file"},
                                               {"file_name", "u42/live.png"},
                                               {"original_name", "фото.png"},
                                               {"source_device_name", "Телефон"}})));
        QTRY_VERIFY_WITH_TIMEOUT(f.entry("70"), WAIT_MS);
        const ClipItemPtr image = f.entry("70");
        // The full picture is stored, not a thumbnail, and its size reaches the clipboard.
        QVERIFY(!image->is_thumbnail);
        QCOMPARE(image->source_device, QStringLiteral("Телефон"));
        QCOMPARE(image->original_name, QStringLiteral("фото.png"));
        QCOMPARE(QApplication::clipboard()->image().size(), QSize(20, 20));
        QCOMPARE(w.view().kind(), ViewKind::Image);
        QVERIFY(!f.entry("71"));
        QTest::qWait(300);
        QCOMPARE(f.store->items().size(), size_t(1));
        QCOMPARE(f.peer.count("POST", "/v1/clips/file"), 0);
    }

    // The reply to this device's own upload gives its entry the server id.
    void an_uploaded_file_learns_its_server_id() {
        // No socket here: the upload goes over HTTP, and its reply is the only source of id 55.
        CloudWindow f;
        QTemporaryDir dir;
        const QString path = dir.filePath("отчёт.txt");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Five bytes, matching size_bytes in the scripted reply.
        file.write("12345");
        file.close();
        f.peer.respond("POST", "/v1/clips/attachment", 200,
                       json(QJsonObject{{"id", 55},
                                        {"kind", "attachment"},
                                        {"file_name", "u42/report.txt"},
                                        {"original_name", "отчёт.txt"},
                                        {"size_bytes", 5},
                                        {"source_device_id", "dev-7"},
                                        {"source_device_name", "Этот ПК"}}));
        MainWindow& w = f.window();
        QTRY_VERIFY_WITH_TIMEOUT(w.cloud_connected(), WAIT_MS);
        QVERIFY(w.upload_attachment_path(path));
        QTRY_VERIFY_WITH_TIMEOUT(f.entry("55"), WAIT_MS);
        // One entry only: the reply updates the uploaded entry instead of adding a second one.
        QCOMPARE(f.store->items().size(), size_t(1));
        QCOMPARE(f.entry("55")->remote_file_name, QStringLiteral("u42/report.txt"));
        // The entry keeps pointing at the local file, while the reply's name goes into
        // remote_file_name.
        QCOMPARE(QFileInfo(f.entry("55")->content), QFileInfo(path));
        QCOMPARE(w.view().kind(), ViewKind::Attachment);
    }

    // --- Account status.

    void the_footer_shows_the_account_storage_data() {
        // The rows fit a bar on a per-mille scale capped at 1000. For example, 1572864 / 104857600
        // = 0.015 gives 15, 3000 / 1000 gives 3000 capped to 1000, and a zero quota gives 0. Sizes
        // under 1024 bytes stay in bytes, and 3000 bytes is about 2.9 kilobytes.
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("quota");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("label");
        QTest::newRow("some used")
            << qint64(1572864) << qint64(104857600) << 15 << "1.5 МБ / 100.0 МБ";
        QTest::newRow("over the quota")
            << qint64(3000) << qint64(1000) << 1000 << "2.9 КБ / 1000 Б";
        QTest::newRow("no quota") << qint64(0) << qint64(0) << 0 << "0 Б / 1 Б";
    }
    void the_footer_shows_the_account_storage() {
        QFETCH(qint64, used);
        QFETCH(qint64, quota);
        QFETCH(int, value);
        QFETCH(QString, label);
        CloudWindow f;
        // Set before window(), so the first limits request already receives these numbers.
        f.limits = {{"image_quota_bytes", quota}, {"image_used_bytes", used}};
        MainWindow& w = f.window();
        Footer& footer = f.footer();
        // Before the connection completes, the footer shows its local-mode text and tooltip.
        QCOMPARE(footer.storage_info_label->text(), QStringLiteral("Локально"));
        QCOMPARE(footer.storage_info_label->toolTip(),
                 QStringLiteral("Облачный аккаунт не подключён"));
        QTRY_VERIFY_WITH_TIMEOUT(w.cloud_connected(), WAIT_MS);
        QCOMPARE(footer.storage_progress->value(), value);
        QCOMPARE(footer.storage_info_label->text(), label);
        // The expected tooltip is built from the label's two halves split at " / ", so the label
        // and tooltip must agree on both sizes.
        const QString tooltip = "Облачное хранилище: занято " + label.section(" / ", 0, 0) +
                                " из " + label.section(" / ", 1, 1);
        QCOMPARE(footer.storage_info_label->toolTip(), tooltip);
        QCOMPARE(footer.storage_progress->toolTip(), tooltip);
    }

    void an_account_status_reclassifies_and_local_mode_resets() {
        CloudWindow f;
        // The stored category is "other". Once connected, the entry is expected to be
        // recategorised by its content.
        f.add("text", "ivan@example.com", 100, "other");
        MainWindow& w = f.window();
        // On the Attachment tab, the upload button's visibility follows the connection.
        w.switch_kind(ViewKind::Attachment);
        auto* upload = test::child<QPushButton>(w, "uploadButton");
        QTRY_VERIFY_WITH_TIMEOUT(w.cloud_connected(), WAIT_MS);
        QCOMPARE(f.store->items().front()->category, QStringLiteral("email"));
        QVERIFY(!upload->isHidden());
        // Logging out must reset the status text, the limits, the footer label, bar and tooltip,
        // and hide the upload button, with no wait in between.
        test::child<CloudSync>(w)->logout();
        QCOMPARE(w.status_text(), QStringLiteral("Локальный режим"));
        QVERIFY(!w.cloud_connected());
        QVERIFY(f.history().cloud_limits().isEmpty());
        QCOMPARE(f.footer().storage_info_label->text(), QStringLiteral("Локально"));
        QCOMPARE(f.footer().storage_progress->value(), 0);
        QCOMPARE(f.footer().storage_progress->toolTip(),
                 QStringLiteral("Облачный аккаунт не подключён"));
        QVERIFY(upload->isHidden());
    }

    void the_refresh_button_asks_for_the_history_and_the_status() {
        CloudWindow f;
        f.server_clips["text"] << text_clip(9, "с другого устройства");
        MainWindow& w = f.window();
        QTRY_VERIFY_WITH_TIMEOUT(w.cloud_connected(), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(f.history().page_requests_in_flight().isEmpty(), WAIT_MS);
        // Counted after the connection settles, so the extra request below can only come from the
        // click.
        const int limits_before = f.peer.count("GET", "/v1/account/limits");
        QVERIFY(!f.entry("9")); // beyond the first further page
        // The click must ask for the limits again and for offset 0 of all three kinds. That second
        // request brings clip 9.
        QTest::mouseClick(f.footer().refresh_button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(f.peer.count("GET", "/v1/account/limits"), limits_before + 1,
                                  WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(f.entry("9"), WAIT_MS);
        QVERIFY(f.page_offsets("text").contains(0));
        QVERIFY(f.page_offsets("file").contains(0));
        QVERIFY(f.page_offsets("attachment").contains(0));
    }

    // --- Deleting.

    void deleting_an_entry_data() {
        // A synced entry is removed and deleted on the server once. A local-only entry (empty
        // server id) is removed with no request. A favourite stays and gets a status message.
        QTest::addColumn<bool>("favorite");
        QTest::addColumn<QString>("server_id");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<int>("server_deletes");
        QTest::newRow("synced") << false << "44" << true << 1;
        QTest::newRow("local only") << false << "" << true << 0;
        QTest::newRow("favourite") << true << "44" << false << 0;
    }
    void deleting_an_entry() {
        QFETCH(bool, favorite);
        QFETCH(QString, server_id);
        QFETCH(bool, removed);
        QFETCH(int, server_deletes);
        CloudWindow f;
        // The route is registered in every row, so an unexpected delete of 44 would be recorded.
        f.peer.respond("DELETE", "/v1/clips/44", 200, "{}");
        QVERIFY(f.store->add_text("удаляемая", {.server_id = server_id, .favorite = favorite}));
        MainWindow& w = f.window();
        QTRY_VERIFY_WITH_TIMEOUT(w.cloud_connected(), WAIT_MS);
        const int limits_before = f.peer.count("GET", "/v1/account/limits");
        w.delete_item(f.store->items().front());
        QCOMPARE(f.store->items().empty(), removed);
        if (!removed)
            QCOMPARE(w.status_text(),
                     QStringLiteral("Сначала уберите запись из избранного, затем удалите её"));
        QTRY_COMPARE_WITH_TIMEOUT(f.peer.count("DELETE", "/v1/clips/44"), server_deletes, WAIT_MS);
        // A server delete is followed by one more limits request, since the account's storage
        // changed.
        if (server_deletes)
            QTRY_COMPARE_WITH_TIMEOUT(f.peer.count("GET", "/v1/account/limits"), limits_before + 1,
                                      WAIT_MS);
        // The favourite warning is temporary: the status later returns to its normal text.
        if (!removed)
            QTRY_COMPARE_WITH_TIMEOUT(w.status_text(), QStringLiteral("Буфер отслеживается"),
                                      WAIT_MS);
    }

    // A text deleted before it could be sent leaves the outbox with it: sent
    // later, it would come back from the cloud.
    void a_deleted_text_leaves_the_outbox_data() {
        QTest::addColumn<bool>("clear");
        QTest::newRow("one entry") << false;
        QTest::newRow("clear of the texts") << true;
    }
    void a_deleted_text_leaves_the_outbox() {
        QFETCH(bool, clear);
        CloudWindow f;
        // Stored before the window opens, so it is this entry that the delete or clear removes.
        QVERIFY(f.store->add_text("черновик для удаления"));
        MainWindow& w = f.window();
        QTRY_VERIFY_WITH_TIMEOUT(w.cloud_connected(), WAIT_MS);
        CloudSync& cloud = *test::child<CloudSync>(w);
        // Of another account, so that no retry sends them meanwhile.
        const auto queued = [](const QString& text) {
            OutboxEntry entry =
                OutboxEntry::text_entry(text, {}, outbox_digest(QStringLiteral("text:") + text));
            entry.account = QStringLiteral("other@elsewhere");
            return entry;
        };
        const OutboxEntry kept = queued(QStringLiteral("другой текст"));
        // This queued copy ends in a newline that the stored text lacks. The test still expects it
        // to leave the outbox.
        CloudSync::TestAccess::outbox(cloud).queue(
            queued(QStringLiteral("черновик для удаления\n")));
        CloudSync::TestAccess::outbox(cloud).queue(kept);
        if (clear) {
            w.prompts().confirm_clear = [](const QString&, const QString&) { return true; };
            w.switch_kind(ViewKind::Text);
            w.clear_current();
        } else {
            w.delete_item(f.store->items().front());
        }
        QVERIFY(f.store->items().empty());
        // Only the unrelated entry may remain queued.
        QCOMPARE(CloudSync::TestAccess::outbox(cloud).queued(), QList<OutboxEntry>{kept});
    }

    // --- Favourites.

    void a_favourite_set_here_reaches_the_server() {
        CloudWindow f;
        f.peer.respond("PATCH", "/v1/clips/60/favorite", 200, "{}");
        QVERIFY(f.store->add_text("любимое", {.server_id = "60"}));
        QVERIFY(f.store->add_text("только здесь"));
        MainWindow& w = f.window();
        QTRY_VERIFY_WITH_TIMEOUT(w.cloud_connected(), WAIT_MS);
        // The flag and status change at once, before the server has answered.
        w.set_favorite(f.entry("60"), true);
        QVERIFY(f.entry("60")->is_favorite);
        QCOMPARE(w.status_text(),
                 QStringLiteral("Добавлено в избранное · защищено от автоочистки"));
        QTRY_COMPARE_WITH_TIMEOUT(f.peer.count("PATCH", "/v1/clips/60/favorite"), 1, WAIT_MS);
        // The first request carries favorite true and a null hotkey.
        QCOMPARE(f.peer.requests_to("PATCH", "/v1/clips/60/favorite").first().json(),
                 QJsonObject({{"favorite", true}, {"hotkey", QJsonValue()}}));
        // A combination for it goes too.
        w.prompts().ask_favorite_hotkey = [](const QString&) { return QString("Ctrl+Alt+1"); };
        w.assign_favorite_hotkey(f.entry("60"));
        QTRY_COMPARE_WITH_TIMEOUT(f.peer.count("PATCH", "/v1/clips/60/favorite"), 2, WAIT_MS);
        QCOMPARE(f.peer.requests_to("PATCH", "/v1/clips/60/favorite").last().json(),
                 QJsonObject({{"favorite", true}, {"hotkey", "Ctrl+Alt+1"}}));
        // An entry the server does not know stays local.
        const int requests = int(f.peer.requests().size());
        // Picks whichever of the front or back entry has no server id, so the check does not
        // depend on the store's order.
        w.set_favorite(f.store->items().back()->server_id.isEmpty() ? f.store->items().back()
                                                                    : f.store->items().front(),
                       true);
        QTest::qWait(200);
        QCOMPARE(int(f.peer.requests().size()), requests);
    }

    void a_refused_favourite_keeps_the_flag_the_user_set() {
        CloudWindow f;
        // The 500 reply carries a detail text. The window is expected to show it as its status.
        f.peer.respond("PATCH", "/v1/clips/61/favorite", 500, R"({"detail": "Сервер занят"})");
        QVERIFY(f.store->add_text("любимое", {.server_id = "61"}));
        MainWindow& w = f.window();
        QTRY_VERIFY_WITH_TIMEOUT(w.cloud_connected(), WAIT_MS);
        w.set_favorite(f.entry("61"), true);
        QTRY_COMPARE_WITH_TIMEOUT(w.status_text(), QStringLiteral("Сервер занят"), WAIT_MS);
        // The refusal does not undo the flag the user set.
        QVERIFY(f.entry("61")->is_favorite);
    }

    // --- Clearing.

    void clearing_a_tab_data() {
        // The store holds five entries: t (text), c (code), f (favourite text), i (image) and a
        // (attachment). The favourite is never cleared. "all" expects one bulk delete with an
        // empty kind. Text clears go one by one. Image and file clears use one bulk delete for
        // their server kind.
        QTest::addColumn<int>("tab");    // ViewKind
        QTest::addColumn<int>("filter"); // ContentFilter
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("bulk_kind"); // DELETE /v1/clips?kind=…, "-" for none
        QTest::addColumn<QStringList>("single_deletes");
        QTest::addColumn<QStringList>("left"); // server ids left
        QTest::newRow("all") << int(ViewKind::All) << int(ContentFilter::All) << "элементы"
                             << "" << QStringList{} << QStringList{"f"};
        QTest::newRow("texts") << int(ViewKind::Text) << int(ContentFilter::All) << "тексты"
                               << "-" << QStringList{"t", "c"} << QStringList{"i", "a", "f"};
        QTest::newRow("code") << int(ViewKind::Text) << int(ContentFilter::Code) << "фрагменты кода"
                              << "-" << QStringList{"c"} << QStringList{"t", "i", "a", "f"};
        QTest::newRow("images") << int(ViewKind::Image) << int(ContentFilter::All) << "изображения"
                                << "file" << QStringList{} << QStringList{"t", "c", "a", "f"};
        QTest::newRow("files") << int(ViewKind::Attachment) << int(ContentFilter::All) << "файлы"
                               << "attachment" << QStringList{} << QStringList{"t", "c", "i", "f"};
    }
    void clearing_a_tab() {
        QFETCH(int, tab);
        QFETCH(int, filter);
        QFETCH(QString, label);
        QFETCH(QString, bulk_kind);
        QFETCH(QStringList, single_deletes);
        QFETCH(QStringList, left);
        CloudWindow f;
        // One bulk route and single routes for the three texts, so every request a clear could
        // make is recorded.
        f.peer.respond("DELETE", "/v1/clips", 200, "{}");
        for (const char* id : {"t", "c", "f"})
            f.peer.respond("DELETE", QStringLiteral("/v1/clips/%1").arg(id), 200, "{}");
        QVERIFY(f.store->add_text("обычный текст", {.server_id = "t"}));
        QVERIFY(f.store->add_text("int main() {\n    return 0;\n}",
                                  {.server_id = "c", .category = "code"}));
        QVERIFY(f.store->add_text("избранное", {.server_id = "f", .favorite = true}));
        QVERIFY(f.store->add_image_bytes(png_bytes(Qt::red), {.server_id = "i"}));
        QVERIFY(f.store->add_attachment("a.bin", {.size_bytes = 1, .server_id = "a"}));
        MainWindow& w = f.window();
        QTRY_VERIFY_WITH_TIMEOUT(w.cloud_connected(), WAIT_MS);
        QString asked_title, asked_message;
        // Captures the prompt's title and message to compare the label wording for each tab, then
        // confirms.
        w.prompts().confirm_clear = [&](const QString& title, const QString& message) {
            asked_title = title;
            asked_message = message;
            return true;
        };
        w.switch_kind(ViewKind(tab));
        // The content filter is applied only when the row asks for one, after the tab switch.
        if (ContentFilter(filter) != ContentFilter::All)
            test::child<SearchFilters>(w)->set_content_type_filter(ContentFilter(filter));
        w.clear_current();
        QCOMPARE(asked_title, QStringLiteral("Очистить историю"));
        QCOMPARE(asked_message,
                 QStringLiteral("Удалить все сохранённые %1?\nЭто действие нельзя отменить.")
                     .arg(label));
        // Both lists are sorted, so only which ids remain is compared, not their order.
        QStringList ids;
        for (const ClipItemPtr& e : f.store->items())
            ids << e->server_id;
        ids.sort();
        left.sort();
        QCOMPARE(ids, left);
        if (bulk_kind != "-") {
            QTRY_COMPARE_WITH_TIMEOUT(f.peer.count("DELETE", "/v1/clips"), 1, WAIT_MS);
            // The bulk request's query must carry a kind item equal to the row's value, empty for
            // "all".
            const QUrlQuery query(f.peer.requests_to("DELETE", "/v1/clips").first().query);
            QVERIFY(query.hasQueryItem("kind"));
            QCOMPARE(query.queryItemValue("kind"), bulk_kind);
        }
        for (const QString& id : single_deletes)
            QTRY_COMPARE_WITH_TIMEOUT(f.peer.count("DELETE", "/v1/clips/" + id), 1, WAIT_MS);
        // The pause lets stray requests arrive, then the single deletes must match the row's count
        // exactly.
        QTest::qWait(150);
        int singles = 0;
        for (const char* id : {"t", "c", "f", "i", "a"})
            singles += f.peer.count("DELETE", QStringLiteral("/v1/clips/%1").arg(id));
        QCOMPARE(singles, int(single_deletes.size()));
        // Rows marked "-" allow no bulk delete at all.
        if (bulk_kind == "-")
            QCOMPARE(f.peer.count("DELETE", "/v1/clips"), 0);
    }

    void clearing_asks_first_and_a_no_keeps_everything() {
        CloudWindow f;
        QVERIFY(f.store->add_text("текст", {.server_id = "t"}));
        MainWindow& w = f.window();
        // Declining the prompt must leave the entry and send no request, checked again after 150
        // ms.
        w.prompts().confirm_clear = [](const QString&, const QString&) { return false; };
        w.clear_current();
        QCOMPARE(f.store->items().size(), size_t(1));
        QTest::qWait(150);
        QCOMPARE(f.peer.count("DELETE", "/v1/clips"), 0);
    }
};

// QTEST_MAIN creates the application and runs the class's slots. The moc include is needed because
// the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestCloudHistory)
#include "test_cloud_history.moc"
