// Which favourite texts get a system-wide combination, and under which id.
#include "desktop/favorite_hotkeys.h"

#include <QSignalSpy>
#include <QtTest>

using namespace quillora;

namespace {

std::shared_ptr<ClipItem> entry(const QString& kind, const QString& content, bool favorite,
                                const QString& hotkey) {
    // The kind text is looked up with parse_item_kind and dereferenced, so only kinds it accepts
    // may be passed; the content also fills the item's other text argument.
    auto item = std::make_shared<ClipItem>(*parse_item_kind(kind), content, 1.0, content);
    item->is_favorite = favorite;
    item->favorite_hotkey = hotkey;
    return item;
}

// Stands in for the system's registration. registered holds the sequences bound now, by id.
// unregistered logs every release in order. Any sequence in refused is declined. The callbacks
// capture this, so the FakeSystem must outlive the FavoriteHotkeys it makes.
struct FakeSystem {
    QMap<int, QString> registered;
    QList<int> unregistered;
    QSet<QString> refused;

    FavoriteHotkeys hotkeys() {
        return FavoriteHotkeys(
            [this](const QString& sequence, int id) {
                // A declined sequence returns before it is recorded, so it never shows up in
                // registered.
                if (refused.contains(sequence))
                    return false;
                registered.insert(id, sequence);
                return true;
            },
            [this](int id) {
                unregistered << id;
                registered.remove(id);
            });
    }
};

} // namespace

class TestFavoriteHotkeys : public QObject {
    Q_OBJECT
private slots:
    // The candidates are favourite text entries that have a combination: the picture, the
    // non-favourite and the empty combination are skipped, so "fav 0" to "fav 10" take positions 3
    // to 13 and ids from 100.
    void the_first_ten_favourite_texts_are_bound() {
        FakeSystem system;
        FavoriteHotkeys hotkeys = system.hotkeys();
        std::vector<std::shared_ptr<const ClipItem>> items;
        items.push_back(entry("image", "picture", true, "Ctrl+1")); // pictures are never bound
        items.push_back(entry("text", "not a favourite", false, "Ctrl+2"));
        items.push_back(entry("text", "no combination", true, ""));
        for (int i = 0; i < 11; ++i)
            items.push_back(
                entry("text", QString("fav %1").arg(i), true, QString("Ctrl+Alt+%1").arg(i % 10)));
        system.refused.insert("Ctrl+Alt+1"); // taken by another program

        hotkeys.setup_favorite_hotkeys(items);
        // Ten ids, 100 to 109, go to "fav 0" to "fav 9"; "fav 1" is refused, which leaves 9.
        QCOMPARE(hotkeys.bindings().size(), 9);
        QCOMPARE(hotkeys.entry_for(100)->content, QString("fav 0"));
        // Id 101 stays empty rather than moving "fav 2" down to it.
        QVERIFY(!hotkeys.entry_for(101)); // refused, and its id is not reused
        QCOMPARE(hotkeys.entry_for(102)->content, QString("fav 2"));
        QCOMPARE(hotkeys.entry_for(109)->content, QString("fav 9"));
        // "fav 10" is the eleventh candidate, past 109, so it is not bound even though its
        // Ctrl+Alt+0 is free.
        QVERIFY(!hotkeys.entry_for(110));
        QCOMPARE(system.registered.value(109), QString("Ctrl+Alt+9"));

        // A rebuild releases what was bound before.
        items.erase(items.begin() + 3); // "fav 0" leaves the history
        system.refused.clear();
        hotkeys.setup_favorite_hotkeys(items);
        // Each of the nine earlier bindings is released before anything is bound again.
        QCOMPARE(system.unregistered.size(), 9);
        // With nothing refused now, "fav 1" to "fav 10" take 100 to 109, and "fav 10" binds
        // Ctrl+Alt+0.
        QCOMPARE(hotkeys.entry_for(100)->content, QString("fav 1"));
        QCOMPARE(hotkeys.entry_for(109)->content, QString("fav 10"));
    }

