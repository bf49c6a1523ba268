#pragma once

#include <QFrame>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace quillora {

// The window's bottom row: the count, the cloud storage, page navigation and
// the refresh button. A notice takes the place of the count and the storage
// for NOTICE_MS.
class Footer : public QFrame {
    Q_OBJECT
public:
    explicit Footer(QWidget* parent);

    // "{page + 1} / {pages}" with the arrows enabled where they lead somewhere.
    void show_page(int page, int pages);
    void show_notice(const QString& text);

    static constexpr int NOTICE_MS = 6000;

    QLabel* items_count_label = nullptr;
    QLabel* storage_info_label = nullptr;
    QProgressBar* storage_progress = nullptr;
    QFrame* page_navigation = nullptr;
    QPushButton* previous_page_button = nullptr;
    QLabel* page_label = nullptr;
    QPushButton* next_page_button = nullptr;
    QPushButton* refresh_button = nullptr;
    QStackedWidget* info_stack = nullptr;
    QLabel* notice_label = nullptr;
    QTimer* notice_timer = nullptr;
};

} // namespace quillora
