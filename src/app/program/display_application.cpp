#include "app/program/display_application.h"

#include <QByteArray>
#include <QList>

#include <cstdio>
#include <cstdlib>

namespace k7 {

namespace {

// What Qt says while the platform plugin starts, held back until it is known whether a display
// could be opened: then it is passed on as it would have been; otherwise only the one line that
// says so is told.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};

QList<HeldMessage>* heldMessages = nullptr;
QByteArray noDisplayLine;

void holdOrGiveUp(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        std::fputs(noDisplayLine.constData(), stderr);
        std::fflush(stderr);
        // Returning would let Qt abort.
        std::_Exit(2);
    }
    heldMessages->append(
        {type, QByteArray(context.category != nullptr ? context.category : "default"), text});
}

}  // namespace

std::unique_ptr<QApplication> openDisplay(int& argc, char** argv, const QString& program,
                                          const QString& noDisplay) {
    QList<HeldMessage> held;
    heldMessages = &held;
    noDisplayLine = (program + QStringLiteral(": ") + noDisplay + QLatin1Char('\n')).toLocal8Bit();
    const QtMessageHandler previous = qInstallMessageHandler(holdOrGiveUp);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    heldMessages = nullptr;
    for (const HeldMessage& message : held) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
        if (previous != nullptr) {
            previous(message.type, context, message.text);
        } else {
            qt_message_output(message.type, context, message.text);
        }
    }
    return application;
}

}  // namespace k7
