// The composed style sheet per theme: layer order and the colours it
// actually gives widgets, including the rules the glass theme inherits.

#include "components/theme.h"
#include "ui/glass_effects.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QtTest>

using namespace quillora;

namespace {

// Renders a widget with the given object name and properties inside a plain
// host and returns the colour at its centre.
QColor centre_colour(QWidget* widget) {
    // Polishing first applies the application style sheet, so the grab shows styled colours. The
    // pixel is read from the exact middle of the rendered image.
    widget->ensurePolished();
    const QImage image = widget->grab().toImage();
    return QColor(image.pixel(image.width() / 2, image.height() / 2));
}

// The colour beside a button's text, inside its padding.
QColor padding_colour(QWidget* widget) {
    widget->ensurePolished();
    // Column 5 lies inside the left padding, away from the text, so glyph pixels do not affect the
    // colour read.
    const QImage image = widget->grab().toImage();
    return QColor(image.pixel(5, image.height() / 2));
}

// Compares red, green and blue separately, each within `tolerance`, and ignores alpha. For
// example, #7051ed and #7455ea differ by at most 4 per channel and pass with a tolerance of 6.
bool near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

class TestTheme : public QObject {
    Q_OBJECT
private slots:
    // Resets the application-wide style sheet after each test, so one theme cannot leak into the
    // next check.
    void cleanup() { qApp->setStyleSheet(QString()); }

    void composition_order_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("expected");
        // Dark is the base and modern layers. Light appends its two layers, and glass appends its
        // own layer after the full light stack. An unknown name or an empty name falls back to
        // dark, so parse_theme must return a value for both.
        QTest::newRow("dark") << "dark" << STYLE + MODERN_STYLE;
        QTest::newRow("light") << "light"
                               << STYLE + MODERN_STYLE + LIGHT_STYLE + LIGHT_MODERN_STYLE;
        QTest::newRow("glass") << "glass"
                               << STYLE + MODERN_STYLE + LIGHT_STYLE + LIGHT_MODERN_STYLE +
                                      GLASS_STYLE;
        QTest::newRow("unknown is dark") << "sepia" << STYLE + MODERN_STYLE;
        QTest::newRow("empty is dark") << "" << STYLE + MODERN_STYLE;
    }
    void composition_order() {
        QFETCH(QString, theme);
        QFETCH(QString, expected);
        // An exact string match also checks order. This matters because a later rule in a style
        // sheet overrides an earlier one of equal specificity.
        QCOMPARE(app_style(*parse_theme(theme)), expected);
    }

