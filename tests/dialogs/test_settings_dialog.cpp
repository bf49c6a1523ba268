// The settings dialog: saving local settings, hotkey validation, the account
// form's own checks and how account data is shown.
#include "cloud/cloud_sync.h"
#include "config/constants.h"
#include "config/preferences.h"
#include "config/settings.h"
#include "desktop/favorite_hotkeys.h"
#include "desktop/global_hotkeys.h"
#include "dialogs/settings_dialog.h"
#include "history/history_store.h"
#include "support/test_env.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFrame>
#include <QImage>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtTest>

using namespace quillora;

namespace {

struct Fixture {
    Fixture() {
        settings = std::make_unique<Settings>();
        store = std::make_unique<HistoryStore>();
    }
    // The dialog with a host that records what it was asked to do.
    std::unique_ptr<SettingsDialog> dialog() {
        SettingsDialog::Host host;
        host.apply_theme = [this](Theme theme) { themes << theme_name(theme); };
        // Like the system: an id lets go of its combination first, and a
        // combination held by another id (or another program) is refused.
        hotkeys.set_system(
            [this](const QString& sequence, int id) {
                registered << QString("%1=%2").arg(id).arg(sequence);
                held.remove(id);
                if (refused.contains(sequence) || held.values().contains(sequence))
                    return false;
                held.insert(id, sequence);
                return true;
            },
            [this](int id) { held.remove(id); }, [this] { return hotkeys_available; });
        host.hotkeys = &hotkeys;
        host.play_sound = [this](const QString& kind) { sounds << kind; };
        host.warn = [this](const QString& title, const QString& message) {
            warnings << title;
            messages << message;
        };
        host.favorite_hotkeys = [this] { return favorite_used_hotkeys(store->items()); };
        host.preferences = &preferences;
        host.autostart_enabled = [] { return false; };
        host.set_autostart = [this](bool on) { autostart = on; };
        host.after_save = [this] { ++saved; };
        return std::make_unique<SettingsDialog>(nullptr, *settings, *store, nullptr,
                                                std::move(host));
    }
    test::TestDataDir data;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<HistoryStore> store;
    Preferences preferences;
    GlobalHotkeys hotkeys;
    QStringList themes, registered, sounds, warnings, messages;
    QSet<QString> refused;
    QMap<int, QString> held{{1, "Ctrl+Alt+V"}, {2, "Ctrl+Alt+X"}, {3, "Ctrl+Alt+E"}};
    bool hotkeys_available = true;
    std::optional<bool> autostart;
    int saved = 0;
};

// Modules across a QR code image with its quiet zone, from the finder
// pattern in the top-left corner: seven modules of dark, four modules in.
int module_count(const QImage& code) {
    int at = 0;
    while (at < code.width() && qGray(code.pixel(at, at)) > 127)
        ++at;
    int run = 0;
    while (at + run < code.width() && qGray(code.pixel(at + run, at)) <= 127)
        ++run;
    return run == 0 ? 0 : code.width() * 7 / run;
}

// Dark or light at each module's centre, so a code compares equal at any scale.
QString modules_of(const QImage& code, int count) {
    QString modules;
    for (int y = 0; y < count; ++y)
        for (int x = 0; x < count; ++x)
            modules += qGray(code.pixel(int((x + 0.5) * code.width() / count),
                                        int((y + 0.5) * code.height() / count))) <= 127
                           ? '#'
                           : '.';
    return modules;
}

// Takes the URLs the dialog hands to the desktop instead of a browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public slots:
    void open(const QUrl& url) { urls << url; }

public:
    QList<QUrl> urls;
};

