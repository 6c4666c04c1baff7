#include "app/views/comm_settings_window.h"
#include "app/views/door_windows.h"
#include "app/views/main_window.h"
#include "app/views/startup_window.h"
#include "context/main_window_state.h"
#include "forms/about_dialog_form.h"
#include "forms/com_port_set_form.h"
#include "forms/door_dialog_forms.h"
#include "forms/fakamain_form.h"
#include "link/monitor_text.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QXmlStreamReader>

#include <memory>
#include <type_traits>
#include <utility>

// Every text a window's control shows has one source. The controls of a window's form take
// their captions, list items and first texts from the form, which the console has with no
// window at all; the window's .ui file holds the layout and only the texts no form carries
// (window titles, the settings dialog's field labels, accessible names).

namespace {

// A window with its form, built as the console builds it.
struct OpenWindow {
    k7::ProgramState program;
    k7::MonitorText monitor;
    std::unique_ptr<k7::Form> form;
    std::unique_ptr<QWidget> window;
};

template <typename F, typename W, typename... Args>
void build(OpenWindow& open, Args&&... formArguments) {
    auto form = std::make_unique<F>(std::forward<Args>(formArguments)...);
    if constexpr (std::is_constructible_v<W, F&, k7::MonitorText&>) {
        open.window = std::make_unique<W>(*form, open.monitor);
    } else {
        open.window = std::make_unique<W>(*form);
    }
    open.form = std::move(form);
}

std::unique_ptr<OpenWindow> openWindow(const QString& name) {
    auto open = std::make_unique<OpenWindow>();
    if (name == QLatin1String("Fakamain")) {
        build<k7::FakamainForm, k7::MainWindow>(*open);
    } else if (name == QLatin1String("ComPortSetK7")) {
        build<k7::ComPortSetK7Form, k7::CommSettingsWindow>(*open);
    } else if (name == QLatin1String("QuelmK7DoorSiForm")) {
        build<k7::QuelmK7DoorSiForm, k7::DoorStatusWindow>(*open, open->program.DoorSetting);
    } else if (name == QLatin1String("QuelmK7DoorSetForm")) {
        build<k7::QuelmK7DoorSetForm, k7::DoorSetWindow>(*open, open->program.DoorSetting,
                                                         open->program.DoorOptionChoice);
    } else if (name == QLatin1String("AboutDialog")) {
        build<k7::AboutDialogForm, k7::StartupWindow>(*open);
    }
    return open;
}

// What a widget shows as its text and as its list of items.
struct Shown {
    QString text;
    QStringList items;
};

Shown shownBy(QWidget& widget) {
    Shown shown;
    if (auto* combo = qobject_cast<QComboBox*>(&widget)) {
        shown.text = combo->currentText();
        for (int i = 0; i < combo->count(); ++i) {
            shown.items.append(combo->itemText(i));
        }
    } else if (auto* list = qobject_cast<QListWidget*>(&widget)) {
        for (int i = 0; i < list->count(); ++i) {
            shown.items.append(list->item(i)->text());
        }
    } else if (auto* tabs = qobject_cast<QTabWidget*>(&widget)) {
        for (int i = 0; i < tabs->count(); ++i) {
            shown.items.append(tabs->tabText(i));
        }
    } else if (auto* edit = qobject_cast<QLineEdit*>(&widget)) {
        shown.text = edit->text();
    } else if (auto* button = qobject_cast<QAbstractButton*>(&widget)) {
        shown.text = button->text();
    } else if (auto* group = qobject_cast<QGroupBox*>(&widget)) {
        shown.text = group->title();
    } else if (auto* label = qobject_cast<QLabel*>(&widget)) {
        shown.text = label->text();
    } else if (auto* box = qobject_cast<QPlainTextEdit*>(&widget)) {
        shown.text = box->toPlainText();
    }
    return shown;
}

QString uiFilePath(const QString& fileName) {
    QStringList found;
    QDirIterator files(QStringLiteral(K7_SOURCE_DIR), {fileName}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        found.append(files.next());
    }
    return found.size() == 1 ? found.first() : QString();
}

// The texts a .ui file gives to the named widgets, as "widget: text", and the names of those
// widgets it holds at all. A page of a named tab widget gives its tab's title.
struct UiTexts {
    QStringList texts;
    QStringList widgets;
};

UiTexts uiTexts(QFile& file, const QStringList& names) {
    UiTexts found;
    QXmlStreamReader xml(&file);
    QStringList widgets;  // the widgets open around the reader, innermost last
    QString textOf;       // the widget whose text property or tab title is being read
    while (!xml.atEnd()) {
        xml.readNext();
        const QStringView tag = xml.name();
        if (xml.isStartElement()) {
            const QString name = xml.attributes().value(QLatin1String("name")).toString();
            if (tag == QLatin1String("widget")) {
                widgets.append(name);
                if (names.contains(name)) {
                    found.widgets.append(name);
                }
            } else if (widgets.isEmpty()) {
                continue;
            } else if (tag == QLatin1String("property") &&
                       (name == QLatin1String("text") || name == QLatin1String("title")) &&
                       names.contains(widgets.last())) {
                textOf = widgets.last();
            } else if (tag == QLatin1String("item") && names.contains(widgets.last())) {
                textOf = widgets.last();
            } else if (tag == QLatin1String("attribute") && name == QLatin1String("title") &&
                       widgets.size() > 1 && names.contains(widgets.at(widgets.size() - 2))) {
                textOf = widgets.at(widgets.size() - 2);
            } else if (tag == QLatin1String("string") && !textOf.isEmpty()) {
                const QString text = xml.readElementText();
                if (!text.isEmpty()) {
                    found.texts.append(textOf + QStringLiteral(": ") + text);
                }
                textOf.clear();
            }
        } else if (xml.isEndElement() && tag == QLatin1String("widget")) {
            widgets.removeLast();
        }
    }
    if (xml.hasError()) {
        found.texts.append(QStringLiteral("unreadable: ") + xml.errorString());
    }
    return found;
}

}  // namespace

