#include "app/binding/paint_only_keep_alive.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QScopedValueRollback>
#include <QTimerEvent>

#include <algorithm>
#include <thread>

namespace k7 {

namespace {

const QEvent::Type kHeldInput = static_cast<QEvent::Type>(QEvent::registerEventType());

// Input that came as a call, waiting in the queue like a click.
class HeldInput : public QEvent {
public:
    HeldInput(QObject* context, std::function<void()> input)
        : QEvent(kHeldInput), context_(context), input_(std::move(input)) {}
    HeldInput* clone() const override { return new HeldInput(*this); }

    void deliver() const {
        if (context_ && input_) {
            input_();
        }
    }

private:
    HeldInput(const HeldInput&) = default;

    QPointer<QObject> context_;
    std::function<void()> input_;
};

bool isInput(QEvent::Type type) {
    if (type == kHeldInput) {
        return true;
    }
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::NativeGesture:
        case QEvent::InputMethod:
            return true;
        default:
            return false;
    }
}

}  // namespace

PaintOnlyKeepAlive::PaintOnlyKeepAlive(QObject* parent) : QObject(parent) {}

PaintOnlyKeepAlive::~PaintOnlyKeepAlive() = default;

void PaintOnlyKeepAlive::enter() {
    if (waits_++ > 0) {
        return;
    }
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->installEventFilter(this);
    }
}

void PaintOnlyKeepAlive::pass(qintptr handle, Clock::Micros until) {
    const auto deadline = std::chrono::steady_clock::time_point(until);
    QAbstractEventDispatcher* dispatcher = QCoreApplication::eventDispatcher();
    if (inEventLoop_ || dispatcher == nullptr) {
        // No event loop to sleep in: the wait only passes its time.
        const auto left = deadline - std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::clamp<std::chrono::steady_clock::duration>(
            left, std::chrono::steady_clock::duration::zero(), Waiter::kSlice));
        return;
    }
    if (!watch_) {
        // The watch's thread tells the UI thread's event loop; waking it is safe from any thread.
        watch_ = std::make_unique<HandleWatch>([dispatcher] { dispatcher->wakeUp(); });
    }
    // A watch still under way for the same handle and deadline goes on as it is.
    watch_->arm(handle, deadline);
    const QScopedValueRollback inLoop(inEventLoop_, true);
    // The loop sleeps until something comes, does what came (a repaint, a call from the
    // accessibility bridge, the watch's wake-up) and returns; the wait looks again.
    QCoreApplication::processEvents(
        QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents |
        QEventLoop::ExcludeSocketNotifiers | QEventLoop::X11ExcludeTimers);
}

void PaintOnlyKeepAlive::leave() {
    if (--waits_ > 0) {
        return;
    }
    if (watch_) {
        watch_->disarm();
    }
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeEventFilter(this);
    }
    // Input that arrived meanwhile was left queued. Some event loops (GLib's, the default on
    // Linux desktops) look at the window system again only after a wake-up, and the waits took
    // that wake-up: without a new one, clicks and keys would wait for the next message from the
    // display, and with the poll running they would wait for ever.
    if (QAbstractEventDispatcher* dispatcher = QCoreApplication::eventDispatcher()) {
        dispatcher->wakeUp();
    }
    // What was held back goes back into the queue, in order, for when the handler is done. It
    // stays held for the whole wait: posted again at once, it would wake the wait over and over.
    std::vector<Held> held = std::move(held_);
    held_.clear();
    for (Held& entry : held) {
        if (entry.receiver) {
            QCoreApplication::postEvent(entry.receiver, entry.event.release());
        }
    }
}

void PaintOnlyKeepAlive::hold(QObject* context, std::function<void()> input) {
    if (waits_ == 0) {
        if (input) {
            input();
        }
        return;
    }
    // Addressed to the keep-alive itself, which runs it once it comes back undisturbed.
    held_.push_back({this, std::make_unique<HeldInput>(context, std::move(input))});
}

void PaintOnlyKeepAlive::showAfterHandler(QObject* context, std::function<void()> show) {
    shows_.push_back({context, std::move(show)});
    if (!showPosted_) {
        showPosted_ = true;
        // Held like input while a wait runs, and after it sent again ahead of the input that
        // came during the wait.
        QCoreApplication::postEvent(this, new HeldInput(this, [this] { showHandlersWork(); }));
    }
}

void PaintOnlyKeepAlive::showHandlersWork() {
    if (waits_ > 0) {
        return;
    }
    showPosted_ = false;
    const std::vector<Show> shows = std::move(shows_);
    shows_.clear();
    for (const Show& entry : shows) {
        if (entry.context && entry.show) {
            entry.show();
        }
    }
}

bool PaintOnlyKeepAlive::event(QEvent* event) {
    if (event->type() == kHeldInput) {
        static_cast<HeldInput*>(event)->deliver();
        return true;
    }
    return QObject::event(event);
}

bool PaintOnlyKeepAlive::holdEvent(QObject* receiver, const QEvent& event) {
    held_.push_back({receiver, std::unique_ptr<QEvent>(event.clone())});
    return true;
}

bool PaintOnlyKeepAlive::eventFilter(QObject* watched, QEvent* event) {
    if (waits_ == 0) {
        return false;
    }
    const QEvent::Type type = event->type();
    if (type == QEvent::Timer) {
        // One tick per timer is enough: a timer that fell due fires once afterwards.
        const int id = static_cast<QTimerEvent*>(event)->timerId();
        const bool known = std::any_of(held_.begin(), held_.end(), [&](const Held& entry) {
            return entry.receiver == watched && entry.event->type() == QEvent::Timer &&
                   static_cast<QTimerEvent*>(entry.event.get())->timerId() == id;
        });
        return known || holdEvent(watched, *event);
    }
    if (isInput(type)) {
        return holdEvent(watched, *event);
    }
    if (type == QEvent::Close) {
        // Closing a window under a waiting handler would pull the state from under it: the
        // operator closes it again once the handler is done.
        event->ignore();
        return true;
    }
    return false;
}

}  // namespace k7
