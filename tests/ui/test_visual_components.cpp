// Progress strokes, the copy button's fill, preview popup sizing and
// placement, and the hover tip.

#include "components/preview_popups.h"
#include "components/progress_widgets.h"
#include "history/clip_item.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace quillora;

class TestVisualComponents : public QObject {
    Q_OBJECT
private slots:
    // For a 100×40 rect with radius 8, the outline starts at (0, 8), on the left edge just below
    // the top-left corner. Twenty percent along, it lies on the top edge past the corner, which
    // shows it runs clockwise on screen.
    void outline_starts_top_left_and_runs_clockwise() {
        const QPainterPath outline = progress_outline(QRectF(0, 0, 100, 40), 8);
        const QPointF start = outline.pointAtPercent(0);
        QVERIFY(qAbs(start.x()) < 0.01 && qAbs(start.y() - 8) < 0.01);
        // A little later the stroke runs along the top edge, to the right.
        const QPointF later = outline.pointAtPercent(0.2);
        QVERIFY(qAbs(later.y()) < 0.01 && later.x() > 8);
    }

    void segment_wraps_into_a_new_subpath() {
        const QPainterPath outline = progress_outline(QRectF(0, 0, 100, 40), 8);
        // Each moveTo element starts a new subpath, so this counts the separate pieces of a path.
        auto moves = [](const QPainterPath& p) {
            int n = 0;
            for (int i = 0; i < p.elementCount(); ++i)
                n += p.elementAt(i).isMoveTo();
            return n;
        };
        // A segment from 0.1 stays inside one pass of the outline. The (0.9, 0.24) segment crosses
        // the outline's end at 1.0 and continues from its start, so it needs a second moveTo. The
        // whole outline comes back as exactly 181 elements.
        QCOMPARE(moves(TransferProgressCard::path_segment(outline, 0.1, 0.5)), 1);
        QCOMPARE(moves(TransferProgressCard::path_segment(outline, 0.9, 0.24)), 2);
        QCOMPARE(TransferProgressCard::path_segment(outline, 0, 1).elementCount(), 181);
    }

