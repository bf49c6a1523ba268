#pragma once

#include "config/settings.h"

#include "common/clock.h"

#include <QFrame>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>

#include <optional>

namespace quillora {

// The outline the strokes run along: clockwise from where the top-left
// corner's rounding begins on the left side.
QPainterPath progress_outline(const QRectF& bounds, qreal radius);

// A push button whose border fills once, clockwise, after a copy.
class AnimatedCopyButton : public QPushButton {
    Q_OBJECT
public:
    explicit AnimatedCopyButton(const QString& text = {}, QWidget* parent = nullptr);

    bool animation_active() const;
    void start_copy_animation(bool restart = false, std::optional<double> started_at = {},
                              double duration = 2.0);
    void stop_copy_animation();

    double border_progress() const { return _border_progress; }
    double animation_duration() const { return _animation_duration; }

signals:
    void animation_finished();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void tick();

    double _border_progress = 0;
    double _animation_started_at = 0;
    double _animation_duration = 2.0;
    QTimer _animation_timer;
    QTimer _finish_timer;
};

// An upload or download in the file tools row: title, percentage badge,
// transferred megabytes and a border stroke.
class TransferProgressCard : public QFrame {
    Q_OBJECT
public:
    explicit TransferProgressCard(QWidget* parent = nullptr);

    // Colours follow the window's theme; the window passes it on a change.
    Theme theme = Theme::Dark;

    void set_progress(const QString& action, const QString& file_name, qint64 done, qint64 total);
    void stop_animation();

    // The part of `path` from `start` of length `length` (fractions of its
    // length), wrapping past the outline's start into a new sub-path.
    static QPainterPath path_segment(const QPainterPath& path, double start, double length);

    // What the card draws, for tests.
    QString percent_text() const;
    QString detail_text() const;
    QString title_text() const;

    QString action = QStringLiteral("Загрузка");
    QString file_name;
    qint64 done = 0;
    qint64 total = 0;
    double phase = 0;
    QTimer animation_timer;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A ring over an attachment card: eased, time-limited progress, a failure
// state and a running head. Mouse events pass through.
class CardTransferOverlay : public QWidget {
    Q_OBJECT
public:
    explicit CardTransferOverlay(QWidget* parent);

    Theme theme = Theme::Dark;

    void set_progress(const QString& action, qint64 done, qint64 total, bool failed = false,
                      double started_at = 0.0);
    void clear();
    void tick();
    QString centre_text() const;

    qint64 done = 0;
    qint64 total = 0;
    double target_ratio = 0;
    double display_ratio = 0;
    QString action = QStringLiteral("Загрузка");
    double phase = 0;
    double animation_started_at = 0;
    bool failed = false;
    bool active = false;
    QTimer animation_timer;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};

} // namespace quillora
