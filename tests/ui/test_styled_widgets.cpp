// The styled kit: dialog frame, drag, button row, menus, combo popups and the copy check mark.

#include "components/copied_feedback.h"
#include "components/styled_widgets.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

using namespace quillora;

namespace {

// Maps the global point into `target`'s coordinates and delivers the event through sendEvent, so
// the widget's handler has run before this returns. Moves carry no triggering button. The
// `buttons` argument still reports the left button as held, which is how a handler sees a drag in
// progress.
void send_mouse(QWidget* target, QEvent::Type type, const QPoint& global,
                Qt::MouseButtons buttons) {
    const QPointF local = target->mapFromGlobal(QPointF(global));
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Drags `handle` by `delta` with the left button.
void drag(QWidget* handle, const QPoint& delta) {
    // Starts from the handle's centre and moves in two steps, half the delta and then all of it,
    // so a handler that tracks motion between moves sees more than one step. The release reports
    // no buttons held.
    const QPoint start = handle->mapToGlobal(handle->rect().center());
    send_mouse(handle, QEvent::MouseButtonPress, start, Qt::LeftButton);
    send_mouse(handle, QEvent::MouseMove, start + delta / 2, Qt::LeftButton);
    send_mouse(handle, QEvent::MouseMove, start + delta, Qt::LeftButton);
    send_mouse(handle, QEvent::MouseButtonRelease, start + delta, Qt::NoButton);
}

} // namespace

class TestStyledWidgets : public QObject {
    Q_OBJECT
private slots:
    // The rows agree with a width of the asked width plus 20, with a floor of 265. For example,
    // 200 gives 265 and not 220, 390 gives 410 and 760 gives 780.
    void dialog_width_data() {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("width");
        QTest::newRow("narrower than the minimum") << 200 << 265;
        QTest::newRow("the minimum") << 245 << 265;
        QTest::newRow("information") << 390 << 410;
        QTest::newRow("settings") << 760 << 780;
    }
    void dialog_width() {
        QFETCH(int, asked);
        QFETCH(int, width);
        StyledDialog dialog(nullptr, "Заголовок", asked);
        // Equal minimum and maximum widths mean the width is fixed, not just preferred.
        QCOMPARE(dialog.minimumWidth(), width);
        QCOMPARE(dialog.maximumWidth(), width);
    }

