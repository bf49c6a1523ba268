#pragma once

#include <QFrame>

class QLabel;
class QProgressBar;
class QPushButton;

namespace quillora {

// The window's bottom row: the count, the cloud storage, page navigation and
// the refresh button.
class Footer : public QFrame {
    Q_OBJECT
public:
    explicit Footer(QWidget* parent);

    // "{page + 1} / {pages}" with the arrows enabled where they lead somewhere.
    void show_page(int page, int pages);

    QLabel* items_count_label = nullptr;
    QLabel* storage_info_label = nullptr;
    QProgressBar* storage_progress = nullptr;
    QFrame* page_navigation = nullptr;
    QPushButton* previous_page_button = nullptr;
    QLabel* page_label = nullptr;
    QPushButton* next_page_button = nullptr;
    QPushButton* refresh_button = nullptr;
};

} // namespace quillora
