#pragma once

#include <QFrame>

class QLabel;
class QProgressBar;
class QPushButton;

namespace quillora {

struct SelectionBarState;

// The strip above the list while entries are selected: their count and the
// copy, download and cancel buttons.
class SelectionBar : public QFrame {
    Q_OBJECT
public:
    explicit SelectionBar(QWidget* parent);

    void show_state(const SelectionBarState& state);

    QLabel* label = nullptr;
    QPushButton* copy_button = nullptr;
    QPushButton* download_button = nullptr;
    QPushButton* cancel_button = nullptr;
};

} // namespace quillora
