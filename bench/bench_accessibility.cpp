// How promptly the console answers an accessibility client (a screen reader, switch access, GUI
// automation) while it is idle and while its poll runs. It starts a virtual display, a session
// bus with the accessibility bus, k7sim and the console, then reads the main window's whole
// accessibility tree from outside through libatspi, as such a client does: once before
// connecting, once while the console polls the simulated dispenser.
// Usage: bench_accessibility [repeats]   (default 3; the median is printed)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

extern "C" {
#include <atspi/atspi.h>
}

namespace {

QString program(const char* name) {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../src/") +
           QLatin1String(name);
}

struct Walk {
    int elements = 0;
    double seconds = 0;
};

// Every element under `node`, each asked for its role, name and states, as a client building
// its picture of the window does.
void visit(AtspiAccessible* node, int& elements) {
    ++elements;
    g_free(atspi_accessible_get_role_name(node, nullptr));
    g_free(atspi_accessible_get_name(node, nullptr));
    if (AtspiStateSet* states = atspi_accessible_get_state_set(node)) {
        g_object_unref(states);
    }
    const gint children = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < children; ++i) {
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) {
            visit(child, elements);
            g_object_unref(child);
        }
    }
}

Walk walk(AtspiAccessible* app) {
    Walk result;
    QElapsedTimer timer;
    timer.start();
    visit(app, result.elements);
    result.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    return result;
}

AtspiAccessible* findByName(AtspiAccessible* node, const char* name) {
    gchar* own = atspi_accessible_get_name(node, nullptr);
    const bool found = own != nullptr && qstrcmp(own, name) == 0;
    g_free(own);
    if (found) {
        g_object_ref(node);
        return node;
    }
    const gint children = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < children; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        if (child == nullptr) {
            continue;
        }
        AtspiAccessible* match = findByName(child, name);
        g_object_unref(child);
        if (match != nullptr) {
            return match;
        }
    }
    return nullptr;
}

AtspiAccessible* findApplication(const char* name) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    AtspiAccessible* found = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < count && found == nullptr; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (app == nullptr) {
            continue;
        }
        gchar* appName = atspi_accessible_get_name(app, nullptr);
        if (appName != nullptr && qstrcmp(appName, name) == 0) {
            found = app;
        } else {
            g_object_unref(app);
        }
        g_free(appName);
    }
    g_object_unref(desktop);
    return found;
}

// Waits, sleeping between looks, until `ready` holds or the time is up.
bool waitUntil(const std::function<bool()>& ready, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!ready()) {
        if (timer.elapsed() > milliseconds) {
            return false;
        }
        QThread::msleep(100);
    }
    return true;
}

bool press(AtspiAccessible* app, const char* name) {
    AtspiAccessible* button = findByName(app, name);
    if (button == nullptr) {
        return false;
    }
    bool pressed = false;
    if (AtspiAction* action = atspi_accessible_get_action_iface(button)) {
        pressed = atspi_action_do_action(action, 0, nullptr);
        g_object_unref(action);
    }
    g_object_unref(button);
    return pressed;
}

double medianSeconds(std::vector<Walk> walks) {
    std::sort(walks.begin(), walks.end(),
              [](const Walk& a, const Walk& b) { return a.seconds < b.seconds; });
    return walks[walks.size() / 2].seconds;
}

struct Processes {
    std::vector<QProcess*> started;
    ~Processes() {
        for (auto it = started.rbegin(); it != started.rend(); ++it) {
            (*it)->kill();
            (*it)->waitForFinished(3000);
            delete *it;
        }
    }
    QProcess* start(const QString& path, const QStringList& arguments,
                    const QProcessEnvironment& environment) {
        auto* process = new QProcess;
        process->setProcessEnvironment(environment);
        process->start(path, arguments);
        started.push_back(process);
        return process->waitForStarted(5000) ? process : nullptr;
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    Processes processes;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    // A display of our own.
    int display = 90;
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display))) {
        ++display;
    }
    const QString displayName = QStringLiteral(":%1").arg(display);
    if (processes.start(
            QStringLiteral("Xvfb"),
            {displayName, QStringLiteral("-screen"), QStringLiteral("0"),
             QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")},
            environment) == nullptr ||
        !waitUntil(
            [&] { return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)); },
            10000)) {
        std::printf("cannot start Xvfb (Debian package xvfb)\n");
        return 1;
    }
    environment.insert(QStringLiteral("DISPLAY"), displayName);

    // A session bus, and the accessibility bus that clients find through it.
    QProcess* bus = processes.start(QStringLiteral("dbus-daemon"),
                                    {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                     QStringLiteral("--print-address")},
                                    environment);
    if (bus == nullptr || !bus->waitForReadyRead(5000)) {
        std::printf("cannot start a session bus (Debian package dbus)\n");
        return 1;
    }
    const QString address = QString::fromLocal8Bit(bus->readLine()).trimmed();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toLocal8Bit());
    qputenv("DISPLAY", displayName.toLocal8Bit());
    if (processes.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                        {QStringLiteral("--launch-immediately")}, environment) == nullptr) {
        std::printf("cannot start the accessibility bus (Debian package at-spi2-core)\n");
        return 1;
    }
    QThread::msleep(500);

    // The simulated dispenser, and the console on its pseudo-terminal.
    QProcess* simulator = processes.start(program("k7sim"), {}, environment);
    if (simulator == nullptr || !simulator->waitForReadyRead(5000)) {
        std::printf("cannot start k7sim\n");
        return 1;
    }
    const QString device = QString::fromLocal8Bit(simulator->readLine()).trimmed();
    QProcessEnvironment consoleEnvironment = environment;
    consoleEnvironment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"),
                              QStringLiteral("1"));
    consoleEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    consoleEnvironment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    if (processes.start(program("k7console"),
                        {QStringLiteral("--port"), QStringLiteral("COM1=") + device},
                        consoleEnvironment) == nullptr) {
        std::printf("cannot start k7console\n");
        return 1;
    }

    atspi_init();
    AtspiAccessible* console = nullptr;
    waitUntil([&] { return (console = findApplication("k7console")) != nullptr; }, 20000);
    if (console == nullptr || !press(console, "Dispenser")) {
        std::printf("the console did not show up on the accessibility bus\n");
        return 1;
    }
    // The main window, not yet connected: nothing waits on the dispenser.
    waitUntil([&] { return walk(console).elements > 50; }, 10000);
    std::vector<Walk> idle;
    for (int i = 0; i < repeats; ++i) {
        idle.push_back(walk(console));
    }

    // "Comm Setup", OK: connected, the poll asks for the status five times a second.
    press(console, "Comm Setup");
    QThread::msleep(1000);
    press(console, "OK");
    QThread::msleep(2000);
    std::vector<Walk> polling;
    for (int i = 0; i < repeats; ++i) {
        polling.push_back(walk(console));
    }
    g_object_unref(console);

    const double idleSeconds = medianSeconds(idle);
    const double pollingSeconds = medianSeconds(polling);
    std::printf("main window's accessibility tree, %d elements, median of %d readings:\n",
                idle.front().elements, repeats);
    std::printf("  idle (not connected)   %.3f s\n", idleSeconds);
    std::printf("  connected, polling     %.3f s (%d elements)\n", pollingSeconds,
                polling.front().elements);
    std::printf("  ratio                  %.1fx (aim: at most 2x)\n", pollingSeconds / idleSeconds);
    atspi_exit();
    return 0;
}