    void palette_applied_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("shell");
        QTest::addColumn<QString>("text_card");
        QTest::addColumn<QString>("selected_card");
        QTest::addColumn<QString>("app_title");
        QTest::addColumn<QString>("default_text");
        QTest::addColumn<QString>("selection_primary"); // glass inherits it from the light rules
        QTest::newRow("dark") << "dark"
                              << "#0d1622"
                              << "#151f36"
                              << "#242044"
                              << "#f7f8fc"
                              << "#e8eaf1"
                              << "#7051ed";
        QTest::newRow("light") << "light"
                               << "#fbfcfe"
                               << "#f8f7ff"
                               << "#f1ecff"
                               << "#141722"
                               << "#252735"
                               << "#7051ed";
        // Glass has empty frame colours, so the exact shell and card checks are skipped for it.
        // The light-derived rules still fix its selection button colour.
        QTest::newRow("glass") << "glass"
                               << ""
                               << ""
                               << ""
                               << "#17232b"
                               << "#25303a"
                               << "#7051ed";
    }
    void palette_applied() {
        QFETCH(QString, theme);
        QFETCH(QString, shell);
        QFETCH(QString, text_card);
        QFETCH(QString, selected_card);
        QFETCH(QString, app_title);
        QFETCH(QString, default_text);
        QFETCH(QString, selection_primary);
        // The sheet is set on the application, so every widget built below is styled by it.
        qApp->setStyleSheet(app_style(*parse_theme(theme)));

        QWidget host;
        host.resize(200, 200);
        auto* layout = new QVBoxLayout(&host);
        auto* shell_frame = new QFrame(&host);
        shell_frame->setObjectName("shell");
        shell_frame->setMinimumSize(60, 40);
        auto* text_card_frame = new QFrame(&host);
        text_card_frame->setObjectName("card");
        // The textCard and selected dynamic properties are what property selectors match. The
        // selected frame also carries textCard, so it tests the combined selector.
        text_card_frame->setProperty("textCard", true);
        text_card_frame->setMinimumSize(60, 40);
        auto* selected_frame = new QFrame(&host);
        selected_frame->setObjectName("card");
        selected_frame->setProperty("textCard", true);
        selected_frame->setProperty("selected", true);
        selected_frame->setMinimumSize(60, 40);
        auto* title = new QLabel("Quillora", &host);
        title->setObjectName("appTitle");
        auto* plain = new QLabel("x", &host);
        auto* primary = new QPushButton("Копировать всё", &host);
        primary->setObjectName("selectionPrimaryButton");
        // Each pointer is cast to QWidget* so the braced list has a single element type.
        for (QWidget* w :
             {static_cast<QWidget*>(shell_frame), static_cast<QWidget*>(text_card_frame),
              static_cast<QWidget*>(selected_frame), static_cast<QWidget*>(title),
              static_cast<QWidget*>(plain), static_cast<QWidget*>(primary)})
            layout->addWidget(w);
        host.show();
        // Waiting for exposure lets the layout settle the frame sizes before anything is grabbed.
        QVERIFY(QTest::qWaitForWindowExposed(&host));

        if (!shell.isEmpty()) {
            QCOMPARE(centre_colour(shell_frame).name(), shell);
            QCOMPARE(centre_colour(text_card_frame).name(), text_card);
            QCOMPARE(centre_colour(selected_frame).name(), selected_card);
        } else {
            // Glass replaces the light text-card colour with its translucent gradient.
            QVERIFY(centre_colour(text_card_frame).name() != QString("#f8f7ff"));
        }
        // Label colours are read from the palette, which the style sheet sets when the widget is
        // polished during show.
        QCOMPARE(title->palette().color(QPalette::WindowText).name(), app_title);
        QCOMPARE(plain->palette().color(QPalette::WindowText).name(), default_text);
        // On failure the message prints the colour actually found.
        QVERIFY2(near(padding_colour(primary), QColor(selection_primary), 6),
                 qPrintable(padding_colour(primary).name()));
        // The title is 15 px in glass and 16 px in the other themes, and bold in all of them.
        QCOMPARE(title->font().pixelSize(), theme == "glass" ? 15 : 16);
        QVERIFY(title->font().bold());
    }

    void upload_button_gradient_per_theme_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("centre"); // the gradient's middle stop
        QTest::newRow("dark") << "dark"
                              << "#8b55f4";
        QTest::newRow("glass") << "glass"
                               << "#7a72de";
    }
    // The button is never shown. grab() still renders it with the current sheet, and the centre of
    // a 100×100 button is where the gradient's middle stop falls.
    void upload_button_gradient_per_theme() {
        QFETCH(QString, theme);
        QFETCH(QString, centre);
        qApp->setStyleSheet(app_style(*parse_theme(theme)));
        QPushButton button;
        button.setObjectName("uploadButton");
        button.resize(100, 100);
        const QColor got = centre_colour(&button);
        QVERIFY2(near(got, QColor(centre), 12), qPrintable(got.name()));
    }

    void tab_icon_colours_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<QString>("unchecked");
        QTest::newRow("dark") << "dark"
                              << "#6C4CFF"
                              << "#748096";
        QTest::newRow("light") << "light"
                               << "#6C4CFF"
                               << "#748096";
        QTest::newRow("glass") << "glass"
                               << "#5574D4"
                               << "#71818B";
    }
    void tab_icon_colours() {
        QFETCH(QString, theme);
        QFETCH(QString, checked);
        QFETCH(QString, unchecked);
        // Expected colours are uppercase hex strings, so the comparison is exact text. Dark and
        // light share one pair of colours; glass has its own.
        QCOMPARE(tab_icon_color(*parse_theme(theme), true), checked);
        QCOMPARE(tab_icon_color(*parse_theme(theme), false), unchecked);
    }

    // Each row maps the window into the snapshot. In row one the centre x is 300, past the
    // boundary at 200, so the colour is blue. In row two 101 × 1.5 = 151.5 rounds to 152, and the
    // centre near x 61 is red. In row three the screen origin 1000 is subtracted, so x 1250
    // becomes 250, which is blue.
    void backdrop_cut_data() {
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRgb>("colour"); // the snapshot's colour under the window
        // The snapshot's left half is red, the right half blue.
        QTest::newRow("ratio 1, right half")
            << 1.0 << QRect(0, 0, 400, 300) << QRect(250, 100, 100, 80) << QSize(100, 80)
            << qRgb(0, 0, 255);
        QTest::newRow("ratio 1.5 cuts device pixels")
            << 1.5 << QRect(0, 0, 400, 300) << QRect(11, 20, 101, 50) << QSize(152, 75)
            << qRgb(255, 0, 0);
        QTest::newRow("second screen offset")
            << 1.0 << QRect(1000, 0, 400, 300) << QRect(1250, 10, 60, 60) << QSize(60, 60)
            << qRgb(0, 0, 255);
    }
    void backdrop_cut() {
        QFETCH(qreal, ratio);
        QFETCH(QRect, screen);
        QFETCH(QRect, window);
        QFETCH(QSize, size);
        QFETCH(QRgb, colour);
        // The image is sized in device pixels. At ratio 1.5, the 400×300 screen becomes 600×450.
        QImage desktop(qRound(screen.width() * ratio), qRound(screen.height() * ratio),
                       QImage::Format_RGB32);
        desktop.fill(Qt::blue);
        for (int y = 0; y < desktop.height(); ++y)
            for (int x = 0; x < desktop.width() / 2; ++x)
                desktop.setPixel(x, y, qRgb(255, 0, 0));
        QPixmap snapshot = QPixmap::fromImage(desktop);
        // With the ratio set, the snapshot's logical size equals the screen rectangle's size.
        snapshot.setDevicePixelRatio(ratio);

        const QPixmap cut = blurred_backdrop_cut(snapshot, screen, window);
        QCOMPARE(cut.size(), size);
        // The cut keeps the snapshot's device pixel ratio, so its size is in device pixels.
        QCOMPARE(cut.devicePixelRatio(), ratio);
        const QImage image = cut.toImage();
        // The centre sits far from the red/blue boundary, so blurring leaves it near the pure
        // colour. A tolerance of 8 absorbs the small remaining shift.
        QVERIFY(near(QColor(image.pixel(size.width() / 2, size.height() / 2)), QColor(colour), 8));
    }

    void backdrop_cut_rounds_halves_to_even() {
        // 0.5 × 3 = 1.5 → 2 and 0.5 × 5 = 2.5 → 2: x lands on 2 either way;
        // the width 5 × 0.5 = 2.5 → 2 and 7 × 0.5 = 3.5 → 4.
        QImage desktop(100, 100, QImage::Format_RGB32);
        // Only the size is checked, so a plain fill is enough. At ratio 0.5, the 100×100 image
        // covers the 200×200 screen.
        desktop.fill(Qt::white);
        QPixmap snapshot = QPixmap::fromImage(desktop);
        snapshot.setDevicePixelRatio(0.5);
        QCOMPARE(blurred_backdrop_cut(snapshot, QRect(0, 0, 200, 200), QRect(3, 5, 5, 7)).size(),
                 QSize(2, 4));
    }

    void nothing_to_cut() {
        QPixmap snapshot(100, 100);
        snapshot.fill(Qt::white);
        // A null snapshot must give a null cut.
        QVERIFY(
            blurred_backdrop_cut(QPixmap(), QRect(0, 0, 100, 100), QRect(0, 0, 10, 10)).isNull());
        // An empty screen rectangle must also give a null cut, even with a valid snapshot.
        QVERIFY(blurred_backdrop_cut(snapshot, QRect(), QRect(0, 0, 10, 10)).isNull());
    }
};

QTEST_MAIN(TestTheme)
#include "test_theme.moc"
