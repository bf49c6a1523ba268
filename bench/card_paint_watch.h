#pragma once

// Marks the moment the window has painted a frame that painted an awaited
// card: the window's update request is delivered here first, so the time is
// read after the whole frame, not when the card's paint begins.

#include "ui/clip_card.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QWidget>
#include <QWindow>

#include <functional>

namespace bench {

class CardPaintWatch : public QObject {
public:
    using Awaited = std::function<bool(const quillora::ClipCard&)>;

    explicit CardPaintWatch(QWidget& window) : m_window(window) { qApp->installEventFilter(this); }
    // Starts the clock; done once a card for which `awaited` is true is painted.
    void await(Awaited awaited) {
        m_awaited = std::move(awaited);
        m_card_painted = false;
        m_done = false;
        m_timer.start();
    }
    bool done() const { return m_done; }
    double elapsed_ms() const { return m_elapsed_ms; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (m_done || !m_awaited)
            return false;
        if (event->type() == QEvent::Paint)
            if (auto* card = qobject_cast<quillora::ClipCard*>(watched); card && m_awaited(*card)) {
                m_card_painted = true;
                if (!m_in_frame)
                    finish();
            }
        if (event->type() == QEvent::UpdateRequest && !m_in_frame &&
            (watched == &m_window || watched == m_window.windowHandle())) {
            m_in_frame = true;
            m_card_painted = false;
            watched->event(event);
            m_in_frame = false;
            if (m_card_painted)
                finish();
            return true;
        }
        return false;
    }

private:
    void finish() {
        m_done = true;
        m_elapsed_ms = double(m_timer.nsecsElapsed()) / 1e6;
    }

    QWidget& m_window;
    Awaited m_awaited;
    bool m_card_painted = false;
    bool m_in_frame = false;
    bool m_done = false;
    double m_elapsed_ms = 0;
    QElapsedTimer m_timer;
};

} // namespace bench