class CaptionsTest : public QObject {
    Q_OBJECT
private slots:
    void windowsShowTheirFormsTexts_data();
    void windowsShowTheirFormsTexts();
    void uiFilesLeaveTheFormsTextsToThem_data();
    void uiFilesLeaveTheFormsTextsToThem();

private:
    // The windows with a form, and the .ui file of each.
    static void everyWindow();
};

void CaptionsTest::windowsShowTheirFormsTexts_data() {
    everyWindow();
}

void CaptionsTest::windowsShowTheirFormsTexts() {
    QFETCH(QString, window);
    const std::unique_ptr<OpenWindow> open = openWindow(window);
    QVERIFY(open->window != nullptr);
    int compared = 0;
    for (const QString& name : open->form->controlNames()) {
        QWidget* widget = open->window->objectName() == name
                              ? open->window.get()
                              : open->window->findChild<QWidget*>(name);
        if (widget == nullptr) {
            continue;  // a timer, or a line of the card-path drawing
        }
        const k7::ControlState& state = open->form->control(name);
        const Shown shown = shownBy(*widget);
        QVERIFY2(shown.text == state.text,
                 qPrintable(name + QStringLiteral(" shows \"") + shown.text + QLatin1Char('"')));
        // A tab control shows further pages of its own (the Cycles page) after the form's.
        const QStringList items = qobject_cast<QTabWidget*>(widget) != nullptr
                                      ? shown.items.mid(0, state.items.size())
                                      : shown.items;
        QCOMPARE(items, state.items);
        ++compared;
    }
    QVERIFY(compared > 0);
}

void CaptionsTest::uiFilesLeaveTheFormsTextsToThem_data() {
    everyWindow();
}

void CaptionsTest::everyWindow() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("uiFile");
    QTest::newRow("main window") << "Fakamain"
                                 << "fakamain.ui";
    QTest::newRow("settings dialog") << "ComPortSetK7"
                                     << "com_port_set_k7.ui";
    QTest::newRow("door status") << "QuelmK7DoorSiForm"
                                 << "quelm_k7_door_si_form.ui";
    QTest::newRow("door setting") << "QuelmK7DoorSetForm"
                                  << "quelm_k7_door_set_form.ui";
    QTest::newRow("start-up window") << "AboutDialog"
                                     << "about_dialog.ui";
}

void CaptionsTest::uiFilesLeaveTheFormsTextsToThem() {
    QFETCH(QString, window);
    QFETCH(QString, uiFile);
    const std::unique_ptr<OpenWindow> open = openWindow(window);
    QVERIFY(open->form != nullptr);
    QFile file(uiFilePath(uiFile));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(uiFile));

    const QStringList names = open->form->controlNames();
    const UiTexts ui = uiTexts(file, names);
    QVERIFY2(ui.texts.isEmpty(), qPrintable(ui.texts.join(QStringLiteral("; "))));
    // The file is read under the right names: it lays out every control with a text to show.
    for (const QString& name : names) {
        const k7::ControlState& state = open->form->control(name);
        if (!state.text.isEmpty() || !state.items.isEmpty()) {
            QVERIFY2(ui.widgets.contains(name), qPrintable(name));
        }
    }
}

QTEST_MAIN(CaptionsTest)
#include "tst_captions.moc"
