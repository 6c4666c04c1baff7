#pragma once

#include <QEvent>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace k7 {

// Keeps the windows painted while a handler waits on the dispenser, and nothing more.
//
// Each call processes the window system's pending work with user input, socket notifiers and
// timers held back by the event loop itself; input stays queued and is handled after the
// handler, and a timer that fell due fires once afterwards. While the call runs, an
// application-wide filter also holds back posted input and timer events (delivered once the
// call is over) and refuses a close box click, so that no other handler can start.
//
// Some input is no event at all: an accessibility action (Press, Toggle, set text) comes in as
// a direct call from the desktop's accessibility bridge, while the call above lets the bridge's
// messages through. Whoever forwards such input asks whether a wait is in progress and, if so,
// hands it over here; it is held with the clicks and keys, in order, and runs after the handler.
class PaintOnlyKeepAlive : public QObject {
    Q_OBJECT
public:
    explicit PaintOnlyKeepAlive(QObject* parent = nullptr);
    ~PaintOnlyKeepAlive() override;

    void run();
    // The hook for the waiter; valid as long as this object lives.
    std::function<void()> hook();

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
};

}  // namespace k7
