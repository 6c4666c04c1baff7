#include "app/views/monitor_time_stamps.h"

#include "link/monitor_text.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSettings>

namespace k7 {

const char* const MonitorTimeStampSwitch::kSettingsKey = "monitor/showTimeStamps";

MonitorTimeStampSwitch::MonitorTimeStampSwitch(MonitorText& monitor, QPlainTextEdit& view,
                                               QObject* parent)
    : QObject(parent), monitor_(monitor), view_(&view) {
    action_ = new QAction(tr("Show time stamps"), this);
    action_->setObjectName(QStringLiteral("ShowTimeStamps"));
    action_->setCheckable(true);
    monitor_.setTimeStamps(QSettings().value(QLatin1String(kSettingsKey), false).toBool());
    action_->setChecked(monitor_.timeStamps());
    // Only the operator's choice is kept; a run that switches them for itself is not.
    connect(action_, &QAction::triggered, this, [this](bool on) {
        monitor_.setTimeStamps(on);
        QSettings().setValue(QLatin1String(kSettingsKey), on);
    });
    connect(&monitor_, &MonitorText::timeStampsChanged, action_, &QAction::setChecked);
    // A right click arrives at the viewport; the menu key at the text box itself.
    view.installEventFilter(this);
    view.viewport()->installEventFilter(this);
}

bool MonitorTimeStampSwitch::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ContextMenu || view_.isNull() ||
        (watched != view_.data() && watched != view_->viewport()) ||
        view_->contextMenuPolicy() != Qt::DefaultContextMenu) {
        return QObject::eventFilter(watched, event);
    }
    auto* request = static_cast<QContextMenuEvent*>(event);
    QMenu* menu = view_->createStandardContextMenu();
    menu->addSeparator();
    menu->addAction(action_);
    // Entries that others put on the text box itself (QWidget::addAction) come along.
    menu->addActions(view_->actions());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(request->globalPos());
    return true;
}

}  // namespace k7
