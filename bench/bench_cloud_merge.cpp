// The cloud merge on its own, without a window: a history page of 24 new
// texts merged into a full history of 2000 entries, each clip placed by its
// time among the local entries (goal under 5 ms). Prints medians and maxima,
// and apart from them the one save of the history file that follows on the
// event loop's next turn.

#include "bench_stats.h"
#include "cloud/cloud_history_merge.h"
#include "cloud/cloud_sync.h"
#include "config/settings.h"
#include "history/history_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

using namespace quillora;

namespace {

using bench::maximum;
using bench::median;

QVariantMap text_event(int id, const QString& text, double created) {
    return QJsonObject{
        {"id", id},
        {"kind", "text"},
        {"text", text},
        {"source_device_id", "dev-9"},
        {"source_device_name", "Ноутбук"},
        {"created_at", QDateTime::fromMSecsSinceEpoch(qint64(created * 1000), Qt::UTC)
                           .toString(Qt::ISODateWithMs)}}
        .toVariantMap();
}

// 2000 texts of a few lines each, a second apart, written once.
void seed(HistoryStore& store, double now) {
    std::vector<ClipItemPtr> items;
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
    QTemporaryDir data;
    qputenv("LOCALAPPDATA", data.path().toLocal8Bit());
    QCoreApplication app(argc, argv);

    Settings settings;
    HistoryStore store;
    const double now = double(QDateTime::currentSecsSinceEpoch());
    seed(store, now);
    CloudSync cloud(settings);
    CloudHistoryMerge merge(store, settings, cloud);

    // Each page lands further down the history, between local entries, and
    // pushes the 24 oldest out.
    std::vector<double> merge_ms, save_ms;
    int next_id = 1;
    for (int round = 0; round < 30; ++round) {
        QVariantList page;
        const double top = now - 40 - 60 * round;
        for (int i = 0; i < 24; ++i, ++next_id)
            page << text_event(next_id,
                               QStringLiteral("Новая запись %1 с другого устройства").arg(next_id),
                               top - i * 1.5);
        QElapsedTimer timer;
        timer.start();
        merge.merge_cloud_history(page);
        merge_ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        QCoreApplication::processEvents();
        save_ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    if (store.items().size() != 2000) {
        std::printf("the history holds %zu entries, not 2000\n", store.items().size());
        return 1;
    }
    std::vector<double> total_ms;
    for (size_t i = 0; i < merge_ms.size(); ++i)
        total_ms.push_back(merge_ms[i] + save_ms[i]);
    std::printf("merge of a page of 24 into 2000 entries: median %.2f ms, max %.2f ms "
                "(goal < 5)\n",
                median(merge_ms), maximum(merge_ms));
    std::printf("  then saving the history on the next turn: median %.2f ms, max %.2f ms\n",
                median(save_ms), maximum(save_ms));
    std::printf("  both together: median %.2f ms, max %.2f ms\n", median(total_ms),
                maximum(total_ms));
    return 0;
}
