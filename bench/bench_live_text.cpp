// A text copied on another device, on screen here: from its socket message
// reaching the cloud client to the window having painted its card, over a
// history of 2000 texts (goal under 30 ms). Measured twice: from the message
// handed to the client as its socket delivers it, and from the local
// service sending it (which adds the loopback socket). Prints medians and maxima.

#include "bench_stats.h"
#include "card_paint_watch.h"
#include "cloud/cloud_socket.h"
#include "cloud/cloud_sync.h"
#include "config/settings.h"
#include "core/app_core.h"
#include "history/history_store.h"
#include "support/fake_cloud.h"
#include "ui/clip_card.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <vector>

using namespace quillora;

namespace {

using bench::maximum;
using bench::median;

// Builds one event as compact JSON, the form the socket delivers; the integer id is matched later
// against the card's server_id as a string.
QString text_message(int id) {
    const QJsonObject event{{"id", id},
                            {"kind", "text"},
                            {"text", QStringLiteral("Живая запись %1").arg(id)},
                            {"source_device_id", "dev-9"},
                            {"source_device_name", "Ноутбук"},
                            // Now: it belongs on the first page.
                            {"created_at", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}};
    return QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
}

// Seeds 2000 texts whose times run from now back to now - 1999 s, so entry 0 is the newest; each
// digest is taken from the trimmed text.
void seed(HistoryStore& store) {
    std::vector<ClipItemPtr> items;
    const double now = double(QDateTime::currentSecsSinceEpoch());
    for (int i = 0; i < 2000; ++i) {
        const QString text =
            QStringLiteral("Запись %1: строка текста средней длины, как в обычной переписке.")
                .arg(i);
        items.push_back(
            std::make_shared<ClipItem>(ItemKind::Text, text, now - i, text_digest(text.trimmed())));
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

    // The fake service answers the limits and clip-list requests with empty bodies and accepts
    // socket connections, so the client starts with nothing to download.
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
    window.show_and_raise();
    // Gives up after 10 s unless exactly one socket is open, because every round needs that
    // socket.
    if (!QTest::qWaitForWindowExposed(&window) ||
        !QTest::qWaitFor([&] { return peer.open_sockets() == 1; }, 10000)) {
        std::printf("the window or the socket did not open\n");
        return 1;
    }
    QTest::qWait(300);
    // The watch filters events from here on, but it ignores them until await sets a predicate.
    bench::CardPaintWatch watch(window);

    int next_id = 1;
    // next_id is shared by both runs, so ids 1-20 and 21-40 never repeat and each round's card is
    // new.
    const auto measure = [&](bool through_socket) -> std::vector<double> {
        std::vector<double> samples;
        for (int round = 0; round < 20; ++round, ++next_id) {
            const QString message = text_message(next_id);
            // The clock starts in await, before the message is sent, so each sample runs from
            // delivery to the finished frame.
            watch.await([id = QString::number(next_id)](const ClipCard& card) {
                return card.item && card.item->server_id == id;
            });
            // Through the socket the fake service sends over loopback; otherwise the socket's
            // message_received signal is emitted directly, which skips the network.
            if (through_socket)
                peer.send_to_sockets(message);
            else
                emit core.cloud().socket().message_received(message);
            // A card that has not been painted after 5 s ends the run. The newest entry is printed
            // so the output shows what arrived instead.
            if (!QTest::qWaitFor([&] { return watch.done(); }, 5000)) {
                std::printf("live text %d was not painted (newest entry: %s, server id %s)\n",
                            next_id, qPrintable(store.items().front()->content),
                            qPrintable(store.items().front()->server_id));

                // An empty result makes main return 1 after both runs.
                return {};
            }
            samples.push_back(watch.elapsed_ms());
            // The 40 ms pause lets the window settle before the next message.
            QTest::qWait(40);
        }
        return samples;
    };
    const std::vector<double> at_client = measure(false);
    const std::vector<double> from_service = measure(true);
    if (at_client.empty() || from_service.empty())
        return 1;
    std::printf("live text over %zu entries, message at the cloud client to its card painted: "
                "median %.1f ms, max %.1f ms (goal < 30)\n",
                store.items().size(), median(at_client), maximum(at_client));
    std::printf("  from the local service sending it: median %.1f ms, max %.1f ms\n",
                median(from_service), maximum(from_service));
    return 0;
}
