/*
 * Checks the keyboard-language helpers. A language id maps to a short label and to the layout
 * string a toggle switches to. When no layouts can be read, the current label stays generic and
 * toggling reports failure.
 */
#include "desktop/keyboard_layout.h"

#include <QTest>

using namespace quillora;

class TestKeyboardLayout : public QObject {
    Q_OBJECT

private slots:
    void label_and_target_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("target");

        // Russian and English US point at each other: each target is the other row's language id
        // written as eight hex digits. Every other id, 0 included, gets the generic label and the
        // Russian row's opposite target.
        QTest::newRow("russian") << 0x0419 << "RU"
                                 << "00000409";
        QTest::newRow("english us") << 0x0409 << "EN"
                                    << "00000419";
        QTest::newRow("german") << 0x0407 << QStringLiteral("ЯЗ") << "00000419";
        QTest::newRow("english uk") << 0x0809 << QStringLiteral("ЯЗ") << "00000419";
        QTest::newRow("ukrainian") << 0x0422 << QStringLiteral("ЯЗ") << "00000419";
        QTest::newRow("unknown") << 0 << QStringLiteral("ЯЗ") << "00000419";
    }
    void label_and_target() {
        QFETCH(int, language);
        QFETCH(QString, label);
        QFETCH(QString, target);
        const auto id = static_cast<std::uint16_t>(language);
        QCOMPARE(keyboard_language_label(id), label);
        QCOMPARE(QString::fromStdString(keyboard_layout_toggle_target(id)), target);
    }

    void without_layouts_the_label_is_generic() {
        QCOMPARE(current_keyboard_language_label(), QStringLiteral("ЯЗ"));
        QVERIFY(!toggle_keyboard_layout());
    }
};

QTEST_APPLESS_MAIN(TestKeyboardLayout)
#include "test_keyboard_layout.moc"
