/*
 * Checks that the native event filter and hotkey registration both decline here: neither text can
 * be registered, and events from other platforms, or with no message, pass through without a press
 * being signalled.
 */
#include "desktop/hotkey_filter.h"

#include <QSignalSpy>
#include <QtTest>

using namespace quillora;

class TestHotkeyFilter : public QObject {
    Q_OBJECT
private slots:
    void registering_data() {
        QTest::addColumn<QString>("sequence");
        QTest::newRow("valid") << "Ctrl+Alt+V";
        QTest::newRow("rejected text") << "Ctrl+Alt+Ü+Ö";
    }

    void registering() {
        // Without system hotkeys nothing can be registered, whatever the text.
        QFETCH(QString, sequence);
        QVERIFY(!register_hotkey(sequence, 1));
    }

    void other_systems_events_pass_through() {
        HotkeyFilter filter;
        QSignalSpy pressed(&filter, &HotkeyFilter::hotkey_pressed);
        int not_a_message = 0;
        // The filter returns false, so the event goes on to Qt, both for a non-Windows event type
        // with some non-message pointer and for the Windows type with a null message.
        QVERIFY(!filter.nativeEventFilter("xcb_generic_event_t", &not_a_message, nullptr));
        QVERIFY(!filter.nativeEventFilter("windows_generic_MSG", nullptr, nullptr));
        QCOMPARE(pressed.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestHotkeyFilter)
#include "test_hotkey_filter.moc"
