#include "app/program/console_views.h"
#include "app/views/main_window.h"
#include "app/views/qt_prompts.h"
#include "app/views/startup_window.h"
#include "app/views/status_note.h"
#include "app/views/window_fonts.h"
#include "console/console.h"
#include "forms/about_dialog_controls.h"
#include "forms/com_port_set_controls.h"
#include "forms/fakamain_controls.h"
#include "sim/simulated_port.h"
#include "support/doubles/virtual_clock.h"
#include "support/doubles/virtual_scheduler.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <optional>

namespace fm = k7::FakamainControls;
namespace comm = k7::ComPortSetK7Controls;
namespace about = k7::AboutDialogControls;

// Every caption of the console's windows shows whole at the device scale the test runs at
// (QT_SCALE_FACTOR), in the fonts the console installs: each text inside its own control,
// what each control shows inside its frame and clear of the frame's caption, and no control
// over a neighbour's text.
class TextFitsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void everyTextFitsItsControl_data();
    void everyTextFitsItsControl();
    void statusBarNotesStayInTheWindow();
};

namespace {

// The style may draw a frame's border translucent over the window; its shading and fill inside
// are fainter still, below this opacity.
constexpr int kVisible = 40;

template <typename W>
W* child(QWidget* root, const QString& name) {
    return root->findChild<W*>(name);
}

QString describe(const QRect& r) {
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString nameOf(const QWidget* widget, const QString& text) {
    return widget->objectName() + QStringLiteral(" \"") + text + QLatin1Char('"');
}

// A group box's caption as the style places it, one rectangle per line: a caption of several
// lines runs down from the first.
QList<QRect> captionLines(const QGroupBox* box) {
    QList<QRect> lines;
    if (box->title().isEmpty()) {
        return lines;
    }
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    option.textAlignment = box->alignment();
    const QStringList texts = box->title().split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < texts.size(); ++i) {
        option.text = texts.at(i);
        const QRect line = box->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                        QStyle::SC_GroupBoxLabel, box);
        lines.append(line.translated(0, static_cast<int>(i) * line.height()));
    }
    return lines;
}

// Where a control draws its text, and the text as drawn there; nothing for controls without a
// caption of their own.
struct DrawnText {
    QString text;
    QRect area;  // the room the control gives its text
    QRect ink;   // the text as the control's font sets it in that room
};

std::optional<DrawnText> drawnText(const QWidget* widget) {
    const QFontMetrics metrics = widget->fontMetrics();
    const QStyle* style = widget->style();
    QRect area;
    int flags = Qt::TextShowMnemonic;
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        // A status bar note shortens its text to the room it has.
        const auto* note = qobject_cast<const k7::StatusNote*>(widget);
        text = note != nullptr ? note->shownText() : label->text();
        const int margin = label->margin();
        area = label->contentsRect().adjusted(margin, margin, -margin, -margin);
        flags = static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0) |
                (label->buddy() != nullptr ? Qt::TextShowMnemonic : 0);
    } else if (const auto* check = qobject_cast<const QCheckBox*>(widget)) {
        text = check->text();
        QStyleOptionButton option;
        option.initFrom(check);
        option.text = text;
        area = style->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
        flags |= Qt::AlignLeft | Qt::AlignVCenter;
    } else if (const auto* radio = qobject_cast<const QRadioButton*>(widget)) {
        text = radio->text();
        QStyleOptionButton option;
        option.initFrom(radio);
        option.text = text;
        area = style->subElementRect(QStyle::SE_RadioButtonContents, &option, radio);
        flags |= Qt::AlignLeft | Qt::AlignVCenter;
    } else if (const auto* push = qobject_cast<const QPushButton*>(widget)) {
        text = push->text();
        QStyleOptionButton option;
        option.initFrom(push);
        option.text = text;
        if (push->autoDefault()) {
            option.features |= QStyleOptionButton::AutoDefaultButton;
        }
        area = style->subElementRect(QStyle::SE_PushButtonContents, &option, push);
        flags |= Qt::AlignCenter;
    } else if (const auto* tool = qobject_cast<const QToolButton*>(widget)) {
        // Inside the button's frame; with the text under the icon, below the icon, as the
        // style lays them out.
        text = tool->text();
        const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, tool);
        area = tool->rect().adjusted(frame, frame, -frame, -frame);
        if (tool->toolButtonStyle() == Qt::ToolButtonTextUnderIcon) {
            area.adjust(0, tool->iconSize().height() + 3, 0, -1);
        }
        flags |= Qt::AlignCenter;
    } else if (const auto* box = qobject_cast<const QGroupBox*>(widget)) {
        // The style sizes the caption to its text; it has to stay within the box.
        text = box->title();
        if (text.isEmpty()) {
            return std::nullopt;
        }
        area = box->rect();
        QRect ink;
        for (const QRect& line : captionLines(box)) {
            ink |= line;
        }
        return DrawnText{text, area, ink};
    } else {
        return std::nullopt;
    }
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return DrawnText{text, area, metrics.boundingRect(area, flags, text)};
}

