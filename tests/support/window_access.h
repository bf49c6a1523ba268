#pragma once

// The window's parts as tests reach them: feature objects by type, widgets by
// their object names. A missing part fails the test instead of crashing it.

#include "clipboard/multi_selection.h"
#include "clipboard/rapid_copy_set.h"
#include "cloud/cloud_sync.h"
#include "cloud/downloads.h"
#include "components/progress_widgets.h"
#include "desktop/global_hotkeys.h"
#include "desktop/quick_paste_download.h"
#include "ui/attachment_uploads.h"
#include "ui/footer.h"
#include "ui/glass_effects.h"
#include "ui/item_list.h"
#include "ui/main_window.h"
#include "ui/quick_paste_menu.h"
#include "ui/search_filters.h"
#include "ui/search_row.h"
#include "ui/selection_bar.h"
#include "ui/title_bar.h"
#include "ui/tray_controller.h"
#include "ui/view_state.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QTimer>

#include <QList>
#include <QObject>
#include <QPushButton>
#include <QtTest>

namespace quillora::test {

template <typename T> T* child(const QObject& parent, const char* name = nullptr) {
    T* found = name ? parent.findChild<T*>(QLatin1String(name)) : parent.findChild<T*>();
    if (!found)
        QTest::qFail(qPrintable(QStringLiteral("no child %1 %2")
                                    .arg(QLatin1String(T::staticMetaObject.className()),
                                         QLatin1String(name ? name : ""))),
                     __FILE__, __LINE__);
    return found;
}

// A part of the window or of the core it shows: the core's objects (capture,
// the cloud client, hotkeys, timers of the program) are no children of it.
template <typename T> T* child(const MainWindow& window, const char* name = nullptr) {
    const auto find = [name](const QObject& parent) {
        return name ? parent.findChild<T*>(QLatin1String(name)) : parent.findChild<T*>();
    };
    if (T* found = find(window))
        return found;
    return child<T>(static_cast<const QObject&>(window.core()), name);
}

// The five tabs in their order.
inline QList<QPushButton*> tabs(const MainWindow& window) {
    QList<QPushButton*> out;
    for (const char* name : {"allTab", "textTab", "imageTab", "fileTab", "favoriteTab"})
        out << child<QPushButton>(window, name);
    return out;
}

} // namespace quillora::test