    // A binding pastes the entry it was made for, with its text of the moment.
    // Stored before the editors refused them, or arriving from another device.
    void combinations_the_editor_refuses_are_never_bound_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("copy") << "Ctrl+C";
        // The refusal ignores case, so lower-case text is still refused.
        QTest::newRow("paste") << "ctrl+v";
        QTest::newRow("a bare letter") << "Q";
        QTest::newRow("shift and a digit") << "Shift+5";
        QTest::newRow("does not parse") << "Ctrl+Alt+ü+";
    }
    void combinations_the_editor_refuses_are_never_bound() {
        QFETCH(QString, stored);
        FakeSystem system;
        FavoriteHotkeys hotkeys = system.hotkeys();
        std::vector<std::shared_ptr<const ClipItem>> items{
            entry("text", "refused", true, stored), entry("text", "kept", true, "Ctrl+Alt+2")};
        hotkeys.setup_favorite_hotkeys(items);
        QVERIFY(!system.registered.values().contains(stored));
        // The refused entry keeps id 100 unbound, so the next candidate still gets 101.
        QCOMPARE(system.registered.value(101), QString("Ctrl+Alt+2")); // ids stay by position
        QCOMPARE(hotkeys.set_aside().size(), 1);
        // The set-aside note names the combination that was stored.
        QVERIFY(hotkeys.set_aside().first().contains(stored));
    }

    // The window's three from settings.json meet the same refusals.
    void stored_window_combinations_the_settings_refuse_are_never_bound() {
        QMap<int, QString> registered;
        GlobalHotkeys hotkeys;
        hotkeys.set_system(
            [&](const QString& sequence, int id) {
                registered.insert(id, sequence);
                return true;
            },
            [&](int id) { registered.remove(id); });
        hotkeys.register_window_hotkeys({"Ctrl+C", "Ctrl+Alt+X", "E"});
        // Window combinations get ids 1 to 3 by their place in the list; Ctrl+C and the bare E are
        // refused, so only id 2 is bound.
        QCOMPARE(registered, (QMap<int, QString>{{2, "Ctrl+Alt+X"}}));
        QCOMPARE(hotkeys.set_aside().size(), 2);
        // Set-aside notes follow the list's order, so the first one is Ctrl+C's.
        QVERIFY(hotkeys.set_aside().at(0).contains("Ctrl+C"));
    }

    // Taken by another program while an editor had let it go: said, not dropped.
    void a_combination_taken_meanwhile_is_reported() {
        QSet<QString> taken;
        GlobalHotkeys hotkeys;
        // The id is ignored: registration fails only for a sequence in taken.
        hotkeys.set_system([&](const QString& sequence, int) { return !taken.contains(sequence); },
                           [](int) {});
        QSignalSpy lost(&hotkeys, &GlobalHotkeys::bindings_lost);
        hotkeys.register_window_hotkeys({"Ctrl+Alt+V", "Ctrl+Alt+X", "Ctrl+Alt+E"});
        hotkeys.suspend();
        taken.insert("Ctrl+Alt+X");
        hotkeys.resume();
        // After resume, what can no longer be registered is reported in a single bindings_lost
        // signal that lists its sequences.
        QCOMPARE(lost.count(), 1);
        QCOMPARE(lost.first().at(0).toStringList(), QStringList{"Ctrl+Alt+X"});
        QVERIFY(!hotkeys.bound().contains(2));
    }

    void a_binding_follows_its_entry() {
        FakeSystem system;
        FavoriteHotkeys hotkeys = system.hotkeys();
        const auto favourite = entry("text", "old", true, "Ctrl+Shift+F");
        hotkeys.setup_favorite_hotkeys({favourite});
        // entry_for hands back the same item that was bound, so a later change to its content
        // shows through.
        favourite->content = "new";
        QCOMPARE(hotkeys.entry_for(100)->content, QString("new"));
    }
};

QTEST_APPLESS_MAIN(TestFavoriteHotkeys)
#include "test_favorite_hotkeys.moc"
