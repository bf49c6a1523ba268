#pragma once

// The window over a fresh data folder, with settings and a store of its own.
// The window is made on first use, so a test can shape the settings and the
// history before it exists.

#include "config/settings.h"
#include "core/app_core.h"
#include "history/history_store.h"
#include "support/store_seed.h"
#include "support/test_env.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

namespace quillora::test {

struct WindowOptions {
    bool expanded = false;
    ViewMode view_mode = ViewMode::Grid;
    Theme theme = Theme::Dark;
    bool sounds = false;
};

struct WindowFixture {
    explicit WindowFixture(const WindowOptions& options = {}) {
        settings = std::make_unique<Settings>();
        settings->expanded_layout = options.expanded;
        settings->view_mode = options.view_mode;
        settings->theme = options.theme;
        settings->sounds_enabled = options.sounds;
        QVERIFY(settings->save());
        store = std::make_unique<HistoryStore>();
    }
    virtual ~WindowFixture() = default;
    WindowFixture(const WindowFixture&) = delete;
    WindowFixture& operator=(const WindowFixture&) = delete;

    // The core and the window over it, built as the program builds them.
    MainWindow& window() {
        if (!m_window) {
            m_core = std::make_unique<AppCore>(*store, *settings);
            m_window = std::make_unique<MainWindow>(*qApp, *m_core);
            m_core->start();
        }
        return *m_window;
    }

    QJsonObject settings_file() const {
        QFile file(data.file(QStringLiteral("settings.json")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // An entry put straight into the history (newest first), no file involved.
    ClipItemPtr add(const QString& kind, const QString& content, double created,
                    const QString& category = QStringLiteral("other"), bool favorite = false) {
        auto item = std::make_shared<ClipItem>(*parse_item_kind(kind), content, created,
                                               QStringLiteral("digest-%1").arg(content));
        item->category = category;
        item->is_favorite = favorite;
        prepend_entry(*store, item);
        return item;
    }

    TestDataDir data;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<HistoryStore> store;
    std::unique_ptr<AppCore> m_core;
    std::unique_ptr<MainWindow> m_window;
};

} // namespace quillora::test
