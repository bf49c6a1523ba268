// The list over 2000 entries, half of them images: switching to a cached
// tab, rendering a new page of 24 cards, and one search keystroke's work
// after the debounce. Prints medians; goals 5 ms, 60 ms and 40 ms. Also
// checks that re-rendering a page decodes no image again.

#include "bench_stats.h"
#include "components/icon_painter.h"
#include "components/theme.h"
#include "config/settings.h"
#include "core/app_core.h"
#include "history/history_store.h"
#include "support/store_seed.h"
#include "support/window_access.h"
#include "ui/item_list.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollArea>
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

template <typename F> double ms(F&& f) {
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir data;
    qputenv("LOCALAPPDATA", data.path().toLocal8Bit());
    QApplication app(argc, argv);
    Settings settings;
    settings.expanded_layout = true;
    settings.view_mode = ViewMode::Grid;
    app.setStyleSheet(app_style(settings.theme));
    HistoryStore store;

    // 1000 photos-sized pictures and 1000 texts (a fifth of them code).
    // Pictures come in through the store, as captured ones do (with their small copies).
    for (int i = 0; i < 2000; ++i) {
        std::shared_ptr<ClipItem> item;
        if (i % 2 == 0) {
            // Random blocks: pictures that do not look alike, so none are merged.
            QRandomGenerator rng(static_cast<quint32>(i));
            QImage blocks(16, 10, QImage::Format_RGB32);
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 16; ++x)
                    blocks.setPixel(x, y, rng.generate() | 0xff000000);
            QImage image = blocks.scaled(800, 500, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            QPainter(&image).drawText(20, 40, QString::number(i));
            store.add_image(image, {.created = 1e9 + i});
            continue;
        } else {
            const bool code = i % 10 == 1;
            item = std::make_shared<ClipItem>(
                ItemKind::Text,
                code ? QStringLiteral("for (int k = 0; k < %1; ++k)\n    sum += k;").arg(i)
                     : QStringLiteral("Заметка номер %1: купить хлеб и молоко").arg(i),
                1e9 + i, QStringLiteral("t%1").arg(i));
            item->category = code ? QStringLiteral("code") : QStringLiteral("other");
        }
        test::prepend_entry(store, item);
    }

    AppCore core(store, settings);
    MainWindow window(app, core);
    core.start();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::printf("window not exposed\n");
    ViewState& view = *test::child<ViewState>(window);

    // New pages, cold: every thumbnail decoded once.
    std::vector<double> cold;
    for (int page = 1; page <= 12; ++page) {
        view.set_page(ViewKind::All, page);
        cold.push_back(ms([&] { window.refresh(); }));
        QCoreApplication::processEvents();
    }
    // The same pages again after their widgets were evicted: thumbnails come from the memo.
    const int memo_before = icon_memo_size(IconMemo::ImagePreview);
    std::vector<double> warm;
    for (int page = 1; page <= 12; ++page) {
        view.set_page(ViewKind::All, page);
        warm.push_back(ms([&] { window.refresh(); }));
        QCoreApplication::processEvents();
    }
    const int memo_after = icon_memo_size(IconMemo::ImagePreview);

    // Pictures of an older history that have no small copy yet: originals decoded.
    QDir(data.path() + QStringLiteral("/Quillora/thumbnails")).removeRecursively();
    std::vector<double> cold_originals;
    for (int page = 13; page <= 24; ++page) {
        view.set_page(ViewKind::All, page);
        cold_originals.push_back(ms([&] { window.refresh(); }));
        QCoreApplication::processEvents();
    }

    // Tab switches between two cached pages.
    window.switch_kind(ViewKind::Text);
    window.switch_kind(ViewKind::All);
    std::vector<double> switches;
    for (int i = 0; i < 40; ++i) {
        const ViewKind kind = i % 2 ? ViewKind::All : ViewKind::Text;
        switches.push_back(ms([&] { window.switch_kind(kind); }));
        QCoreApplication::processEvents();
    }

    // A search keystroke: the handler at once, then the debounced refresh.
    window.switch_kind(ViewKind::All);
    std::vector<double> search;
    const QString query = QStringLiteral("номер 1");
    for (int i = 1; i <= query.size(); ++i) {
        double work =
            ms([&] { test::child<QLineEdit>(window, "searchInput")->setText(query.left(i)); });
        test::child<QTimer>(window, "searchRefreshTimer")->stop();
        work += ms([&] { window.refresh(); });
        search.push_back(work);
        QCoreApplication::processEvents();
    }

    std::printf(
        "entries: %zu, of them pictures of 800x500: %ld\n", store.items().size(),
        static_cast<long>(std::count_if(store.items().begin(), store.items().end(),
                                        [](const ClipItemPtr& e) { return e->is_image(); })));
    std::printf(
        "new page of 24, captured pictures shown for the first time: median %.1f ms (goal 60)\n",
        median(cold));
    std::printf("new page of 24, older pictures without a small copy (decoded, copy made): median "
                "%.1f ms\n",
                median(cold_originals));
    std::printf("new page of 24, thumbnails from memo: median %.1f ms (goal 60)\n", median(warm));
    std::printf("tab switch to a cached page: median %.2f ms, max %.2f ms (goal 5)\n",
                median(switches), maximum(switches));
    std::printf("search keystroke work after the debounce: median %.1f ms (goal 40)\n",
                median(search));
    std::printf("thumbnail memo entries before/after re-render: %d/%d (%s)\n", memo_before,
                memo_after,
                memo_before == memo_after ? "no image decoded twice" : "IMAGES DECODED AGAIN");
    return 0;
}
