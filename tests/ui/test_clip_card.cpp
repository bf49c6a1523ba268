// One card per kind: what it shows, its menu, its copy button, its hover
// preview button and its clicks.

#include "components/icon_painter.h"
#include "components/preview_popups.h"
#include "components/progress_widgets.h"
#include "components/styled_widgets.h"
#include "history/clip_item.h"
#include "history/display_format.h"
#include "history/history_store.h"
#include "ui/clip_card.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace quillora;

namespace {

// Builds an entry of the named kind with a fixed creation time and digest; parse_item_kind is
// dereferenced, so the kind must be one it knows.
std::shared_ptr<ClipItem> make(const QString& kind, const QString& content,
                               const QString& category = "other") {
    auto item = std::make_shared<ClipItem>(*parse_item_kind(kind), content, 1714567389, "digest");
    item->category = category;
    return item;
}

// Opens the card's menu and renders it as strings, a separator as an em dash and a disabled action
// with " (off)" appended, so a whole menu is compared as one QStringList; the menu is closed
// before returning.
QStringList menu_texts(ClipCard& card) {
    card.show_context_menu(QPoint(0, 0));
    QStringList out;
    for (QAction* a : card.context_menu->actions())
        out << (a->isSeparator() ? QString("—") : a->text() + (a->isEnabled() ? "" : " (off)"));
    card.context_menu->close();
    return out;
}

} // namespace

class TestClipCard : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // Paths that data rows name as "@png" and "@pdf" and the test functions swap in for those
    // placeholders.
    QString png, pdf;