// The room inside a group box's border, as the style draws the border: the frame alone,
// painted on its own, spans the border lines; the room lies inside them.
QRect roomInside(const QGroupBox* box) {
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title().section(QLatin1Char('\n'), 0, 0);
    option.subControls = QStyle::SC_GroupBoxFrame;
    option.lineWidth = 1;
    QImage frame(box->size(), QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    box->style()->drawComplexControl(QStyle::CC_GroupBox, &option, &painter, box);
    painter.end();
    QRect border;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            if (qAlpha(frame.pixel(x, y)) > kVisible) {
                border |= QRect(x, y, 1, 1);
            }
        }
    }
    return border.adjusted(1, 1, -1, -1);
}

// What a control puts on the screen, in its parent's coordinates: a plain label only its text,
// any other control its whole box.
QRect shownArea(const QWidget* widget, const std::optional<DrawnText>& own) {
    const auto* label = qobject_cast<const QLabel*>(widget);
    if (label != nullptr && label->frameShape() == QFrame::NoFrame &&
        !label->autoFillBackground()) {
        return own ? own->ink.translated(widget->pos()) : QRect();
    }
    return widget->geometry();
}

bool isControl(const QWidget* widget, const QWidget* window) {
    return widget->isVisibleTo(window) && !widget->objectName().isEmpty() &&
           !widget->objectName().startsWith(QLatin1String("qt_"));
}

// What does not fit among the controls the window shows now.
QStringList misfitsShown(QWidget* window) {
    QStringList found;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!isControl(widget, window)) {
            continue;
        }
        const std::optional<DrawnText> own = drawnText(widget);
        if (own && !own->area.contains(own->ink)) {
            found.append(nameOf(widget, own->text) + QStringLiteral(": text ") +
                         describe(own->ink) + QStringLiteral(" runs out of its room ") +
                         describe(own->area));
        }
        const QRect shown = shownArea(widget, own);
        QWidget* parent = widget->parentWidget();
        // What a control with a text shows stays inside its frame's border, below the caption.
        if (const auto* frame = qobject_cast<const QGroupBox*>(parent); frame && own) {
            const QRect room = roomInside(frame);
            bool clear = room.contains(shown);
            for (const QRect& line : captionLines(frame)) {
                clear = clear && !line.intersects(shown);
            }
            if (!clear) {
                found.append(nameOf(widget, own->text) + QStringLiteral(" at ") + describe(shown) +
                             QStringLiteral(" runs over the border or caption of ") +
                             frame->objectName() + QStringLiteral(" ") + describe(room));
            }
        }
        if (!own || parent == nullptr) {
            continue;
        }
        const QRect ink = own->ink.translated(widget->pos());
        for (QWidget* sibling : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (sibling != widget && isControl(sibling, window) &&
                shownArea(sibling, drawnText(sibling)).intersects(ink)) {
                found.append(sibling->objectName() + QStringLiteral(" ") +
                             describe(sibling->geometry()) + QStringLiteral(" covers ") +
                             nameOf(widget, own->text) + QStringLiteral(" at ") + describe(ink));
            }
        }
    }
    return found;
}

// What does not fit anywhere in the window, on every page of its tab controls.
QStringList misfits(QWidget* window) {
    QStringList found = misfitsShown(window);
    for (QTabWidget* tabs : window->findChildren<QTabWidget*>()) {
        const int shown = tabs->currentIndex();
        for (int page = 0; page < tabs->count(); ++page) {
            tabs->setCurrentIndex(page);
            found += misfitsShown(window);
        }
        tabs->setCurrentIndex(shown);
    }
    found.removeDuplicates();
    return found;
}

// The console on virtual time against the simulated dispenser, its windows as the program
// builds them.
struct RunningConsole {
    k7::VirtualClock clock;
    k7::VirtualScheduler scheduler{clock};
    k7::QtPrompts prompts;
    k7::sim::SimulatedPort port;
    k7::Console console{k7::ConsoleSeams{port, clock, scheduler, prompts}};
    k7::ConsoleViews views{console, prompts};

    explicit RunningConsole(char doorMode) : port(clock, options(doorMode)) { console.start(); }

    static k7::sim::DispenserOptions options(char doorMode) {
        k7::sim::DispenserOptions o;
        o.doorMode = doorMode;
        return o;
    }

    // "Dispenser", then "Comm Setup" and OK, with a look at the settings dialog before OK.
    k7::MainWindow* openAndConnect(const std::function<void(QWidget*)>& inSettings) {
        QTest::mouseClick(child<QPushButton>(views.startupWindow(), about::Command2),
                          Qt::LeftButton);
        k7::MainWindow* window = views.mainWindow();
        inDialog(window, fm::ComSetK7, [&](QWidget* dialog) {
            inSettings(dialog);
            QTest::mouseClick(child<QPushButton>(dialog, comm::Command1), Qt::LeftButton);
        });
        return window;
    }

