/*
 * Tests selection_bar_state, which turns selection counts and the expanded flag into the selection
 * bar's label, tooltip, button texts and widths, and MultiSelection over a HistoryStore. The
 * second part checks that toggling works only in multi-select mode, that selected items come back
 * in store order, that deleted entries drop out on refresh, and how many changed signals the calls
 * emit.
 */
#include "clipboard/multi_selection.h"

#include "support/test_env.h"

#include <QSignalSpy>
#include <QtTest>

using namespace quillora;
using quillora::test::TestDataDir;

class TestMultiSelection : public QObject {
    Q_OBJECT
private slots:
    void bar_texts_data() {
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<int>("texts");
        QTest::addColumn<int>("images");
        QTest::addColumn<int>("files");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<bool>("download");
        // Expanded labels list per-kind counts with letter abbreviations, the compact one shows
        // only the total; the tooltip always lists the full counts, and download shows when images
        // or files are selected.
        QTest::newRow("expanded mix") << true << 2 << 1 << 0 << "Выбрано: Т: 2 · И: 1"
                                      << "Выбрано: текстов: 2 · изображений: 1" << true;
        QTest::newRow("compact mix") << false << 2 << 1 << 0 << "Выбрано: 3"
                                     << "Выбрано: текстов: 2 · изображений: 1" << true;
        QTest::newRow("texts only") << true << 3 << 0 << 0 << "Выбрано: Т: 3"
                                    << "Выбрано: текстов: 3" << false;
        QTest::newRow("files") << true << 0 << 0 << 2 << "Выбрано: Ф: 2"
                               << "Выбрано: файлов: 2" << true;
        QTest::newRow("nothing") << true << 0 << 0 << 0 << "Выбрано: 0"
                                 << "Выбрано: 0" << false;
    }

    void bar_texts() {
        QFETCH(bool, expanded);
        QFETCH(int, texts);
        QFETCH(int, images);
        QFETCH(int, files);
        QFETCH(QString, label);
        QFETCH(QString, tooltip);
        QFETCH(bool, download);
        // Widths are 112, 82 and 76 when expanded and 96, 34 and 34 when compact, where the cancel
        // button also loses its text.
        const SelectionBarState s = selection_bar_state(true, expanded, texts, images, files);
        QCOMPARE(s.label, label);
        QCOMPARE(s.tooltip, tooltip);
        QCOMPARE(s.download_visible, download);
        QCOMPARE(s.copy_enabled, texts + images + files > 0);
        QCOMPARE(s.copy_text,
                 expanded ? QStringLiteral("Копировать всё") : QStringLiteral("Копировать"));
        QCOMPARE(s.copy_width, expanded ? 112 : 96);
        QCOMPARE(s.download_width, expanded ? 82 : 34);
        QCOMPARE(s.cancel_text, expanded ? QStringLiteral("Отмена") : QString());
        QCOMPARE(s.cancel_width, expanded ? 76 : 34);
    }

    void selecting_follows_the_mode() {
        TestDataDir data;
        HistoryStore store;
        store.add_text("a");
        store.add_text("b");
        store.add_text("c");
        MultiSelection selection(store);
        QSignalSpy changed(&selection, &MultiSelection::changed);
        selection.toggle_item_selection(store.items()[0], true); // mode off: nothing
        QVERIFY(selection.selected_keys().isEmpty());
        QCOMPARE(changed.count(), 0);

        selection.start_multi_select(store.items()[2]);
        selection.toggle_item_selection(store.items()[0], true);
        // Items come back in store order, items[0] before items[2], although items[2] was selected
        // first.
        QCOMPARE(selection.selected_items(),
                 (std::vector<ClipItemPtr>{store.items()[0], store.items()[2]}));
        selection.toggle_item_selection(store.items()[0], false);
        QCOMPARE(selection.selected_items().size(), size_t(1));

        // A deleted entry leaves the count at the next refresh.
        selection.toggle_item_selection(store.items()[1], true);
        store.remove(store.items()[1]);
        // Only after drop_missing_keys does the removed entry leave the selected keys, bringing
        // the count from two to one.
        selection.drop_missing_keys();
        QCOMPARE(selection.selected_keys().size(), 1);
        QCOMPARE(selection.bar_state(false).label, QStringLiteral("Выбрано: 1"));

        selection.clear_selection();
        QVERIFY(!selection.selection_mode());
        QVERIFY(!selection.bar_state(true).visible);
        // The six calls after the mode started yield five changed signals in total.
        QCOMPARE(changed.count(), 5);
    }
};

// QTEST_GUILESS_MAIN creates only a core application, which is enough here since no clipboard is
// touched.
QTEST_GUILESS_MAIN(TestMultiSelection)
#include "test_multi_selection.moc"