    void copy_fill_follows_the_start_time() {
        AnimatedCopyButton button;
        // A start time one second in the past gives a fill of about one half straight away.
        button.start_copy_animation(false, monotonic_seconds() - 1.0);
        QVERIFY(qAbs(button.border_progress() - 0.5) < 0.05);
        // Without restart an active animation is left alone.
        button.start_copy_animation(false, monotonic_seconds() - 1.9);
        QVERIFY(button.border_progress() < 0.6);
        // With restart true and a third argument of 0, the duration becomes 0.1. The animation
        // then finishes within the one-second wait, emits animation_finished once and resets
        // progress to 0.
        button.start_copy_animation(true, monotonic_seconds(), 0);
        QCOMPARE(button.animation_duration(), 0.1);
        QSignalSpy finished(&button, &AnimatedCopyButton::animation_finished);
        QVERIFY(finished.wait(1000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(button.border_progress(), 0.0);
        QVERIFY(!button.animation_active());
        // Stopping is silent.
        button.start_copy_animation();
        // Stopping an animation must not emit animation_finished, so the count stays at 1 after
        // waiting.
        button.stop_copy_animation();
        QTest::qWait(200);
        QCOMPARE(finished.count(), 1);
    }

    void transfer_card_texts_data() {
        QTest::addColumn<qlonglong>("done");
        QTest::addColumn<qlonglong>("total");
        QTest::addColumn<QString>("percent");
        QTest::addColumn<QString>("detail");
        // The rows imply 1048576 bytes per МБ, with one decimal: 52428800 is 50.0. A total of 0
        // shows the dots and only the amount done. 300 of 200 caps at 100%, and its detail reads
        // 0.0 МБ because 300 bytes round to zero. A negative amount done shows 0%.
        QTest::newRow("half") << 52428800LL << 104857600LL << "50%"
                              << "50.0 МБ из 100.0 МБ";
        QTest::newRow("no total") << 1572864LL << 0LL << "•••"
                                  << "1.5 МБ";
        QTest::newRow("over") << 300LL << 200LL << "100%"
                              << "0.0 МБ из 0.0 МБ";
        QTest::newRow("negative clamps") << -5LL << 10LL << "0%"
                                         << "0.0 МБ из 0.0 МБ";
    }
    void transfer_card_texts() {
        QFETCH(qlonglong, done);
        QFETCH(qlonglong, total);
        QFETCH(QString, percent);
        QFETCH(QString, detail);
        TransferProgressCard card;
        // The card stays hidden until set_progress shows it and starts its timer. stop_animation
        // both hides it and stops the timer.
        QVERIFY(card.isHidden());
        card.set_progress("Загрузка", "plan.pdf", done, total);
        QVERIFY(!card.isHidden());
        QVERIFY(card.animation_timer.isActive());
        QCOMPARE(card.percent_text(), percent);
        QCOMPARE(card.detail_text(), detail);
        QCOMPARE(card.title_text(), QString("Загрузка: plan.pdf"));
        card.stop_animation();
        QVERIFY(card.isHidden() && !card.animation_timer.isActive());
    }

    void overlay_eases_towards_completion() {
        QWidget host;
        host.resize(200, 120);
        host.show();
        auto* overlay = new CardTransferOverlay(&host);
        overlay->setGeometry(host.rect());
        // Even at 100 of 100, display_ratio starts below 0.1 and climbs over time. After 300 ms it
        // is between 0 and one half, and it reaches 1.0 within three seconds.
        overlay->set_progress("Загрузка", 100, 100);
        QVERIFY(overlay->display_ratio < 0.1);
        QVERIFY(overlay->animation_timer.isActive());
        QTest::qWait(300);
        QVERIFY(overlay->display_ratio > 0 && overlay->display_ratio < 0.5);
        QTRY_COMPARE_WITH_TIMEOUT(overlay->display_ratio, 1.0, 3000);
        QCOMPARE(overlay->centre_text(), QString("100%"));
        // A rebuilt card picks up where the transfer had got to.
        auto* rebuilt = new CardTransferOverlay(&host);
        // A start time three seconds in the past makes a new overlay show 1.0 at once.
        rebuilt->set_progress("Загрузка", 100, 100, false, monotonic_seconds() - 3);
        QCOMPARE(rebuilt->display_ratio, 1.0);
        // With the fourth argument true, the centre text becomes "!". clear() then hides the
        // overlay and stops its timer.
        rebuilt->set_progress("Загрузка", 0, 100, true);
        QCOMPARE(rebuilt->centre_text(), QString("!"));
        rebuilt->clear();
        QVERIFY(rebuilt->isHidden() && !rebuilt->animation_timer.isActive());
    }

    void text_popup_size_data() {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QSize>("popup");
        // The rows fit a width of the window width minus 24, kept between 300 and 420. Height is
        // the window height minus 80, kept between 230 and 360. For example, 360×390 gives
        // 336×310, and the small parent's 226×120 is raised to 300×230.
        QTest::newRow("main window") << QSize(620, 780) << QSize(420, 360);
        QTest::newRow("small parent") << QSize(250, 200) << QSize(300, 230);
        QTest::newRow("between") << QSize(360, 390) << QSize(336, 310);
    }
    void text_popup_size() {
        QFETCH(QSize, window);
        QFETCH(QSize, popup);
        QCOMPARE(TextPreviewPopup::size_for(window), popup);
    }

    void image_popup_size_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSize>("fitted");
        QTest::addColumn<QSize>("popup");
        // Fitting keeps the aspect ratio with at most 620 of height: 2356×1240 halves to 1178×620,
        // and 1240×2480 quarters to 310×620. The popup adds 22 by 80 to the fitted size, with a
        // floor of 320×240. For example, the small 100×80 image gives 122×160, which is raised to
        // the floor.
        QTest::newRow("small") << QSize(100, 80) << QSize(100, 80) << QSize(320, 240);
        QTest::newRow("wide") << QSize(2356, 1240) << QSize(1178, 620) << QSize(1200, 700);
        QTest::newRow("tall") << QSize(1240, 2480) << QSize(310, 620) << QSize(332, 700);
    }
    void image_popup_size() {
        QFETCH(QSize, image);
        QFETCH(QSize, fitted);
        QFETCH(QSize, popup);
        QCOMPARE(ImagePreviewPopup::fitted_size(image), fitted);
        QCOMPARE(ImagePreviewPopup::preferred_size_for(image), popup);
    }

    void placement_data() {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QPoint>("pos");
        // The popup's x plus its width 420 equals the anchor's right() of 637, giving 217. The top
        // is 142, which is 5 below the anchor's bottom() of 137.
        QTest::newRow("below, right-aligned") << QRect(600, 100, 38, 38) << QPoint(217, 142);
        QTest::newRow("at the bottom: above")
            << QRect(600, 700, 38, 38) << QPoint(217, 700 - 360 - 5);
        // Right-aligning to x 47 would go off screen, so x is pushed to 8.
        QTest::newRow("near the left edge") << QRect(10, 100, 38, 38) << QPoint(8, 142);
    }
    void placement() {
        QFETCH(QRect, anchor);
        QFETCH(QPoint, pos);
        QCOMPARE(PreviewPopupBase::placement(anchor, QSize(420, 360), QRect(0, 0, 1280, 800)), pos);
    }

    void unreadable_image_popup() {
        // The file does not exist, so the error canvas shows instead of an image. The details hold
        // only the uppercased extension, and the popup takes the fixed size 360×280.
        ClipItem item(ItemKind::Image, "/nowhere/missing.webp", 1, "d");
        item.size_bytes = 10;
        QWidget parent;
        ImagePreviewPopup popup(&parent, item, Theme::Dark);
        QCOMPARE(popup.canvas->objectName(), QString("imageViewerError"));
        QCOMPARE(popup.canvas->text(), QString("Не удалось открыть изображение"));
        QCOMPARE(popup.details->text(), QString(".WEBP"));
        QCOMPARE(popup.size(), QSize(360, 280));
        // Toggling zoom with no image leaves the details unchanged.
        popup.zoom_button->toggle();
        QCOMPARE(popup.details->text(), QString(".WEBP"));
    }

    void image_popup_fits_and_zooms() {
        QTemporaryDir dir;
        const QString path = dir.filePath("big.png");
        QImage image(2000, 1000, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(path));
        ClipItem item(ItemKind::Image, path, 1, "d");
        QWidget parent;
        ImagePreviewPopup popup(&parent, item, Theme::Light);
        popup.show();
        // The image loads after show, so the test waits for the details to report the fitted
        // state. Toggling zoom then shows the image at its native 2000×1000 and reports 100%.
        QTRY_VERIFY(popup.details->text().endsWith("  ·  вписано"));
        QVERIFY(popup.canvas->width() < 2000);
        QVERIFY(popup.details->text().startsWith("2000×1000  ·  "));
        popup.zoom_button->toggle();
        QCOMPARE(popup.canvas->size(), QSize(2000, 1000));
        QVERIFY(popup.details->text().endsWith("  ·  100%"));
        QCOMPARE(popup.zoom_button->toolTip(), QString("Вписать изображение в окно"));
    }

    void hover_tip_width_and_delay() {
        RoundedHoverTip short_tip(nullptr, "Коротко", Theme::Dark);
        // A short text gets a 190-wide label. A long text stops at 430 wide and wraps, so that tip
        // is taller.
        QCOMPARE(short_tip.label->width(), 190);
        RoundedHoverTip long_tip(nullptr, QString("Очень длинная подсказка ").repeated(10),
                                 Theme::Light);
        QCOMPARE(long_tip.label->width(), 430);
        QVERIFY(long_tip.height() > short_tip.height()); // wrapped onto several lines

        HoverInfoLabel label("Запись доступна только локально на этом устройстве", Theme::Dark);
        label.show();
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(&label, &enter);
        // Leaving after only 150 ms hover must cancel the tip, so 400 ms later there is either no
        // tip or a hidden one. Entering again and staying makes the tip appear.
        QTest::qWait(150);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&label, &leave);
        QTest::qWait(400);
        QVERIFY(!label.tip() || label.tip()->isHidden());
        QApplication::sendEvent(&label, &enter);
        QTRY_VERIFY(label.tip() && label.tip()->isVisible());
    }
};

QTEST_MAIN(TestVisualComponents)
#include "test_visual_components.moc"
