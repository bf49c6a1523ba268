// Clips from the account: merging a history page of 24 new texts into a full
// history of 2000 entries (goal under 20 ms), and the time from a socket
// message to the live text stored and rendered in the window (goal under
// 50 ms), against a local cloud service. Prints medians and maxima.

#include "bench_stats.h"
#include "config/settings.h"
#include "core/app_core.h"
#include "history/history_store.h"
#include "support/fake_cloud.h"
#include "support/window_access.h"
#include "ui/cloud_history.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace quillora;

namespace {

using bench::maximum;
using bench::median;

QJsonObject text_event(int id, const QString& text) {
    return {{"id", id},
            {"kind", "text"},
            {"text", text},
            {"source_device_id", "dev-9"},
            {"source_device_name", "Ноутбук"},
            {"created_at", "2026-03-01T10:00:00Z"}};
}

// 2000 texts of a few lines each, written once.
void seed(HistoryStore& store) {
    std::vector<ClipItemPtr> items;
    const double now = double(QDateTime::currentSecsSinceEpoch());
    for (int i = 0; i < 2000; ++i) {
        const QString text =
            QStringLiteral("Запись %1: строка текста средней длины, как в обычной переписке.\n"
                           "Вторая строка с адресом example%1@example.com")
                .arg(i);
        auto item =
            std::make_shared<ClipItem>(ItemKind::Text, text, now - i, text_digest(text.trimmed()));
        item->server_id = QString::number(100000 + i);
        items.push_back(item);
    }
    store.replace_items(std::move(items));
    store.commit();
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir data;
    qputenv("LOCALAPPDATA", data.path().toLocal8Bit());
    QApplication app(argc, argv);

    test::FakeCloud peer;
    peer.respond("GET", "/v1/account/limits", 200, "{}");
    peer.respond("GET", "/v1/clips", 200, "[]");
    peer.accept_sockets();

    Settings settings;
    settings.cloud_url = peer.url();
    settings.cloud_token = test::make_token("{\"u\":42,\"d\":\"dev-7\"}");
    HistoryStore store;
    seed(store);
    AppCore core(store, settings);
    MainWindow window(app, core);
    core.start();
    window.show();
    CloudHistory& history = *test::child<CloudHistory>(window);
    if (!QTest::qWaitFor([&] { return peer.open_sockets() == 1; }, 10000)) {
        std::printf("the socket did not open\n");
        return 1;
    }
    QTest::qWait(200);

    // A page of 24 clips none of which is known yet.
    std::vector<double> merge_ms;
    int next_id = 1;
    for (int round = 0; round < 15; ++round) {
        QVariantList page;
        for (int i = 0; i < 24; ++i, ++next_id)
            page << text_event(next_id,
                               QStringLiteral("Новая запись %1 с другого устройства").arg(next_id))
                        .toVariantMap();
        QElapsedTimer timer;
        timer.start();
        history.merge().merge_cloud_history(page);
        merge_ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        QTest::qWait(20);
    }
    std::printf("merge of a page of 24 into %zu entries: median %.1f ms, max %.1f ms (goal < 20)\n",
                store.items().size(), median(merge_ms), maximum(merge_ms));
    // Its two big parts: one save of the history file and one re-render.
    std::vector<double> save_ms, refresh_ms;
    for (int round = 0; round < 15; ++round) {
        QElapsedTimer timer;
        timer.start();
        store.commit();
        save_ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        window.refresh();
        refresh_ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("  of which: saving the history %.1f ms, re-rendering the page %.1f ms (medians)\n",
                median(save_ms), median(refresh_ms));

    // A live text: from the message leaving the service to the window having
    // rendered it.
    std::vector<double> live_ms;
    for (int round = 0; round < 20; ++round, ++next_id) {
        const QString id = QString::number(next_id);
        bool shown = false;
        double elapsed = 0;
        QElapsedTimer timer;
        // Read when the refresh that shows it has run, not when the wait
        // below next looks.
        const auto connection = QObject::connect(&window, &MainWindow::refresh_requested, [&] {
            if (!shown && !store.items().empty() && store.items().front()->server_id == id) {
                shown = true;
                elapsed = double(timer.nsecsElapsed()) / 1e6;
            }
        });
        timer.start();
        peer.send_to_sockets(QString::fromUtf8(
            QJsonDocument(text_event(next_id, QStringLiteral("Живая запись %1").arg(next_id)))
                .toJson(QJsonDocument::Compact)));
        if (!QTest::qWaitFor([&] { return shown; }, 5000)) {
            std::printf("live text %d did not arrive\n", next_id);
            return 1;
        }
        live_ms.push_back(elapsed);
        QObject::disconnect(connection);
        QTest::qWait(30);
    }
    std::printf("live text, socket message to rendered window: median %.1f ms, max %.1f ms "
                "(goal < 50)\n",
                median(live_ms), maximum(live_ms));
    return 0;
}
