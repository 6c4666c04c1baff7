#pragma once

#include <QObject>
#include <QPointer>

class QAction;
class QPlainTextEdit;

namespace k7 {

class MonitorText;

// "Show time stamps" in the monitor text box's context menu: switches the monitor log's time
// stamps on and off and remembers the choice between runs in the program's settings.
//
// It adds its entry to the text box's own menu (copy, paste, select all) by catching the
// context menu request, so the text box itself stays as the form laid it out; actions added to
// the text box with QWidget::addAction are shown in the same menu after it.
class MonitorTimeStampSwitch : public QObject {
    Q_OBJECT
public:
    // The settings key under which the choice is kept.
    static const char* const kSettingsKey;

    MonitorTimeStampSwitch(MonitorText& monitor, QPlainTextEdit& view, QObject* parent = nullptr);

    QAction* action() const { return action_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MonitorText& monitor_;
    QPointer<QPlainTextEdit> view_;
    QAction* action_ = nullptr;
};

}  // namespace k7
