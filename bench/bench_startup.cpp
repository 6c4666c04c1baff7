// Start-up and monitor figures of the console's windows: time to the shown main window,
// resident memory after start-up, appending 100,000 and then 1,000,000 monitor lines with
// "Record Data" on (total, the longest single append and repaint, the resident memory against
// the text held), repainting the long log, and saving it through the "Save to" handler.
// "--lines N" stops at N lines instead.
//
// Runs on whatever display platform the environment gives (QT_QPA_PLATFORM=offscreen works).

#include "app/program/console_views.h"
#include "app/views/main_window.h"
#include "app/views/qt_prompts.h"
#include "app/views/startup_window.h"
#include "app/views/window_fonts.h"
#include "console/console.h"
#include "forms/about_dialog_controls.h"
#include "forms/fakamain_controls.h"
#include "link/monitor_text.h"
#include "operations/monitor_log.h"
#include "platform/clock.h"
#include "platform/timers.h"
#include "sim/simulated_port.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextStream>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// Answers the save dialog with a fixed file and keeps message boxes off the screen; the
// settings dialog still goes to the real prompts.
class BenchPrompts final : public k7::Prompts {
public:
    BenchPrompts(k7::QtPrompts& real, QString path) : real_(real), path_(std::move(path)) {}

    void showMessage(const QString& text, const QString&, k7::PromptIcon) override {
        messages.append(text);
    }
    std::optional<k7::SaveFileChoice> askSaveFile(const k7::SaveFileRequest&) override {
        return k7::SaveFileChoice{QFileInfo(path_).fileName(), path_};
    }
    void showModal(k7::Form& dialog) override { real_.showModal(dialog); }

    QStringList messages;

private:
    k7::QtPrompts& real_;
    QString path_;
};

long residentKilobytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

bool waitUntilExposed(QWidget* window, int limitMs) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < limitMs) {
        if (window->windowHandle() != nullptr && window->windowHandle()->isExposed()) {
            return true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return false;
}

double ms(qint64 nanoseconds) {
    return static_cast<double>(nanoseconds) / 1e6;
}

}  // namespace

// The same measure for an empty Qt window of the main window's size: what any Qt program pays
// before showing anything, to read the console's start-up against.
int bareWindow(int argc, char* argv[], const QElapsedTimer& sinceStart) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(817, 553);
    window.show();
    if (!waitUntilExposed(&window, 5000)) {
        std::printf("the bare window never showed\n");
        return 1;
    }
    std::printf("bare Qt window shown after program start:  %.1f ms, resident memory %.1f MB\n",
                ms(sinceStart.nsecsElapsed()), residentKilobytes() / 1024.0);
    return 0;
}

