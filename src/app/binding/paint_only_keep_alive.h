#pragma once

#include "app/binding/handle_watch.h"
#include "link/waiter.h"

#include <QEvent>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

namespace k7 {

// Keeps the windows painted and the desktop's accessibility bridge answered while a handler waits
// on the dispenser, and nothing more.
//
// A wait enters once: an application-wide filter then holds back posted input and timer events
// (delivered once the wait is over) and refuses a close box click, so that no other handler can
// start. Each pass sleeps in the event loop with user input, socket notifiers and timers held
// back by the event loop itself; a watch on its own thread wakes it the moment the port has
// input or the wait's time is up, and anything else that comes meanwhile (a repaint, a question
// from a screen reader) is answered at once. Input stays queued and is handled after the
// handler, and a timer that fell due fires once afterwards. The wait leaves once, whatever
// passes it made.
//
// Some input is no event at all: an accessibility action (Press, Toggle, set text) comes in as
// a direct call from the desktop's accessibility bridge, while the wait lets the bridge's
// messages through. Whoever forwards such input is given the keep-alive and hands the input to
// hold(); it is held with the clicks and keys, in order, and runs after the handler.
//
// What the handler changes meanwhile waits too: the views hand the showing of it to
// showAfterHandler(), held with the input, so that the window stays as it was until the handler
// is done, and then shows the handler's work at once.
class PaintOnlyKeepAlive : public QObject, public WaitHost {
    Q_OBJECT
public:
    explicit PaintOnlyKeepAlive(QObject* parent = nullptr);
    ~PaintOnlyKeepAlive() override;

    void enter() override;
    void pass(qintptr handle, Clock::Micros until) override;
    void leave() override;

    // Runs input that came as a call at once, or, while a handler waits, holds it until the
    // wait is over and the handler is done. It is dropped if the context goes first.
    void hold(QObject* context, std::function<void()> input);
    // Shows what a handler changed once it is done: from the event loop, never inside one of
    // its waits, so that what a wait repaints, and what a screen reader reads meanwhile, is the
    // window as it was before the handler began. It is dropped if the context goes first.
    void showAfterHandler(QObject* context, std::function<void()> show);
    // The handler is done (the input that started it has run): its work shows now, not when the
    // event loop next comes round.
    void showHandlersWork();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Held {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };
    bool holdEvent(QObject* receiver, const QEvent& event);

    struct Show {
        QPointer<QObject> context;
        std::function<void()> show;
    };

    int waits_ = 0;             // waits entered and not yet left; more than one only if nested
    bool inEventLoop_ = false;  // a pass is sleeping in the event loop
    std::vector<Held> held_;
    std::vector<Show> shows_;  // what handlers changed, to be shown once they are done
    bool showPosted_ = false;
    std::unique_ptr<HandleWatch> watch_;
};

}  // namespace k7