QByteArray png_of(int side) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class TestSettingsDialog : public QObject {
    Q_OBJECT
private slots:
    void hotkeys_are_checked_before_anything_is_saved_data() {
        QTest::addColumn<QString>("main");
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("refused");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("saved");
        QTest::newRow("three different") << "Ctrl+Alt+1"
                                         << "Ctrl+Alt+2"
                                         << "" << true << true;
        QTest::newRow("main and menu swapped") << "Ctrl+Alt+X"
                                               << "Ctrl+Alt+V"
                                               << "" << true << true;
        QTest::newRow("two equal") << "Ctrl+Alt+1"
                                   << "Ctrl+Alt+1"
                                   << "" << true << false;
        QTest::newRow("one empty") << ""
                                   << "Ctrl+Alt+2"
                                   << "" << true << false;
        QTest::newRow("taken by another program") << "Ctrl+Alt+1"
                                                  << "Ctrl+Alt+2"
                                                  << "Ctrl+Alt+2" << true << false;
        // Without system hotkeys nothing registers; the settings still save.
        QTest::newRow("no system hotkeys") << "Ctrl+Alt+1"
                                           << "Ctrl+Alt+2"
                                           << "" << false << true;
        QTest::newRow("no system hotkeys, equal") << "Ctrl+Alt+1"
                                                  << "Ctrl+Alt+1"
                                                  << "" << false << false;
    }
    void hotkeys_are_checked_before_anything_is_saved() {
        QFETCH(QString, main);
        QFETCH(QString, menu);
        QFETCH(QString, refused);
        QFETCH(bool, available);
        QFETCH(bool, saved);
        Fixture f;
        f.hotkeys_available = available;
        if (!refused.isEmpty())
            f.refused.insert(refused);
        auto dialog = f.dialog();
        dialog->hotkey_edit->setKeySequence(QKeySequence(main));
        dialog->menu_hotkey_edit->setKeySequence(QKeySequence(menu));
        dialog->retention_check->setChecked(true);
        QCOMPARE(dialog->save(), saved);
        Settings reloaded;
        QCOMPARE(reloaded.retention_enabled, saved);
        QCOMPARE(reloaded.hotkey, saved ? main : QString("Ctrl+Alt+V"));
        QCOMPARE(f.warnings, saved ? QStringList() : QStringList{"Комбинация недоступна"});
        if (!available)
            QVERIFY(f.registered.isEmpty());
        else if (!saved) // the stored combinations are taken back
            QCOMPARE(f.registered.mid(f.registered.size() - 3),
                     (QStringList{"1=Ctrl+Alt+V", "2=Ctrl+Alt+X", "3=Ctrl+Alt+E"}));
        if (available) // whatever happened, each id holds a combination again
            QCOMPARE(f.held.size(), 3);
    }

    void saving_stores_the_local_settings() {
        Fixture f;
        f.settings->device_name = "Старое имя";
        f.store->add_text("без источника");
        f.store->add_text("со старым", {.source_device = "Старое имя"});
        f.store->add_text("с телефона", {.source_device = "Телефон"});
        auto dialog = f.dialog();
        dialog->retention_check->setChecked(true);
        dialog->retention_hours->setValue(48);
        dialog->sounds_check->setChecked(true);
        dialog->autostart_check->setChecked(true);
        dialog->device_name_field->setText("  Рабочий ноутбук  ");
        QVERIFY(dialog->save());
        Settings reloaded;
        QVERIFY(reloaded.retention_enabled);
        QCOMPARE(reloaded.retention_hours, 48);
        QVERIFY(reloaded.sounds_enabled);
        QCOMPARE(reloaded.device_name, QString("Рабочий ноутбук"));
        QCOMPARE(f.autostart, std::optional<bool>(true));
        QCOMPARE(f.saved, 1);
        QCOMPARE(f.sounds, QStringList{"success"}); // switching sounds on plays one
        HistoryStore history;
        QStringList sources;
        for (const auto& item : history.items())
            sources << item->source_device;
        QCOMPARE(sources, (QStringList{"Телефон", "Рабочий ноутбук", "Рабочий ноутбук"}));

        // An empty name falls back to the computer's.
        auto again = f.dialog();
        again->device_name_field->clear();
        QVERIFY(again->save());
        QCOMPARE(f.settings->device_name, Settings::default_device_name());
    }

    void enter_in_a_field_keeps_the_dialog_open_data() {
        QTest::addColumn<bool>("device_button_first");
        QTest::newRow("fresh dialog") << false;
        // A button that loses the focus makes "Сохранить" the default again.
        QTest::newRow("after a device-row button had the focus") << true;
    }
    void enter_in_a_field_keeps_the_dialog_open() {
        QFETCH(bool, device_button_first);
        Fixture f;
        auto dialog = f.dialog();
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        if (device_button_first) {
            dialog->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
            dialog->show_devices({QVariantMap{{"id", "a1"}, {"name", "Планшет"}}});
            dialog->stack->setCurrentIndex(2);
            QPushButton* rename = nullptr;
            for (QPushButton* button : dialog->stack->widget(2)->findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("Сохранить имя"))
                    rename = button;
            QVERIFY(rename);
            rename->setFocus();
            QTRY_VERIFY(rename->hasFocus());
            dialog->stack->setCurrentIndex(0);
            dialog->email_field->setFocus();
            QTRY_VERIFY(!rename->hasFocus());
        }
        for (QLineEdit* field : {dialog->email_field, dialog->password_field, dialog->code_field,
                                 dialog->device_name_field}) {
            const QString typed = field->text() + "abc";
            QTest::keyClicks(field, "abc");
            QTest::keyClick(field, Qt::Key_Return);
            QTest::keyClick(field, Qt::Key_Enter);
            QVERIFY(dialog->isVisible());
            QCOMPARE(dialog->result(), 0);
            QCOMPARE(field->text(), typed);
        }
        QCOMPARE(f.saved, 0);
    }

    void the_theme_changes_at_once() {
        Fixture f;
        auto dialog = f.dialog();
        dialog->theme_combo->setCurrentIndex(dialog->theme_combo->findData("light"));
        QCOMPARE(f.themes, QStringList{"light"});
        dialog->reject(); // even a cancelled dialog keeps the theme
        QCOMPARE(Settings().theme, Theme::Light);
    }

    void the_account_form_checks_its_input_data() {
        QTest::addColumn<bool>("registration");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("status");
        const QString refused = "Введите email и пароль не короче 8 символов";
        QTest::newRow("no at sign") << false << "user.example.com"
                                    << "12345678" << refused;
        QTest::newRow("seven characters") << false << "a@b.c"
                                          << "1234567" << refused;
        // Counted as characters, the way the password dialogs count them.
        QTest::newRow("four emoji are four characters") << false << "a@b.c"
                                                        << "😀😀😀😀" << refused;
        QTest::newRow("eight emoji") << false << "a@b.c"
                                     << "😀😀😀😀😀😀😀😀"
                                     << "Выполняется вход…";
        QTest::newRow("eight characters") << false << "  A@B.C "
                                          << "12345678"
                                          << "Выполняется вход…";
        QTest::newRow("registration") << true << "a@b.c"
                                      << "12345678"
                                      << "Отправляем код подтверждения…";
    }
    void the_account_form_checks_its_input() {
        QFETCH(bool, registration);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, status);
        Fixture f;
        auto dialog = f.dialog();
        dialog->set_registration_mode(registration);
        QCOMPARE(dialog->submit_button->text(),
                 registration ? QString("Создать аккаунт") : QString("Войти"));
        dialog->email_field->setText(email);
        dialog->password_field->setText(password);
        dialog->submit_account();
        QCOMPARE(dialog->account_status->text(), status);
    }

    void the_account_form_follows_the_sign_in_state() {
        Fixture f;
        auto signed_out = f.dialog();
        QCOMPARE(signed_out->account_status->text(),
                 QString("Без входа — локальный бесплатный режим"));
        QVERIFY(signed_out->logout_button->isHidden());
        QVERIFY(!signed_out->email_field->isHidden());
        QVERIFY(signed_out->pair_button->isHidden());
        signed_out->email_field->setText("x@y.z");
        signed_out->set_registration_mode(true); // a new account starts empty
        QVERIFY(signed_out->email_field->text().isEmpty());
        QVERIFY(signed_out->forgot_button->isHidden());
        signed_out->code_field->setText("123");
        signed_out->verify_email();
        QCOMPARE(signed_out->account_status->text(), QString("Введите шестизначный код из письма"));
        signed_out->show_recovery_code();
        QCOMPARE(signed_out->account_status->text(), QString("Ключ шифрования пока не создан"));

        f.settings->cloud_token = "token";
        f.settings->cloud_email = "me@example.com";
        auto signed_in = f.dialog();
        QCOMPARE(signed_in->account_status->text(), QString("Подключено: me@example.com"));
        QVERIFY(!signed_in->logout_button->isHidden());
        QVERIFY(signed_in->email_field->isHidden());
        QCOMPARE(signed_in->password_button->text(), QString("Сменить пароль"));
        QVERIFY(!signed_in->pair_button->isHidden());
    }

    void devices_are_listed() {
        Fixture f;
        auto dialog = f.dialog();
        dialog->show_devices({});
        QCOMPARE(dialog->devices_status->text(), QString("Подключённых устройств нет"));
        dialog->show_devices(
            {QVariantMap{
                 {"id", 7}, {"name", "Ноутбук"}, {"platform", "windows"}, {"is_current", true}},
             QVariantMap{{"id", "a1"}, {"platform", "android"}}});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(dialog->devices_status->text(), QString());
        QList<QFrame*> rows;
        for (int i = 0; i < dialog->device_list->count(); ++i)
            rows << qobject_cast<QFrame*>(dialog->device_list->itemAt(i)->widget());
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0]->findChild<QLabel*>()->text(),
                 QString("Ноутбук\nWindows · Это устройство"));
        QVERIFY(rows[0]->findChild<QLineEdit*>()->isHidden()); // this device is renamed above
        QCOMPARE(rows[1]->findChild<QLabel*>()->text(), QString("Без имени\nAndroid"));
        QVERIFY(!rows[1]->findChild<QLineEdit*>()->isHidden());
    }

    void pairing_codes_data() {
        QTest::addColumn<QByteArray>("png");
        QTest::addColumn<int>("lifetime");
        QTest::addColumn<QString>("status");
        const QString text =
            "Откройте Quillora на Android и отсканируйте код. Он действует %1 минут.";
        QTest::newRow("59 seconds") << png_of(29) << 59 << text.arg(1);
        QTest::newRow("300 seconds") << png_of(29) << 300 << text.arg(5);
        QTest::newRow("damaged") << QByteArray("not a picture") << 300
                                 << "Не удалось показать QR-код";
    }
    void pairing_codes() {
        QFETCH(QByteArray, png);
        QFETCH(int, lifetime);
        QFETCH(QString, status);
        Fixture f;
        auto dialog = f.dialog();
        dialog->show_pairing_code(png, lifetime);
        QCOMPARE(dialog->pairing_status->text(), status);
        QCOMPARE(dialog->qr_label->isHidden(), status.startsWith("Не удалось"));
    }

    // The browser's link carries the pair token and the key in the fragment
    // only, which the browser keeps to itself.
    void browser_pairing_links_data() {
        QTest::addColumn<QString>("cloud_url");
        QTest::addColumn<QString>("pair_token");
        QTest::addColumn<QString>("link");
        const QString key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8-_w";
        QTest::newRow("service") << "https://cloud.quillora.app"
                                 << "pt-1"
                                 << "https://cloud.quillora.app/app/#pair=pt-1&key=" + key;
        QTest::newRow("port, plain http on this machine")
            << "http://127.0.0.1:8787"
            << "pt-1"
            << "http://127.0.0.1:8787/app/#pair=pt-1&key=" + key;
        QTest::newRow("trailing slash") << "https://sync.example.org/"
                                        << "pt-1"
                                        << "https://sync.example.org/app/#pair=pt-1&key=" + key;
        QTest::newRow("behind a path") << "https://example.org/quillora"
                                       << "pt-1"
                                       << "https://example.org/quillora/app/#pair=pt-1&key=" + key;
        QTest::newRow("query and user dropped") << "https://user:secret@example.org/?x=1"
                                                << "pt-1"
                                                << "https://example.org/app/#pair=pt-1&key=" + key;
        QTest::newRow("a token's separators encoded")
            << "https://example.org"
            << "a&key=b#c?d/e f"
            << "https://example.org/app/#pair=a%26key%3Db%23c%3Fd%2Fe%20f&key=" + key;
        QTest::newRow("no host") << ""
                                 << "pt-1"
                                 << "";
        QTest::newRow("not a URL") << "https://"
                                   << "pt-1"
                                   << "";
    }
    void browser_pairing_links() {
        QFETCH(QString, cloud_url);
        QFETCH(QString, pair_token);
        QFETCH(QString, link);
        const QString key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8-_w";
        const QUrl url = browser_pairing_link(cloud_url, pair_token, key);
        QCOMPARE(url.toString(QUrl::FullyEncoded), link);
        if (link.isEmpty())
            return;
        QVERIFY(!url.hasQuery());
        QVERIFY(!url.toString(QUrl::RemoveFragment).contains(key));
        QVERIFY(!url.toString(QUrl::RemoveFragment).contains("pair"));
    }

    // The phone application's code as before, and beside it the browser's
    // code and a button that opens exactly its link.
    void browser_pairing_code_data() {
        QTest::addColumn<QByteArray>("png");
        QTest::addColumn<QUrl>("link");
        QTest::addColumn<bool>("shown");
        const QUrl link("https://cloud.quillora.app/app/#pair=pt-1&key=k");
        QTest::newRow("with a link") << png_of(29) << link << true;
        QTest::newRow("without a link") << png_of(29) << QUrl() << false;
        QTest::newRow("app code damaged") << QByteArray("not a picture") << link << false;
    }
    void browser_pairing_code() {
        QFETCH(QByteArray, png);
        QFETCH(QUrl, link);
        QFETCH(bool, shown);
        Fixture f;
        auto dialog = f.dialog();
        UrlCatcher opened;
        QDesktopServices::setUrlHandler("https", &opened, "open");
        // A link shown earlier must not outlive the next pairing.
        dialog->show_pairing_code(png_of(29), 300, QUrl("https://example.org/app/#pair=old&key=k"));
        dialog->show_pairing_code(png, 300, link);
        QCOMPARE(dialog->browser_code->isHidden(), !shown);
        QCOMPARE(dialog->browser_button->isHidden(), !shown);
        QCOMPARE(dialog->browser_button->text(), QString("Открыть в браузере"));
        dialog->browser_button->click();
        QDesktopServices::unsetUrlHandler("https");
        QCOMPARE(opened.urls, shown ? QList<QUrl>{link} : QList<QUrl>{});
        if (!shown)
            return;
        // The second code is the link's own, drawn as sharply as the first.
        const QImage code = dialog->browser_qr_label->pixmap().toImage();
        const QImage expected = render_qr_code(link.toString(QUrl::FullyEncoded));
        QCOMPARE(code.width(), dialog->qr_label->pixmap().toImage().width());
        const int modules = module_count(expected);
        QVERIFY(modules > 21);
        QCOMPARE(modules_of(code, modules), modules_of(expected, modules));
    }

    // Signing out takes both codes and the browser link away: they hold the
    // account key, and the pair token would still sign a browser in.
    void sign_out_forgets_pairing_codes_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("sign out") << "logout";
        QTest::newRow("sign out everywhere") << "logout_all";
    }
    void sign_out_forgets_pairing_codes() {
        QFETCH(QString, button);
        Fixture f;
        f.settings->cloud_token = "token";
        auto dialog = f.dialog();
        dialog->show_pairing_code(png_of(29), 300,
                                  QUrl("https://example.org/app/#pair=pt-1&key=secret"));
        QVERIFY(!dialog->browser_button->isHidden());
        (button == "logout" ? dialog->logout_button : dialog->logout_all_button)->click();
        QVERIFY(dialog->qr_label->isHidden());
        QVERIFY(dialog->qr_label->pixmap().isNull());
        QVERIFY(dialog->browser_code->isHidden());
        QVERIFY(dialog->browser_qr_label->pixmap().isNull());
        QVERIFY(dialog->browser_button->isHidden());
        QVERIFY(dialog->pairing_status->text().isEmpty());
        UrlCatcher opened;
        QDesktopServices::setUrlHandler("https", &opened, "open");
        dialog->browser_button->click();
        QDesktopServices::unsetUrlHandler("https");
        QVERIFY(opened.urls.isEmpty());
    }

    void account_storage_is_shown() {
        Fixture f;
        auto dialog = f.dialog();
        QVERIFY(dialog->export_button->isHidden());
        dialog->apply_limits({{"image_quota_bytes", 550 * 1048576LL},
                              {"image_used_bytes", qint64(12.5 * 1048576)},
                              {"image_retention_hours", 24},
                              {"auto_evict_images", true}});
        QCOMPARE(dialog->storage_label->text(), QString("Изображения: 12.5 из 550 МБ · 24 ч"));
        QCOMPARE(dialog->storage_bar->value(), 22);
        QVERIFY(dialog->evict_check->isChecked());
        QVERIFY(!dialog->rich_check->isChecked());
        QVERIFY(!dialog->export_button->isHidden());
        dialog->apply_limits({{"image_quota_bytes", 0}, {"image_used_bytes", 5}});
        QCOMPARE(dialog->storage_bar->value(), 1000); // a quota below one counts as one byte
    }

    // Combinations that would take a key from every program, or that a
    // favourite already uses, are refused with the reason.
    void window_hotkeys_are_refused_with_a_reason_data() {
        QTest::addColumn<QString>("main");
        QTest::addColumn<QString>("message");
        QTest::newRow("copy") << "Ctrl+C"
                              << "«Ctrl+C» — стандартное сочетание для правки текста, оно "
                                 "нужно всем программам. Выберите другую комбинацию.";
        QTest::newRow("a bare letter") << "A"
                                       << "«A» без Ctrl, Alt или Win отнимет эту клавишу у "
                                          "всех программ. Добавьте Ctrl, Alt или Win.";
        QTest::newRow("Shift and a digit")
            << "Shift+1"
            << "«Shift+1» без Ctrl, Alt или Win отнимет эту "
               "клавишу у всех программ. Добавьте Ctrl, Alt или Win.";
        QTest::newRow("a favourite's combination")
            << "Ctrl+Alt+F"
            << "«Ctrl+Alt+F» уже назначена: избранный текст «любимый текст».";
        QTest::newRow("a function key alone is fine") << "F8"
                                                      << "";
    }
    void window_hotkeys_are_refused_with_a_reason() {
        QFETCH(QString, main);
        QFETCH(QString, message);
        Fixture f;
        f.store->add_text("любимый текст");
        const ClipItemPtr favorite = f.store->items().front();
        QVERIFY(f.store->set_favorite(favorite, true, 1.0));
        QVERIFY(f.store->set_favorite_hotkey(favorite, "ctrl+alt+f"));
        auto dialog = f.dialog();
        dialog->hotkey_edit->setKeySequence(QKeySequence(main));
        QCOMPARE(dialog->save(), message.isEmpty());
        QCOMPARE(f.messages, message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(f.held.value(1), message.isEmpty() ? main : QString("Ctrl+Alt+V"));
    }

    void editing_a_combination_lets_go_of_the_program_s_own() {
        Fixture f;
        auto dialog = f.dialog();
        f.hotkeys.register_window_hotkeys({"Ctrl+Alt+V", "Ctrl+Alt+X", "Ctrl+Alt+E"});
        QVERIFY(f.hotkeys.register_hotkey("Ctrl+Alt+1", 100)); // a favourite's
        dialog->show();
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        dialog->hotkeys_nav->click();
        dialog->menu_hotkey_edit->setFocus();
        // Typing Ctrl+Alt+V into the editor now reaches it instead of the program.
        QTRY_VERIFY(f.held.isEmpty());
        QVERIFY(f.hotkeys.suspended());
        dialog->expanded_hotkey_edit->setFocus(); // from one editor to the next
        QVERIFY(f.held.isEmpty());
        dialog->device_name_field->setFocus();
        QTRY_COMPARE(f.held.size(), 4);
        QCOMPARE(f.held.value(100), QString("Ctrl+Alt+1"));
        // Closing while an editor has the focus binds them again as well.
        dialog->hotkey_edit->setFocus();
        QTRY_VERIFY(f.held.isEmpty());
        dialog.reset();
        QCOMPARE(f.held.size(), 4);
    }

    void a_name_being_typed_survives_a_new_device_list() {
        Fixture f;
        auto dialog = f.dialog();
        const auto list = [](const QString& tablet_name) {
            return QVariantList{
                QVariantMap{{"id", "p1"}, {"name", "Телефон"}, {"platform", "android"}},
                QVariantMap{{"id", "t1"}, {"name", tablet_name}, {"platform", "android"}},
                QVariantMap{{"id", "w1"}, {"name", "Рабочий"}, {"platform", "windows"}}};
        };
        const auto field_of = [&](int row) {
            return dialog->device_list->itemAt(row)->widget()->findChild<QLineEdit*>();
        };
        dialog->show_devices(list("Планшет"));
        QLineEdit* typing = field_of(0);
        typing->setFocus();
        QTest::keyClicks(typing, " 2"); // the user is renaming the phone
        // Another row was renamed on the server, and a device went away.
        QVariantList reply = list("Планшет на кухне");
        reply.removeLast();
        dialog->show_devices(reply);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(dialog->device_list->count(), 2);
        QCOMPARE(field_of(0), typing);
        QCOMPARE(typing->text(), QString("Телефон 2"));
        QCOMPARE(field_of(1)->text(), QString("Планшет на кухне"));
        QCOMPARE(dialog->device_list->itemAt(1)->widget()->findChild<QLabel*>()->text(),
                 QString("Планшет на кухне\nAndroid"));
    }

    void the_capture_page_saves_preferences() {
        Fixture f;
        auto dialog = f.dialog();
        QCOMPARE(dialog->ignored_programs_list->count(),
                 int(Preferences::default_ignored_programs().size()));
        dialog->capture_paused_check->setChecked(true);
        dialog->ignored_program_field->setText("  secret-tool ");
        dialog->add_ignored_program();
        dialog->ignored_program_field->setText("KEEPASS"); // already listed
        dialog->add_ignored_program();
        dialog->max_text_mb->setValue(2);
        QVERIFY(dialog->save());
        const Preferences saved;
        QVERIFY(saved.capture_paused);
        QCOMPARE(saved.ignored_programs.last(), QString("secret-tool"));
        QCOMPARE(saved.ignored_programs.size(), Preferences::default_ignored_programs().size() + 1);
        QCOMPARE(saved.max_text_bytes, qint64(2 * 1024 * 1024));
        QCOMPARE(saved.max_image_pixels, Preferences::DEFAULT_MAX_IMAGE_PIXELS);
    }
};

QTEST_MAIN(TestSettingsDialog)
#include "test_settings_dialog.moc"