int main(int argc, char* argv[]) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    if (argc > 1 && QByteArray(argv[1]) == "--bare") {
        return bareWindow(argc, argv, sinceStart);
    }
    QApplication app(argc, argv);
    k7::installFontSubstitutes();
    QTextStream out(stdout);
    QTemporaryDir folder;

    k7::SystemClock clock;
    k7::QtTimerFactory timers;
    k7::QtPrompts qtPrompts;
    BenchPrompts prompts(qtPrompts, folder.filePath(QStringLiteral("monitor.TXT")));
    k7::sim::SimulatedPort port(clock);
    k7::Console console(k7::ConsoleSeams{port, clock, timers, prompts});
    k7::ConsoleViews views(console, qtPrompts);
    console.start();
    if (!waitUntilExposed(views.startupWindow(), 5000)) {
        out << "the start-up window never showed" << Qt::endl;
        return 1;
    }
    const qint64 startupShown = sinceStart.nsecsElapsed();
    QElapsedTimer click;
    click.start();
    views.startupWindow()->findChild<QPushButton*>(k7::AboutDialogControls::Command2)->click();
    if (!waitUntilExposed(views.mainWindow(), 5000)) {
        out << "the main window never showed" << Qt::endl;
        return 1;
    }
    const qint64 mainShown = click.nsecsElapsed();
    const long rss = residentKilobytes();

    out << "platform: " << QGuiApplication::platformName() << Qt::endl;
    out << "start-up window shown after program start: " << ms(startupShown) << " ms" << Qt::endl;
    out << "main window shown after \"Dispenser\":      " << ms(mainShown) << " ms" << Qt::endl;
    out << "program start to shown main window:        " << ms(startupShown + mainShown)
        << " ms (aim: under 300 ms)" << Qt::endl;
    out << "resident memory after start-up:            " << rss / 1024.0 << " MB (aim: under 80 MB)"
        << Qt::endl;

    // The monitor page in front, so that every append lands in a visible text box.
    k7::MainWindow* window = views.mainWindow();
    window->findChild<QTabWidget*>(k7::FakamainControls::SSTab1)->setCurrentIndex(1);
    QCoreApplication::processEvents();

    k7::MonitorText& log = console.monitor();
    log.setRecordData(true);
    const QString lines[] = {QStringLiteral("SD: 02 41 50 03 10 \r\n"),
                             QStringLiteral("RD: 06\r\n"), QStringLiteral("SD: 05\r\n"),
                             QStringLiteral("RD: 02 53 46 30 30 30 30 03 14 \r\n")};
    // Figures at each mark: what the log costs in memory against the text it holds (the bytes
    // "Save to" writes), and how long the slowest append and repaint took on the way.
    std::vector<int> marks = {100000, 1000000};
    if (argc > 2 && QByteArray(argv[1]) == "--lines") {
        marks = {QByteArray(argv[2]).toInt()};
    }
    const long rssBefore = residentKilobytes();
    qint64 textBytes = 0;
    qint64 longestAppend = 0;
    // On a shared machine the wall time of one append may include time the process waited for
    // a core; the processor time it took is the console's own share.
    std::clock_t longestAppendCpu = 0;
    qint64 longestRepaint = 0;
    QElapsedTimer total;
    total.start();
    QElapsedTimer one;
    int appended = 0;
    for (const int mark : marks) {
        for (; appended < mark; ++appended) {
            const QString& line = lines[appended % 4];
            const std::clock_t cpuBefore = std::clock();
            one.start();
            log.append(line);
            longestAppend = std::max(longestAppend, one.nsecsElapsed());
            longestAppendCpu = std::max(longestAppendCpu, std::clock() - cpuBefore);
            textBytes += line.size();
            // The window repaints about every 16 ms in real use; here every 500 lines.
            if (appended % 500 == 499) {
                one.start();
                QCoreApplication::processEvents();
                longestRepaint = std::max(longestRepaint, one.nsecsElapsed());
            }
        }
        const qint64 appendTotal = total.nsecsElapsed();
        const long rssNow = residentKilobytes();
        const double growth = (rssNow - rssBefore) * 1024.0;
        out << "append " << mark << " monitor lines:              " << ms(appendTotal) << " ms, "
            << ms(appendTotal) * 1000.0 / mark << " us a line" << Qt::endl;
        out << "  longest single append:                   " << ms(longestAppend)
            << " ms (aim: under 16 ms), "
            << 1000.0 * static_cast<double>(longestAppendCpu) / CLOCKS_PER_SEC
            << " ms of processor time" << Qt::endl;
        out << "  longest repaint while appending:         " << ms(longestRepaint) << " ms"
            << Qt::endl;
        out << "  resident memory with the long log:       " << rssNow / 1024.0 << " MB, grown "
            << growth / 1048576.0 << " MB for " << textBytes / 1048576.0
            << " MB of text: " << growth / static_cast<double>(textBytes)
            << " times (aim: at most 2.5)" << Qt::endl;
    }

    // One more line at the end of the long log, as a command would add it.
    one.start();
    log.append(lines[0]);
    QCoreApplication::processEvents();
    out << "append and repaint at the end of the log:  " << ms(one.nsecsElapsed()) << " ms"
        << Qt::endl;

    // The operator types a note at the end of the long log.
    auto* box = window->findChild<QPlainTextEdit*>(QStringLiteral("SDTDText"));
    box->moveCursor(QTextCursor::End);
    one.start();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_N, Qt::NoModifier, QStringLiteral("n"));
    QCoreApplication::sendEvent(box, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_N, Qt::NoModifier, QStringLiteral("n"));
    QCoreApplication::sendEvent(box, &release);
    QCoreApplication::processEvents();
    out << "a key typed at the end of the log:         " << ms(one.nsecsElapsed()) << " ms"
        << Qt::endl;

    QElapsedTimer save;
    save.start();
    console.monitorLog().SaveSDTDText_Click();
    const qint64 saveTime = save.nsecsElapsed();
    const QFileInfo saved(folder.filePath(QStringLiteral("monitor.TXT")));
    out << "save the log (\"Save to\"):                  " << ms(saveTime) << " ms, "
        << saved.size() / 1024 << " KiB written" << Qt::endl;

    console.Endprg_Click();
    return saved.exists() ? 0 : 1;
}