    // Clicks a button of the main window and works in the modal dialog it brings up; Escape
    // closes what is left open.
    static void inDialog(QWidget* window, const QString& button,
                         const std::function<void(QWidget*)>& operate) {
        bool seen = false;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (seen || dialog == nullptr || !dialog->isVisible()) {
                return;
            }
            seen = true;
            operate(dialog);
            if (QApplication::activeModalWidget() == dialog) {
                QTest::keyClick(dialog, Qt::Key_Escape);
            }
        });
        watcher.start(10);
        QTest::mouseClick(child<QPushButton>(window, button), Qt::LeftButton);
    }
};

}  // namespace

void TextFitsTest::initTestCase() {
    k7::installFontSubstitutes();
}

void TextFitsTest::everyTextFitsItsControl_data() {
    QTest::addColumn<QString>("window");
    // The main window's button that brings the dialog up; the settings are seen on connecting.
    QTest::addColumn<QString>("button");
    QTest::addColumn<char>("doorMode");  // what the dispenser reports to "Door Status"
    QTest::newRow("start-up") << "AboutDialog" << QString() << '0';
    QTest::newRow("main") << "Fakamain" << QString() << '0';
    QTest::newRow("settings") << "ComPortSetK7" << QString() << '0';
    QTest::newRow("door status, error card bin") << "QuelmK7DoorSiForm" << fm::SIK7 << '1';
    QTest::newRow("door status, expansion") << "QuelmK7DoorSiForm" << fm::SIK7 << '2';
    QTest::newRow("door set") << "QuelmK7DoorSetForm" << fm::INK7 << '0';
}

void TextFitsTest::everyTextFitsItsControl() {
    QFETCH(QString, window);
    QFETCH(QString, button);
    QFETCH(char, doorMode);
    RunningConsole running(doorMode);
    QString looked;
    QStringList found;
    const auto look = [&](QWidget* shown) {
        if (shown->objectName() == window) {
            looked = shown->objectName();
            found = misfits(shown);
        }
    };
    QWidget* startup = running.views.startupWindow();
    QVERIFY(QTest::qWaitForWindowExposed(startup));
    look(startup);
    k7::MainWindow* main = running.openAndConnect(look);
    QVERIFY(QTest::qWaitForWindowExposed(main));
    look(main);
    if (!button.isEmpty()) {
        RunningConsole::inDialog(main, qPrintable(button), look);
    }
    QCOMPARE(looked, window);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

// Every note of the status bar at once, together longer than the bar, while a test runs: the
// window keeps its width, each note stays inside it, none over another, each whole or ending in
// "…".
void TextFitsTest::statusBarNotesStayInTheWindow() {
    RunningConsole running('0');
    k7::MainWindow* main = running.openAndConnect([](QWidget*) {});
    QVERIFY(QTest::qWaitForWindowExposed(main));
    k7::FakamainForm& form = running.console.mainForm();
    form.setChecked(fm::CheckK71, true);
    form.click(fm::CheckK71);
    form.setText(fm::TextK71, QStringLiteral("999"));
    form.click(fm::AutofakaK7);
    QVERIFY(
        running.scheduler.runUntil([&] { return running.console.readModel().cyclesCounted() == 1; },
                                   running.clock.monotonic() + std::chrono::seconds(30)));
    const int designedWidth = main->width();
    const QString odd = QStringLiteral(
        "AP command: NAK instead of acknowledge (1234 odd replies since connecting)");
    form.setText(fm::StatusBarLine,
                 QStringLiteral("COM1: the device went away: Input/output error; ") + odd);
    form.setText(fm::UnansweredLine, QStringLiteral("DC: no answer within 2 s"));
    form.setText(fm::DiagnosticsLine, odd);
    auto* progress = main->findChild<QWidget*>(QStringLiteral("TestProgress"));
    QVERIFY(progress != nullptr);
    QTRY_VERIFY(progress->isVisible());
    QApplication::processEvents();

    QStatusBar* bar = main->statusBar();
    // The window does not grow wider for them, nor show them past its edge.
    QCOMPARE(main->width(), designedWidth);
    for (const QString& name : {fm::StatusBarLine, fm::UnansweredLine, fm::DiagnosticsLine,
                                QStringLiteral("TestProgress")}) {
        auto* note = main->findChild<QWidget*>(name);
        QVERIFY2(note != nullptr && note->isVisible(), qPrintable(name));
        const QRect shown(note->mapTo(main, QPoint(0, 0)), note->size());
        QVERIFY2(main->rect().contains(shown),
                 qPrintable(name + QStringLiteral(" at ") + describe(shown)));
        QVERIFY2(note->width() > 0, qPrintable(name));
    }
    QVERIFY(bar->isAncestorOf(progress));
    const QStringList found = misfits(main);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

QTEST_MAIN(TextFitsTest)
#include "tst_text_fits.moc"