    void dialog_frame() {
        StyledDialog dialog(nullptr, "Устройства");
        QCOMPARE(dialog.objectName(), QString("styledDialog"));
        QCOMPARE(dialog.windowTitle(), QString("Устройства"));
        QCOMPARE(dialog.title_label->text(), QString("Устройства"));
        QVERIFY(dialog.isModal());
        QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(dialog.testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(!dialog.windowIcon().isNull());
        QCOMPARE(dialog.panel->objectName(), QString("dialogPanel"));
        QVERIFY(dialog.panel->graphicsEffect());
        QCOMPARE(dialog.close_button->text(), QString("×"));
        QCOMPARE(dialog.close_button->objectName(), QString("windowButton"));
    }

    void action_row_data() {
        QTest::addColumn<QString>("reject");
        QTest::addColumn<QStringList>("buttons"); // object names, left to right
        QTest::newRow("default reject")
            << "Отмена" << QStringList{"dialogSecondaryButton", "dialogPrimaryButton"};
        // An empty reject text leaves out the secondary button, so only the primary one is in the
        // row.
        QTest::newRow("no reject") << "" << QStringList{"dialogPrimaryButton"};
    }
    void action_row() {
        QFETCH(QString, reject);
        QFETCH(QStringList, buttons);
        StyledDialog dialog(nullptr, "Очистить историю");
        dialog.add_actions("Удалить", reject);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Collects every panel button except the close button, and sorts them by x so the names
        // compare left to right whatever order findChildren returns.
        QList<QPushButton*> row;
        for (QPushButton* b : dialog.panel->findChildren<QPushButton*>())
            if (b != dialog.close_button)
                row.append(b);
        std::sort(row.begin(), row.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
        QStringList names;
        for (QPushButton* b : row)
            names << b->objectName();
        QCOMPARE(names, buttons);
        QCOMPARE(row.last()->text(), QString("Удалить"));
        // The row sits at the right edge of the panel.
        QVERIFY(row.last()->geometry().right() > dialog.panel->width() - 30);
        // The rightmost button is the primary one, and clicking it must end the dialog as
        // Accepted.
        row.last()->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void close_button_and_escape_reject_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("×") << false;
        QTest::newRow("Escape") << true;
    }
    void close_button_and_escape_reject() {
        QFETCH(bool, escape);
        StyledDialog dialog(nullptr, "Горячая клавиша");
        dialog.add_actions("Сохранить");
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Both paths must hide the dialog and leave the result Rejected, even though an accept
        // button exists.
        if (escape)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            dialog.close_button->click();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // The title label and the header move the window. The body label and bare panel area must not
    // move it.
    void drag_by_header_or_title_only() {
        StyledDialog dialog(nullptr, "Смена пароля", 330);
        auto* body = new QLabel("текст", dialog.panel);
        dialog.root->addWidget(body);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.move(100, 100);
        // QTRY is used because the window system may apply the move later than move() returns.
        QTRY_COMPARE(dialog.pos(), QPoint(100, 100));

        drag(dialog.title_label, QPoint(40, 25));
        // From (100, 100), dragging the title by (40, 25) lands at (140, 125). Dragging the header
        // by (-20, 5) then lands at (120, 130).
        QTRY_COMPARE(dialog.pos(), QPoint(140, 125));
        drag(dialog.header, QPoint(-20, 5));
        QTRY_COMPARE(dialog.pos(), QPoint(120, 130));
        drag(body, QPoint(50, 50));
        // A short wait lets any late move arrive before checking that nothing changed. QTRY can
        // only wait for a change, not prove there was none.
        QTest::qWait(20);
        QCOMPARE(dialog.pos(), QPoint(120, 130));
        drag(dialog.panel, QPoint(50, 50));
        QTest::qWait(20);
        QCOMPARE(dialog.pos(), QPoint(120, 130));
    }

    void information_message() {
        QString title, text;
        QStringList buttons;
        int width = 0;
        // show_styled_information runs its own modal loop and returns only when the dialog closes.
        // The inspection is therefore queued with a zero timer that fires inside that loop, and
        // accept() ends the loop.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<StyledDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            title = dialog->windowTitle();
            width = dialog->width();
            auto* label = dialog->panel->findChild<QLabel*>("dialogText");
            QVERIFY(label);
            text = label->text();
            QVERIFY(label->wordWrap());
            QVERIFY(label->minimumWidth() >= 330);
            for (QPushButton* b : dialog->panel->findChildren<QPushButton*>())
                if (b != dialog->close_button)
                    buttons << b->text();
            dialog->accept();
        });
        show_styled_information("Quillora уже запущен", "Первый абзац.\n\nВторой.");
        QCOMPARE(title, QString("Quillora уже запущен"));
        // 410 is the width the dialog_width "information" row gives for an asked width of 390.
        QCOMPARE(width, 410);
        QCOMPARE(text, QString("Первый абзац.\n\nВторой."));
        QCOMPARE(buttons, QStringList{"Понятно"});
    }

    // The submenu gets the same object name, frameless flags and translucency as its parent. Style
    // sheet rules that select by object name therefore match both menus.
    void menu_and_submenu_look_alike() {
        StyledMenu menu("Меню");
        QCOMPARE(menu.objectName(), QString("styledPopupMenu"));
        QVERIFY(menu.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(menu.windowFlags() & Qt::NoDropShadowWindowHint);
        QVERIFY(menu.testAttribute(Qt::WA_TranslucentBackground));
        StyledMenu* sub = menu.addMenu(QString("Категория"));
        QVERIFY(sub);
        QCOMPARE(sub->parent(), &menu);
        QCOMPARE(sub->title(), QString("Категория"));
        QCOMPARE(sub->objectName(), menu.objectName());
        QCOMPARE(sub->windowFlags() & (Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
                 menu.windowFlags() & (Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint));
        QVERIFY(sub->testAttribute(Qt::WA_TranslucentBackground));
        // addMenu must add exactly one action to the parent, and that action must carry the
        // returned submenu.
        QCOMPARE(menu.actions().size(), 1);
        QCOMPARE(menu.actions().first()->menu(), sub);
    }

    // The list view is checked before the popup exists. Its window is checked only after
    // showPopup, because the popup is a separate top-level window holding the view.
    void combo_popup_window_is_prepared() {
        QWidget host;
        auto* combo = new StyledComboBox(&host);
        combo->addItems({"Все", "Код", "Ссылки"});
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        auto* list = qobject_cast<QListView*>(combo->view());
        QVERIFY(list);
        QCOMPARE(list->objectName(), QString("comboPopup"));
        QCOMPARE(list->frameShape(), QFrame::NoFrame);
        QVERIFY(list->uniformItemSizes());
        QCOMPARE(list->spacing(), 1);
        QCOMPARE(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

        combo->showPopup();
        QWidget* popup = combo->view()->window();
        QVERIFY(popup != &host);
        QTRY_VERIFY(popup->isVisible());
        // Lets queued events run before the popup window's name and flags are read.
        QTest::qWait(0);
        QCOMPARE(popup->objectName(), QString("comboPopupWindow"));
        QVERIFY(popup->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(popup->windowFlags() & Qt::NoDropShadowWindowHint);
        QVERIFY(popup->testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(popup->isVisible());
        combo->hidePopup();
    }

    // The second call comes while the check mark is still shown. After the extra wait the text
    // must still be the original. The second call therefore must not have taken "✓" as the text to
    // restore.
    void button_shows_a_check_for_a_moment() {
        QPushButton button("Копировать всё");
        show_button_copied_feedback(&button);
        QCOMPARE(button.text(), QStringLiteral("✓"));
        show_button_copied_feedback(&button); // a second click while it shows
        QTRY_COMPARE_WITH_TIMEOUT(button.text(), QStringLiteral("Копировать всё"), 2000);
        QTest::qWait(800); // both restores have run
        QCOMPARE(button.text(), QStringLiteral("Копировать всё"));
    }
};

// QTEST_MAIN creates the QApplication and runs each private slot. A slot with a _data companion
// runs once per row.
QTEST_MAIN(TestStyledWidgets)
#include "test_styled_widgets.moc"
