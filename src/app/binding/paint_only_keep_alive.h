#pragma once

#include "app/binding/handle_watch.h"
#include "link/waiter.h"

#include <QEvent>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace k7 {

// Keeps the windows painted and the desktop's accessibility bridge answered while a handler waits
// on the dispenser, and nothing more.
//
// Each wait sleeps in the event loop with user input, socket notifiers and timers held back by
// the event loop itself; a watch on its own thread wakes it the moment the port has input or
// the wait's time is up, and anything else that comes meanwhile (a repaint, a question from a
// screen reader) is answered at once. Input stays queued and is handled after the handler, and a
// timer that fell due fires once afterwards. While the wait runs, an application-wide filter
// also holds back posted input and timer events (delivered once the wait is over) and refuses a
// close box click, so that no other handler can start.
//
// Some input is no event at all: an accessibility action (Press, Toggle, set text) comes in as
// a direct call from the desktop's accessibility bridge, while the wait lets the bridge's
// messages through. Whoever forwards such input asks whether a wait is in progress and, if so,
// hands it over here; it is held with the clicks and keys, in order, and runs after the handler.
class PaintOnlyKeepAlive : public QObject, public WaitHost {
    Q_OBJECT
public:
    explicit PaintOnlyKeepAlive(QObject* parent = nullptr);
    ~PaintOnlyKeepAlive() override;

    void idle(qintptr handle, Clock::Micros timeout) override;
    void waitOver() override;

    // Whether a handler is waiting right now and input must not reach a form.
    static bool isWaiting();
    // Holds input that came as a call until the wait is over. It is dropped if the context
    // goes first. Outside a wait it runs at once.
    static void holdInput(QObject* context, std::function<void()> input);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Held {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };
    bool hold(QObject* receiver, const QEvent& event);

    bool running_ = false;
    std::vector<Held> held_;
    std::unique_ptr<HandleWatch> watch_;
};

}  // namespace k7