private slots:
    // Writes a 400×200 PNG, whose dimensions and byte size appear in the image rows' meta, and a
    // four-byte PDF with a Cyrillic name that serves as the attachment present on disk.
    void initTestCase() {
        png = dir.filePath("shot.png");
        QImage image(400, 200, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(png));
        pdf = dir.filePath("Отчёт за май.pdf");
        QFile file(pdf);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("%PDF");
    }

    // Each row gives the entry (kind, content, category, size_bytes), the view mode by name and
    // the compact flag, then the expected card height, title object name and meta text; "@size" in
    // a meta is replaced with the PNG's formatted size.
    void content_per_kind_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("category");
        QTest::addColumn<qlonglong>("size_bytes");
        QTest::addColumn<QString>("view_mode");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("title_name");
        QTest::addColumn<QString>("meta");
        QTest::newRow("text list, five Cyrillic letters")
            << "text"
            << "Слово"
            << "other" << 0LL << "list" << false << 90 << "cardTitle"
            << "5 симв.";
        // The meta counts characters, not UTF-16 units: "ok 👍" counts 4, though the emoji alone
        // takes two units.
        QTest::newRow("text with emoji counts characters")
            << "text"
            << "ok 👍"
            << "other" << 0LL << "grid" << false << 132 << "cardTitle"
            << "4 симв.";
        QTest::newRow("code grid") << "text"
                                   << "def f():\n    return 1"
                                   << "code" << 0LL << "grid" << true << 170 << "codePreview"
                                   << "21 симв.";
        QTest::newRow("code list") << "text"
                                   << "x = 1"
                                   << "code" << 0LL << "list" << false << 106 << "codePreview"
                                   << "5 симв.";
        QTest::newRow("image grid") << "image"
                                    << "@png"
                                    << "other" << 0LL << "grid" << false << 160 << "cardTitle"
                                    << "400×200·@size·.PNG";
        QTest::newRow("image compact") << "image"
                                       << "@png"
                                       << "other" << 0LL << "grid" << true << 140 << "cardTitle"
                                       << "400×200·@size·.PNG";
        QTest::newRow("image list") << "image"
                                    << "@png"
                                    << "other" << 0LL << "list" << false << 82 << "cardTitle"
                                    << "400×200·@size·.PNG";
        // A missing image file yields an empty meta, which hides the meta label.
        QTest::newRow("missing image") << "image"
                                       << "/nowhere/x.jpg"
                                       << "other" << 0LL << "grid" << false << 160 << "cardTitle"
                                       << "";
        // 1536 bytes reads "1.5КБ", followed by the upper-case suffix.
        QTest::newRow("attachment with size")
            << "attachment"
            << "/f/Отчёт.pdf"
            << "other" << 1536LL << "list" << false << 90 << "cardTitle"
            << "1.5КБ·.PDF";
        // With size_bytes 0 the size is left out and only the suffix remains.
        QTest::newRow("attachment size 0")
            << "attachment"
            << "/f/Отчёт.pdf"
            << "other" << 0LL << "grid" << false << 132 << "cardTitle"
            << ".PDF";
        // A file name without a suffix shows ".FILE".
        QTest::newRow("attachment without suffix")
            << "attachment"
            << "/f/README"
            << "other" << 0LL << "grid" << false << 132 << "cardTitle"
            << ".FILE";
    }
    void content_per_kind() {
        QFETCH(QString, kind);
        QFETCH(QString, content);
        QFETCH(QString, category);
        QFETCH(qlonglong, size_bytes);
        QFETCH(QString, view_mode);
        QFETCH(bool, compact);
        QFETCH(int, height);
        QFETCH(QString, title_name);
        QFETCH(QString, meta);
        // Placeholders become real values; the formatted PNG size loses its spaces because the
        // expected meta strings contain none.
        auto item = make(kind, content == "@png" ? png : content, category);
        item->size_bytes = size_bytes;
        meta.replace("@size", format_bytes(double(QFileInfo(png).size())).remove(' '));
        ClipCard card(item, false, compact, *parse_view_mode(view_mode), Theme::Dark);
        QCOMPARE(card.objectName(), QString("card"));
        QCOMPARE(card.height(), height);
        QCOMPARE(card.title->objectName(), title_name);
        QCOMPARE(card.meta->text(), meta);
        // The meta label is hidden exactly when the expected text is empty.
        QCOMPARE(card.meta->isHidden(), meta.isEmpty());
        QCOMPARE(card.property("viewMode").toString(), view_mode);
        QCOMPARE(card.property("codeCard").toBool(), category == "code");
        QCOMPARE(card.property("textCard").toBool(), kind == "text");
        QCOMPARE(card.property("compactGrid").toBool(), compact);
        QCOMPARE(card.copy_button->objectName(), QString("cardAction"));
        QCOMPARE(card.copy_button->size(), QSize(28, 28));
        QCOMPARE(card.favorite_button->toolTip(), QString("В избранное"));
        // Attachments get a transfer overlay and no hover preview button; every other kind gets
        // the reverse.
        QCOMPARE(bool(card.hover_preview_button), kind != "attachment");
        QCOMPARE(bool(card.transfer_overlay), kind == "attachment");
        // Grid images show a preview in place of the title: 62 px tall when compact, 82 otherwise,
        // with a null pixmap when the file is missing.
        if (kind == "image" && view_mode == "grid") {
            QVERIFY(card.image_preview);
            QCOMPARE(card.image_preview->height(), compact ? 62 : 82);
            QCOMPARE(card.image_preview->pixmap().isNull(), content != "@png");
            QVERIFY(card.title->isHidden());
        }
        // List images show a 64×46 icon and a title starting "Изображение_".
        if (kind == "image" && view_mode == "list") {
            QCOMPARE(card.type_icon->size(), QSize(64, 46));
            QVERIFY(card.title->text().startsWith("Изображение_"));
        }
        if (kind == "attachment")
            QCOMPARE(card.title->toolTip(), ClipCard::attachment_display_name(*item));
    }

    // A second card for the same image adds nothing to the ImagePreview memo and shows the first
    // card's pixmap, with the same cacheKey.
    void thumbnail_comes_from_the_memo() {
        auto item = make("image", png);
        ClipCard first(item, false, false, ViewMode::Grid, Theme::Dark);
        const int memo = icon_memo_size(IconMemo::ImagePreview);
        ClipCard second(item, false, false, ViewMode::Grid, Theme::Dark);
        QCOMPARE(icon_memo_size(IconMemo::ImagePreview), memo);
        QCOMPARE(second.image_preview->pixmap().cacheKey(),
                 first.image_preview->pixmap().cacheKey());
    }

    // The device part of the timestamp: a local entry shows COMPUTERNAME as it was when the card
    // was built, and without it device_name falls back to "Этот компьютер"; an entry with
    // source_device shows that name, and the network tip reads local-only until server_id is set,
    // then synchronized.
    void time_and_device_line() {
        auto item = make("text", "x");
        qputenv("COMPUTERNAME", "WORKSTATION-7");
        ClipCard local(item, false, false, ViewMode::Grid, Theme::Dark);
        QVERIFY(local.timestamp->text().endsWith("  ·  WORKSTATION-7"));
        qunsetenv("COMPUTERNAME");
        QCOMPARE(ClipCard::device_name(*item), QString("Этот компьютер"));
        item->source_device = "Телефон";
        ClipCard remote(item, false, false, ViewMode::List, Theme::Dark);
        QCOMPARE(remote.timestamp->text(), format_card_time(item->created) + "  ·  Телефон");
        QCOMPARE(remote.network_status->tip_text(),
                 QString("Запись доступна только локально на этом устройстве"));
        item->server_id = "s1";
        ClipCard synced(item, false, false, ViewMode::List, Theme::Dark);
        QCOMPARE(synced.network_status->tip_text(),
                 QString("Запись синхронизирована и доступна на других устройствах"));
    }

    // A favourite replaces "Удалить запись" with a disabled hint and, for text, adds a hotkey
    // entry; images offer full view and download; an attachment whose file exists adds "Показать в
    // проводнике", one whose file is elsewhere offers only download.
    void context_menu_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("favorite");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("text") << "text"
                              << "hi" << false
                              << QStringList{"Показать весь текст", "Копировать",
                                             "Скопировать несколько", "—", "Удалить запись"};
        QTest::newRow("favourite text") << "text"
                                        << "hi" << true
                                        << QStringList{"Показать весь текст",
                                                       "Копировать",
                                                       "Скопировать несколько",
                                                       "—",
                                                       "Сначала уберите из избранного (off)",
                                                       "Назначить горячую клавишу"};
        QTest::newRow("favourite image")
            << "image"
            << "/nowhere/a.png" << true
            << QStringList{
                   "Открыть полностью",     "Скачать", "Копировать",
                   "Скопировать несколько", "—",       "Сначала уберите из избранного (off)"};
        QTest::newRow("attachment present")
            << "attachment"
            << "@pdf" << false << QStringList{"Показать в проводнике", "Скачать", "Копировать",
                                              "Скопировать несколько", "—",       "Удалить запись"};
        QTest::newRow("attachment elsewhere")
            << "attachment"
            << "/nowhere/a.pdf" << false
            << QStringList{"Скачать", "Копировать", "Скопировать несколько", "—", "Удалить запись"};
    }
    void context_menu() {
        QFETCH(QString, kind);
        QFETCH(QString, content);
        QFETCH(bool, favorite);
        QFETCH(QStringList, entries);
        auto item = make(kind, content == "@pdf" ? pdf : content);
        item->is_favorite = favorite;
        ClipCard card(item, false, false, ViewMode::Grid, Theme::Dark);
        QCOMPARE(menu_texts(card), entries);
    }

    // Triggers every action of an attachment's menu once; each of the five request signals fires
    // exactly once and carries the card's own entry.
    void menu_actions_emit_requests() {
        auto item = make("attachment", pdf);
        ClipCard card(item, false, false, ViewMode::List, Theme::Dark);
        QSignalSpy reveal(&card, &ClipCard::reveal_requested);
        QSignalSpy download(&card, &ClipCard::download_requested);
        QSignalSpy copy(&card, &ClipCard::copy_requested);
        QSignalSpy multi(&card, &ClipCard::multi_select_requested);
        QSignalSpy remove(&card, &ClipCard::delete_requested);
        card.show_context_menu(QPoint(0, 0));
        for (QAction* a : card.context_menu->actions())
            a->trigger();
        for (QSignalSpy* spy : {&reveal, &download, &copy, &multi, &remove}) {
            QCOMPARE(spy->count(), 1);
            QCOMPARE(spy->first().first().value<ClipItemPtr>(), item);
        }
        // The menu's copy gives no check-mark feedback.
        QVERIFY(!card.copy_button->animation_active());
    }

    // Title, meta and timestamp use CustomContextMenu, and emitting their request opens the card's
    // own menu, whose first entry for text is "Показать весь текст"; the pointer does not clear at
    // once after close, so it is polled.
    void right_click_on_a_child_opens_the_card_menu() {
        ClipCard card(make("text", "hello"), false, false, ViewMode::List, Theme::Dark);
        for (QWidget* child : {static_cast<QWidget*>(card.title), static_cast<QWidget*>(card.meta),
                               static_cast<QWidget*>(card.timestamp)}) {
            QCOMPARE(child->contextMenuPolicy(), Qt::CustomContextMenu);
            emit child->customContextMenuRequested(QPoint(1, 1));
            QVERIFY(card.context_menu);
            QCOMPARE(card.context_menu->actions().first()->text(), QString("Показать весь текст"));
            card.context_menu->close();
            QTRY_VERIFY(!card.context_menu);
        }
    }

    // A second click while the check-mark animation runs sends no copy; once animation_finished
    // fires the icon is back to the 17 px copy icon in "#6C4CFF", and the next click copies again.
    void copy_button_copies_once_per_animation() {
        ClipCard card(make("text", "hello"), false, false, ViewMode::Grid, Theme::Dark);
        QSignalSpy copies(&card, &ClipCard::copy_requested);
        QSignalSpy finished(card.copy_button, &AnimatedCopyButton::animation_finished);
        const qint64 copy_icon = card.copy_button->icon().cacheKey();
        card.copy_button->click();
        card.copy_button->click();
        QCOMPARE(copies.count(), 1);
        QVERIFY(card.copy_button->icon().cacheKey() != copy_icon);
        QVERIFY(finished.wait(3000));
        QCOMPARE(card.copy_button->icon().cacheKey(),
                 make_ui_icon("copy", 17, "#6C4CFF").cacheKey());
        card.copy_button->click();
        QCOMPARE(copies.count(), 2);
    }

    // The card is built selected; pressing the title requests selection with false as its second
    // argument, while the favourite button only requests favourite, with true, since the entry is
    // not yet one.
    void left_press_requests_selection_and_buttons_work_normally() {
        auto item = make("text", "hello");
        ClipCard card(item, true, false, ViewMode::List, Theme::Dark);
        QCOMPARE(card.property("selected").toBool(), true);
        QSignalSpy selection(&card, &ClipCard::selection_requested);
        QSignalSpy favorite(&card, &ClipCard::favorite_requested);
        QTest::mousePress(card.title, Qt::LeftButton);
        QCOMPARE(selection.count(), 1);
        QCOMPARE(selection.first().at(1).toBool(), false);
        QTest::mouseClick(card.favorite_button, Qt::LeftButton);
        QCOMPARE(selection.count(), 1);
        QCOMPARE(favorite.count(), 1);
        QCOMPARE(favorite.first().at(1).toBool(), true);
    }

    // A one-line text gets no preview button, two hundred repeated words do, and an image always
    // does.
    void hover_preview_button_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("shown");
        QTest::newRow("one line") << "text"
                                  << "short" << false;
        QTest::newRow("long text") << "text" << QString("слово ").repeated(200) << true;
        QTest::newRow("image") << "image"
                               << "@png" << true;
    }
    void hover_preview_button() {
        QFETCH(QString, kind);
        QFETCH(QString, content);
        QFETCH(bool, shown);
        QWidget host;
        host.resize(300, 300);
        // Placed in a shown host so it gets real geometry; with width 280 and a 38 px button, the
        // button sits (280 − 38) / 2 = 121 px from the left and is centred vertically the same
        // way.
        auto* card = new ClipCard(make(kind, content == "@png" ? png : content), false, false,
                                  ViewMode::Grid, Theme::Dark, {}, &host);
        card->setGeometry(0, 0, 280, card->height());
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QCOMPARE(card->hover_preview_button->pos(),
                 QPoint((280 - 38) / 2, (card->height() - 38) / 2));
        // Entering starts the hover timer only for cards with something to preview; after 1.3 s
        // the button is visible for exactly those.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(card, &enter);
        QCOMPARE(card->hover_preview_timer->isActive(), shown);
        QTest::qWait(1300);
        QCOMPARE(card->hover_preview_button->isVisible(), shown);
        if (shown) {
            // The button fades in through its opacity effect, so full opacity is polled before
            // leaving hides it again.
            QTRY_COMPARE(card->hover_preview_effect->opacity(), 1.0);
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(card, &leave);
            QTRY_VERIFY(card->hover_preview_button->isHidden());
        }
    }

    // Leaving 300 ms after entering, before the button would appear, keeps it hidden even a second
    // later.
    void leaving_early_shows_nothing() {
        ClipCard card(make("image", png), false, false, ViewMode::Grid, Theme::Dark);
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(&card, &enter);
        QTest::qWait(300);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&card, &leave);
        QTest::qWait(1000);
        QVERIFY(card.hover_preview_button->isHidden());
    }

    // A failed state with total 0 shows "!" in the overlay; passing nullopt deactivates the
    // overlay and hides it.
    void transfer_state_reaches_the_overlay() {
        QVariantMap state{{"action", "Загрузка"}, {"done", 0}, {"total", 0}, {"failed", true}};
        ClipCard card(make("attachment", pdf), false, false, ViewMode::Grid, Theme::Dark, state);
        QVERIFY(card.transfer_overlay->active);
        QCOMPARE(card.transfer_overlay->centre_text(), QString("!"));
        card.set_transfer_progress(std::nullopt);
        QVERIFY(!card.transfer_overlay->active);
        QVERIFY(card.transfer_overlay->isHidden());
    }

    // Opening the text preview again replaces the first popup, which is then deleted; the new
    // popup's copy and favourite buttons emit the card's signals, favourite with true, and closing
    // it clears text_popup.
    void popups_report_back_through_the_card() {
        auto item = make("text", "hello");
        ClipCard card(item, false, false, ViewMode::Grid, Theme::Dark);
        QSignalSpy copies(&card, &ClipCard::copy_requested);
        QSignalSpy favorites(&card, &ClipCard::favorite_requested);
        card.show_text_preview(&card);
        QPointer<TextPreviewPopup> first = card.text_popup;
        QVERIFY(first);
        card.show_text_preview(&card);
        QTRY_VERIFY(first.isNull());
        card.text_popup->copy_button->click();
        card.text_popup->favorite_button->click();
        QCOMPARE(copies.count(), 1);
        QCOMPARE(favorites.count(), 1);
        QCOMPARE(favorites.first().at(1).toBool(), true);
        card.text_popup->close();
        QTRY_VERIFY(card.text_popup.isNull());
    }
};

QTEST_MAIN(TestClipCard)
#include "test_clip_card.moc"
