/*
 * Draws progress as strokes along a rounded-rectangle border, for three widgets. The anonymous
 * helpers build colours, diagonal gradients and inset bounds. `progress_outline` gives the path,
 * and `TransferProgressCard::path_segment` cuts a fraction of it for both progress widgets.
 * `AnimatedCopyButton` fills its border over a duration, driven by a 16 ms timer; a 90 ms
 * single-shot timer then clears it and emits `animation_finished`. `TransferProgressCard` and
 * `CardTransferOverlay` take done/total counts in `set_progress`, show themselves and run a 30 ms
 * timer that advances `phase` for a sweep when the total is unknown; the overlay also eases
 * `display_ratio` towards its target, capped by the time since its start.
 */
#include "components/progress_widgets.h"

#include "components/theme.h"
#include "history/display_format.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>

#include <chrono>
#include <cmath>

namespace quillora {

namespace {

// The alpha (0–255) replaces whatever alpha the parsed name carried.
QColor with_alpha(const char* name, int alpha) {
    QColor c = QColor::fromString(QLatin1String(name));
    c.setAlpha(alpha);
    return c;
}

// Runs from the top-left to the bottom-right corner of `r`, so stop 0 sits at the top-left and
// stop 1 at the bottom-right, whatever the aspect ratio.
QLinearGradient diagonal(const QRectF& r, std::initializer_list<std::pair<qreal, QColor>> stops) {
    QLinearGradient g(r.topLeft(), r.bottomRight());
    for (const auto& [at, colour] : stops)
        g.setColorAt(at, colour);
    return g;
}

// Both sizes are kept at 1 or more so that a widget narrower than twice the inset still gets a
// usable outline. For example, a 10-px-wide rect with inset 6 would be -2 wide; it becomes 1 wide,
// starting 6 px in.
QRectF inset_bounds(const QRect& rect, qreal inset) {
    QRectF r = QRectF(rect).adjusted(inset, inset, -inset, -inset);
    if (r.width() < 1)
        r.setWidth(1);
    if (r.height() < 1)
        r.setHeight(1);
    return r;
}

} // namespace

QPainterPath progress_outline(const QRectF& bounds, qreal radius) {
    // Qt's rounded rectangle begins at the left end of the top-left rounding
    // and runs clockwise on screen, which is where a fill should start.
    QPainterPath path;
    // `pointAtPercent` fractions used on this path measure its length, so 0.5 is halfway round the
    // border.
    path.addRoundedRect(bounds, radius, radius);
    return path;
}

// --- AnimatedCopyButton

AnimatedCopyButton::AnimatedCopyButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent) {
    // A 16 ms interval repaints the growing border about 60 times a second.
    _animation_timer.setInterval(16);
    connect(&_animation_timer, &QTimer::timeout, this, &AnimatedCopyButton::tick);
    _finish_timer.setSingleShot(true);
    // This is the pause with the full border shown before it is cleared.
    _finish_timer.setInterval(90);
    // Progress goes back to 0 so that `paintEvent` draws only the plain button, then listeners are
    // told the animation ended.
    connect(&_finish_timer, &QTimer::timeout, this, [this] {
        _border_progress = 0;
        update();
        emit animation_finished();
    });
}

// This counts the 90 ms finish pause as active too, so a non-restart start during the pause is
// ignored.
bool AnimatedCopyButton::animation_active() const {
    return _animation_timer.isActive() || _finish_timer.isActive();
}

void AnimatedCopyButton::start_copy_animation(bool restart, std::optional<double> started_at,
                                              double duration) {
    // Without `restart`, a running animation keeps its own start time and duration.
    if (animation_active() && !restart)
        return;
    _animation_timer.stop();
    _finish_timer.stop();
    // Progress starts just above 0 because `paintEvent` draws nothing at 0 or below.
    _border_progress = 0.002;
    // The 0.1 s floor keeps the division in `tick` finite even for a zero or negative duration.
    _animation_duration = std::max(0.1, duration);
    // A missing or zero `started_at` means now; an earlier time resumes mid-way. For example, a
    // start 1 s ago with duration 2 gives progress 0.5 on the first tick.
    _animation_started_at = started_at && *started_at != 0 ? *started_at : monotonic_seconds();
    _animation_timer.start();
    // Ticking at once shows the elapsed-time progress without waiting for the first timer
    // interval.
    tick();
}

