// Loaded into a Qt program through QT_QPA_GENERIC_PLUGINS=firstframe: prints the monotonic
// clock, in nanoseconds, once the program's first window has been exposed and painted, as
// "first-frame <ns>" on standard error. The program itself is left as it is.

#include <QCoreApplication>
#include <QEvent>
#include <QGenericPlugin>
#include <QWindow>

#include <cstdio>
#include <ctime>

namespace {

class FirstFrame final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!noted_ && event->type() == QEvent::Expose) {
            auto* window = qobject_cast<QWindow*>(watched);
            if (window != nullptr && window->isVisible()) {
                noted_ = true;
                // A widget window paints and flushes while it handles the expose: the time is
                // taken once that is done.
                QMetaObject::invokeMethod(
                    this,
                    [] {
                        timespec now{};
                        clock_gettime(CLOCK_MONOTONIC, &now);
                        std::fprintf(
                            stderr, "first-frame %lld\n",
                            static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
                        std::fflush(stderr);
                    },
                    Qt::QueuedConnection);
            }
        }
        return false;
    }

private:
    bool noted_ = false;
};

}  // namespace

class FirstFramePlugin final : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "first_frame_plugin.json")
public:
    QObject* create(const QString&, const QString&) override {
        auto* watcher = new FirstFrame(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(watcher);
        return watcher;
    }
};

#include "first_frame_plugin.moc"