// Both timers stop, so `animation_finished` is not emitted for an animation that is stopped this
// way.
void AnimatedCopyButton::stop_copy_animation() {
    _animation_timer.stop();
    _finish_timer.stop();
    _border_progress = 0;
    update();
}

void AnimatedCopyButton::tick() {
    const double elapsed = monotonic_seconds() - _animation_started_at;
    // For example, 0.5 s into a 2 s animation gives 0.25; the lower bound 0.002 keeps the stroke
    // visible.
    _border_progress = std::clamp(elapsed / _animation_duration, 0.002, 1.0);
    update();
    // The animation timer gives way to the finish timer, which clears the border 90 ms later.
    if (_border_progress >= 1.0) {
        _animation_timer.stop();
        _finish_timer.start();
    }
}

void AnimatedCopyButton::paintEvent(QPaintEvent* event) {
    // The stock button is painted first; the progress stroke is drawn over it.
    QPushButton::paintEvent(event);
    if (_border_progress <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(1.8, 1.8, -1.8, -1.8);
    const QPainterPath outline = progress_outline(bounds, 8);
    // Whatever `_border_progress` holds, the sampled end stays just short of a full lap.
    const double progress = std::clamp(_border_progress, 0.0, 0.9999);
    // The sample count scales with progress: 140 segments for a full border, and at least 3. For
    // example, progress 0.25 gives 35 segments.
    const int n = std::max(3, int(progress * 140));
    QPolygonF line;
    // With `i` running 0..n inclusive, there are n+1 evenly spaced points from the outline start
    // to `progress`.
    for (int i = 0; i <= n; ++i)
        line << outline.pointAtPercent(progress * i / n);
    // The wider translucent pen is drawn first, and the 2-px pen goes over the same polyline, so
    // the first shows as a halo around the second.
    QPen glow(QBrush(diagonal(bounds, {{0, QColor(104, 78, 255, 90)},
                                       {0.52, QColor(190, 86, 255, 105)},
                                       {1, QColor(49, 207, 238, 90)}})),
              4.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(glow);
    p.drawPolyline(line);
    QPen pen(
        QBrush(diagonal(
            bounds, {{0, QColor("#6B50FF")}, {0.52, QColor("#C05BFF")}, {1, QColor("#39CFF0")}})),
        2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.drawPolyline(line);
}

// --- TransferProgressCard

TransferProgressCard::TransferProgressCard(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("transferProgressCard"));
    // The card has a fixed height; `paintEvent` places the title, badge and detail line relative
    // to that box.
    setFixedHeight(92);
    setMinimumWidth(0);
    animation_timer.setInterval(30);
    connect(&animation_timer, &QTimer::timeout, this, [this] {
        // At 0.012 per 30 ms tick, the sweep makes a full lap in about 2.5 s (83 ticks).
        phase = std::fmod(phase + 0.012, 1.0);
        update();
    });
    // The card stays hidden until the first `set_progress`.
    hide();
}

void TransferProgressCard::set_progress(const QString& action_, const QString& file_name_,
                                        qint64 done_, qint64 total_) {
    action = action_;
    file_name = file_name_;
    // Negative counts become 0, so a total of 0 or below selects the indeterminate sweep.
    done = std::max<qint64>(0, done_);
    total = std::max<qint64>(0, total_);
    // The timer is started only when idle, because `QTimer::start` would restart the countdown on
    // every progress report.
    if (!animation_timer.isActive())
        animation_timer.start();
    show();
    update();
}

// `phase` is kept, so the next sweep resumes where this one stopped.
void TransferProgressCard::stop_animation() {
    animation_timer.stop();
    hide();
}

QPainterPath TransferProgressCard::path_segment(const QPainterPath& path, double start,
                                                double length) {
    // Samples scale with length, 180 per full lap and at least 8. For example, length 0.24 gives
    // 43 segments.
    const int n = std::max(8, int(length * 180));
    QPainterPath out;
    double previous = -1;
    for (int i = 0; i <= n; ++i) {
        double position = std::fmod(start + length * i / n, 1.0);
        // `std::fmod` keeps the sign of a negative start, so one lap is added to bring it into [0,
        // 1).
        if (position < 0)
            position += 1.0;
        const QPointF point = path.pointAtPercent(position);
        // A position lower than the previous one means the segment wrapped past the outline start.
        // `moveTo` begins a new sub-path there instead of drawing a line back across the shape.
        // For example, start 0.9 with length 0.24 draws 0.9→1 and then 0→0.14. With start 0 and
        // length 1, the last point wraps to 0 and is only moved to.
        if (i == 0 || position < previous)
            out.moveTo(point);
        else
            out.lineTo(point);
        previous = position;
    }
    return out;
}

QString TransferProgressCard::percent_text() const {
    // An unknown total shows the bullet placeholder instead of a percentage.
    if (total <= 0)
        return QStringLiteral("•••");
    const double ratio = std::clamp(double(done) / double(total), 0.0, 1.0);
    // The percentage is truncated, so 999 of 1000 shows 99% and only done == total shows 100%.
    return QStringLiteral("%1%").arg(int(ratio * 100));
}

QString TransferProgressCard::detail_text() const {
    // With no total, only the done count is passed to `format_mb`; otherwise both are joined by
    // the literal "%1 из %2".
    if (total <= 0)
        return format_mb(double(done));
    return QStringLiteral("%1 из %2").arg(format_mb(double(done)), format_mb(double(total)));
}

QString TransferProgressCard::title_text() const {
    return QStringLiteral("%1: %2").arg(action, file_name);
}

void TransferProgressCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Only `Theme::Dark` picks the dark palette; Light and Glass both get the light colours.
    const bool dark = theme == Theme::Dark;
    const QColor background(dark ? "#132033" : "#FAF9FF");
    const QColor border(dark ? "#30425A" : "#D8D9E6");
    const QColor primary(dark ? "#F2F5FA" : "#222633");
    const QColor secondary(dark ? "#96A5B9" : "#71788A");
    const QColor badge = dark ? with_alpha("#7B58E8", 190) : with_alpha("#E9E2FF", 225);
    const QColor percent(dark ? "#FFFFFF" : "#543BC4");

    // An inset of 6 keeps the 8-px glow pen, which reaches 4 px outside the outline, inside the
    // widget.
    const QRectF bounds = inset_bounds(rect(), 6);
    const QPainterPath outline = progress_outline(bounds, 8);
    p.setBrush(background);
    p.setPen(QPen(border, 1.3));
    p.drawPath(outline);

    // With a known total, the stroke runs from the outline start for done/total of its length.
    // Otherwise a fixed 0.24 piece starts at `phase`.
    double start = 0, length = 0;
    if (total > 0) {
        length = std::clamp(double(done) / double(total), 0.0, 1.0);
    } else {
        start = phase;
        length = 0.24;
    }
    p.setBrush(Qt::NoBrush);
    // With a known total and nothing done, the length is 0 and only the plain border is drawn.
    if (length > 0) {
        const QPainterPath stroke = path_segment(outline, start, length);
        // The faint wide pen goes first and the 3-px gradient pen second, on the same segment.
        p.setPen(QPen(with_alpha("#8B5DFF", 45), 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(stroke);
        p.setPen(QPen(QBrush(diagonal(bounds, {{0, QColor("#6B50FF")},
                                               {0.48, QColor("#B75CFF")},
                                               {1, QColor("#3ECDF2")}})),
                      3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(stroke);
    }

    QFont title_font = font();
    title_font.setPointSize(10);
    title_font.setWeight(QFont::DemiBold);
    p.setFont(title_font);
    p.setPen(primary);
    // The title has 14-px side margins and is 19 px tall, 8 px below the top of the bounds.
    const QRectF title_rect(bounds.left() + 14, bounds.top() + 8, bounds.width() - 28, 19);
    p.drawText(title_rect, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(title_font)
                   .elidedText(title_text(), Qt::ElideMiddle, int(title_rect.width())));

    const QPointF c = bounds.center();
    // The badge is 76×30; its top 13 px above the centre puts its middle 2 px below the card
    // centre.
    const QRectF badge_rect(c.x() - 38, c.y() - 13, 76, 30);
    p.setPen(Qt::NoPen);
    // Two halos are drawn, the larger and fainter one first. Each grows the badge by `s` sideways
    // and `s`/2 vertically, so s = 8 gives 92×38.
    for (const auto& [s, alpha] : {std::pair{8, 18}, std::pair{4, 28}}) {
        p.setBrush(with_alpha("#8C62FF", alpha));
        p.drawRoundedRect(badge_rect.adjusted(-s, -s / 2.0, s, s / 2.0), 14, 14);
    }
    p.setBrush(badge);
    p.drawRoundedRect(badge_rect, 11, 11);
    QFont percent_font = font();
    percent_font.setPointSize(11);
    percent_font.setBold(true);
    p.setFont(percent_font);
    p.setPen(percent);
    p.drawText(badge_rect, Qt::AlignCenter, percent_text());

    QFont detail_font = font();
    detail_font.setPointSize(8);
    detail_font.setWeight(QFont::Normal);
    p.setFont(detail_font);
    p.setPen(secondary);
    // The detail line is 16 px tall, 22 px above the bottom of the bounds.
    p.drawText(QRectF(bounds.left() + 14, bounds.bottom() - 22, bounds.width() - 28, 16),
               Qt::AlignCenter, detail_text());
}

// --- CardTransferOverlay

CardTransferOverlay::CardTransferOverlay(QWidget* parent) : QWidget(parent) {
    // Clicks and hovers reach the attachment card underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Only the painted strokes and badge cover the card; the rest of the overlay shows what is
    // beneath.
    setAttribute(Qt::WA_NoSystemBackground);
    animation_timer.setInterval(30);
    connect(&animation_timer, &QTimer::timeout, this, &CardTransferOverlay::tick);
    hide();
}

void CardTransferOverlay::set_progress(const QString& action_, qint64 done_, qint64 total_,
                                       bool failed_, double started_at) {
    action = action_;
    done = std::max<qint64>(0, done_);
    total = std::max<qint64>(0, total_);
    failed = failed_;
    // The target is 0 when the total is unknown; `paintEvent` then draws the sweep instead of
    // using it.
    target_ratio = total > 0 ? std::clamp(double(done) / double(total), 0.0, 1.0) : 0.0;
    // Only the first call after `clear` sets the start time and the shown ratio. Later calls just
    // move the target, and `tick` eases towards it.
    if (!active) {
        animation_started_at = started_at != 0 ? started_at : monotonic_seconds();
        // The shown ratio may not pass a limit that grows from 0 to 1 over 1.5 s after the start.
        // For example, a transfer already at 80% whose animation began 0.6 s ago is first shown at
        // 0.4.
        const double limit = std::min(1.0, (monotonic_seconds() - animation_started_at) / 1.5);
        display_ratio = std::max(0.0, std::min(target_ratio, limit));
    }
    active = true;
    // A hidden overlay gets its timer from `showEvent`, which `show()` below triggers now that
    // `active` is true.
    if (isVisible() && !animation_timer.isActive())
        animation_timer.start();
    show();
    // Raising keeps the ring above the card's other children.
    raise();
    update();
}

// This resets the easing state so that the next `set_progress` takes a fresh start time. `done`,
// `total` and `failed` keep their values until that call overwrites them.
void CardTransferOverlay::clear() {
    active = false;
    target_ratio = 0;
    display_ratio = 0;
    animation_started_at = 0;
    animation_timer.stop();
    hide();
}

void CardTransferOverlay::tick() {
    // At 0.022 per 30 ms tick, the indeterminate sweep laps in about 1.4 s.
    phase = std::fmod(phase + 0.022, 1.0);
    const double limit = std::min(1.0, (monotonic_seconds() - animation_started_at) / 1.5);
    const double visible_target = std::min(target_ratio, limit);
    // The shown ratio only grows. Each tick it covers 16% of the remaining gap, at least 0.004,
    // and never passes the time-capped target. For example, 0.2 towards 0.7 moves to 0.28. A
    // target below the shown ratio leaves it unchanged.
    if (visible_target > display_ratio)
        display_ratio =
            std::min(visible_target,
                     display_ratio + std::max(0.004, (visible_target - display_ratio) * 0.16));
    update();
}

QString CardTransferOverlay::centre_text() const {
    // Failure wins over every other state, then an unknown total, then the eased ratio truncated
    // to a whole percent.
    if (failed)
        return QStringLiteral("!");
    if (total <= 0)
        return QStringLiteral("•••");
    return QStringLiteral("%1%").arg(int(display_ratio * 100));
}

void CardTransferOverlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The timer resumes only for an overlay that still has a transfer; after `clear`, showing it
    // does not tick.
    if (active && !animation_timer.isActive())
        animation_timer.start();
}

void CardTransferOverlay::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A hidden overlay stops ticking, so `phase` and easing pause until it is shown again.
    animation_timer.stop();
}

void CardTransferOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = theme == Theme::Dark;
    const QRectF bounds = inset_bounds(rect(), 5.5);
    const QPainterPath outline = progress_outline(bounds, 8.5);
    // Failure swaps the whole colour pair, which also tints the halos and badge text below.
    const QColor first(failed ? "#FF5470" : "#7857FF");
    const QColor second(failed ? "#FF8A5C" : "#45D6F2");
    double start = 0, length = 0;
    // A failure draws the full ring; a known total draws the eased ratio; otherwise a 0.24 sweep
    // starts at `phase`.
    if (failed) {
        length = 1;
    } else if (total > 0) {
        length = display_ratio;
    } else {
        start = phase;
        length = 0.24;
    }

    p.setBrush(Qt::NoBrush);
    // The faint base outline is always drawn, a little stronger in the dark theme.
    p.setPen(QPen(with_alpha("#8264E8", dark ? 105 : 85), 2));
    p.drawPath(outline);
    if (length > 0) {
        const QPainterPath stroke = TransferProgressCard::path_segment(outline, start, length);
        QColor glow = first;
        glow.setAlpha(65);
        p.setPen(QPen(glow, 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(stroke);
        p.setPen(QPen(
            QBrush(diagonal(bounds,
                            {{0, first}, {0.52, failed ? first : QColor("#BA61FF")}, {1, second}})),
            3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(stroke);
    }
    // The brighter "runner" is only drawn for a live, determinate transfer whose ratio is above
    // 0.001.
    if (!failed && total > 0 && display_ratio > 0.001) {
        // The tail is at most 0.16 and never longer than the ratio, so its start stays at or above
        // 0. For example, ratio 0.1 gives a tail from 0 to 0.1.
        const double tail = std::min(0.16, display_ratio);
        const QPainterPath runner =
            TransferProgressCard::path_segment(outline, std::max(0.0, display_ratio - tail), tail);
        p.setPen(QPen(QColor(143, 94, 255, 115), 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(runner);
        p.setPen(QPen(QBrush(diagonal(bounds, {{0, QColor("#6D5CFF")},
                                               {0.5, QColor("#D36CFF")},
                                               {1, QColor("#3FE6FF")}})),
                      5.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(runner);
        // At ratio 1.0, `fmod` maps the head to 0, the outline start, which is the same point on
        // the closed outline.
        const QPointF head = outline.pointAtPercent(std::fmod(display_ratio, 1.0));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(233, 246, 255, 105));
        p.drawEllipse(head, 5, 5);
        p.setBrush(QColor("#FFFFFF"));
        p.drawEllipse(head, 2.3, 2.3);
    }

    const QPointF c = bounds.center();
    // The badge is 78×36, centred on the bounds.
    const QRectF badge(c.x() - 39, c.y() - 18, 78, 36);
    p.setPen(Qt::NoPen);
    // Three halos are drawn, shrinking and growing more opaque. They take `first`, so they turn to
    // the failure colour with the ring.
    for (const auto& [s, alpha] : {std::pair{10, 18}, std::pair{6, 28}, std::pair{3, 38}}) {
        QColor g = first;
        g.setAlpha(alpha);
        p.setBrush(g);
        p.drawRoundedRect(badge.adjusted(-s, -s / 2.0, s, s / 2.0), 15, 15);
    }
    const QLinearGradient body = dark ? diagonal(badge, {{0, QColor(48, 55, 78, 205)},
                                                         {0.48, QColor(27, 34, 54, 188)},
                                                         {1, QColor(68, 48, 101, 198)}})
                                      : diagonal(badge, {{0, QColor(255, 255, 255, 220)},
                                                         {0.5, QColor(242, 239, 255, 195)},
                                                         {1, QColor(218, 231, 255, 205)}});
    p.setBrush(body);
    p.setPen(QPen(dark ? with_alpha("#D9CCFF", 145) : with_alpha("#FFFFFF", 215), 1.2));
    p.drawRoundedRect(badge, 12, 12);
    p.setPen(Qt::NoPen);
    // A thin highlight line, 1.5 px tall, sits 4 px under the badge top, inset 10 px on each side.
    p.setBrush(QColor(255, 255, 255, 80));
    p.drawRoundedRect(QRectF(badge.left() + 10, badge.top() + 4, badge.width() - 20, 1.5), 0.75,
                      0.75);
    QFont f = font();
    f.setPointSize(11);
    f.setBold(true);
    p.setFont(f);
    // On failure, the "!" uses the ring's first colour; otherwise the colour follows the theme.
    p.setPen(failed ? first : QColor(dark ? "#FFFFFF" : "#5135BC"));
    p.drawText(badge, Qt::AlignCenter, centre_text());
}

} // namespace quillora
