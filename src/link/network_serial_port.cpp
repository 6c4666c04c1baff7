#include "link/network_serial_port.h"
#include "link/device_presence.h"

#include "link/frame.h"
#include "link/link_log.h"
#include "link/network_socket_p.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QScopedValueRollback>

#include <algorithm>
#include <thread>

namespace k7 {

namespace {

constexpr int kMaxReceivedCount = 32767;  // the count is a 16-bit number

using Clock = std::chrono::steady_clock;

int millisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<qint64>(left, 0, INT32_MAX));
}

QByteArray bigEndian(quint32 value) {
    QByteArray bytes(4, '\0');
    for (int i = 3; i >= 0; --i) {
        bytes[i] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    return bytes;
}

quint8 parityCode(char parity) {
    switch (parity) {
        case 'e':
            return Telnet::PARITY_EVEN;
        case 'o':
            return Telnet::PARITY_ODD;
        default:
            return Telnet::PARITY_NONE;
    }
}

QString parityName(quint8 code) {
    switch (code) {
        case Telnet::PARITY_NONE:
            return QStringLiteral("no parity");
        case Telnet::PARITY_ODD:
            return QStringLiteral("odd parity");
        case Telnet::PARITY_EVEN:
            return QStringLiteral("even parity");
        case 4:
            return QStringLiteral("mark parity");
        case 5:
            return QStringLiteral("space parity");
        default:
            return QStringLiteral("parity %1").arg(code);
    }
}

// What a line setting is, as the operator reads it, from its code and value.
QString settingText(quint8 code, const QByteArray& value) {
    quint32 number = 0;
    for (const char byte : value) {
        number = (number << 8) | static_cast<quint8>(byte);
    }
    switch (code) {
        case Telnet::SET_BAUDRATE:
            return QStringLiteral("%1 baud").arg(number);
        case Telnet::SET_DATASIZE:
            return QStringLiteral("%1 data bits").arg(number);
        case Telnet::SET_PARITY:
            return parityName(static_cast<quint8>(number));
        case Telnet::SET_STOPSIZE:
            return number == 1 ? QStringLiteral("1 stop bit")
                               : QStringLiteral("%1 stop bits").arg(number);
        case Telnet::SET_CONTROL:
            return number == Telnet::CONTROL_NO_FLOW
                       ? QStringLiteral("no flow control")
                       : QStringLiteral("flow control %1").arg(number);
        default:
            return QStringLiteral("setting %1 = %2").arg(code).arg(number);
    }
}

// What the server sent as text, printable and on one line.
QString serverText(const QByteArray& bytes) {
    QString text;
    for (const char byte : bytes) {
        const auto value = static_cast<quint8>(byte);
        text.append(value >= 0x20 && value < 0x7F ? QChar(value) : QChar(u' '));
    }
    return text.simplified().left(200);
}

// The lock that keeps two consoles on this machine off one network port, whatever name each
// was given for its host: a file named after the address the name leads to.
QString lockPathFor(const QString& address) {
    QString name = deviceBehind(address);
    for (QChar& character : name) {
        if (!character.isLetterOrNumber() && character != u'.') {
            character = u'_';
        }
    }
    // A host name may be 253 characters long, more than a file name holds: a long one is
    // shortened, its digest keeping it apart from every other.
    constexpr qsizetype kLongestName = 120;
    if (name.size() > kLongestName) {
        name = name.left(kLongestName - 41) + u'_' +
               QString::fromLatin1(
                   QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex());
    }
    return QDir::tempPath() + QStringLiteral("/k7console-") + name + QStringLiteral(".lock");
}

}  // namespace

NetworkSerialPort::NetworkSerialPort(PortMap map) : map_(std::move(map)) {
    QObject::connect(&socket_, &QAbstractSocket::disconnected, &socket_,
                     [this] { onSocketGone(); });
    QObject::connect(&socket_, &QAbstractSocket::errorOccurred, &socket_,
                     [this](QAbstractSocket::SocketError) { onSocketGone(); });
}

NetworkSerialPort::~NetworkSerialPort() {
    close();
}

void NetworkSerialPort::setCommPort(int number) {
    requirePortNumber(number);
    requireClosed(isOpen());
    commPort_ = number;
}

void NetworkSerialPort::setSettings(const QString& text) {
    const QScopedValueRollback inOwnCall(inOwnCall_, true);
    const LineSettings before = settings_;
    settings_ = LineSettings::parseOrThrow(text);
    if (open_ && address_.kind == NetworkAddress::Kind::Rfc2217 && settings_ != before) {
        sendSettings(false);
    }
}

void NetworkSerialPort::open() {
    const QScopedValueRollback inOwnCall(inOwnCall_, true);
    QElapsedTimer took;
    took.start();
    try {
        openConnection();
    } catch (const PortError& failure) {
        qCDebug(lcLink).noquote() << QStringLiteral("COM%1: not opened (%2): %3")
                                         .arg(QString::number(commPort_),
                                              QString::number(failure.code()), failure.message());
        throw;
    }
    qCDebug(lcLink).noquote() << QStringLiteral("COM%1: opened %2 at %3 in %4 ms")
                                     .arg(QString::number(commPort_), deviceName_,
                                          address_.kind == NetworkAddress::Kind::Rfc2217
                                              ? settings_.text()
                                              : QStringLiteral("the device server's settings"),
                                          QString::number(took.nsecsElapsed() / 1e6, 'f', 1));
}

void NetworkSerialPort::failOpen(int code, const QString& message) {
    socket_.abort();
    throw PortError(code, message);
}

void NetworkSerialPort::openConnection() {
    requireClosed(isOpen());
    const std::optional<PortMap::Device> device = map_.device(commPort_);
    if (!device) {
        throw PortError(PortFailure::NoSuchPort,
                        QStringLiteral("COM%1 has no device (map one with --port COM%1=DEVICE)")
                            .arg(commPort_));
    }
    QString why;
    const std::optional<NetworkAddress> address = NetworkAddress::parse(device->path, &why);
    if (!address) {
        throw PortError(PortFailure::NoSuchPort,
                        QStringLiteral("COM%1: %2").arg(commPort_).arg(why));
    }
    address_ = *address;
    deviceName_ = address_.text();

    lock_ = std::make_unique<QLockFile>(lockPathFor(deviceName_));
    lock_->setStaleLockTime(0);  // a lock is stale only when its holder is gone
    if (!lock_->tryLock(0)) {
        const bool held = lock_->error() == QLockFile::LockFailedError;
        const QString lockPath = lockPathFor(deviceName_);
        lock_.reset();
        if (!held) {
            throw PortError(PortFailure::Other,
                            QStringLiteral("COM%1: %2: cannot make the lock that keeps other "
                                           "consoles off it (%3)")
                                .arg(QString::number(commPort_), deviceName_, lockPath));
        }
        throw PortError(
            PortFailure::PortInUse,
            QStringLiteral("%1 is in use by another console on this machine").arg(deviceName_));
    }

    // A device server lets the serial side of a client that just left go a moment after it
    // went: a console that follows another (or its own look whether the server is back) is
    // told "in use" for that moment. A port still in use after a few tries is another's.
    for (int attempt = 1;; ++attempt) {
        try {
            connectAndConfigure();
            break;
        } catch (const PortError& failure) {
            if (failure.code() != PortFailure::PortInUse || attempt == kInUseTries) {
                lock_.reset();
                throw;
            }
        }
        std::this_thread::sleep_for(kInUsePause);
    }
    // Whatever came before is the server's or the answer to someone else's command; the
    // dispenser's bytes start now, as on a local port whose input is cleared on open.
    input_.clear();
    serverWords_.clear();
    open_ = true;
}

void NetworkSerialPort::connectAndConfigure() {
    decoder_.reset();
    input_.clear();
    serverWords_.clear();
    replies_.clear();
    comPortAgreed_ = false;
    heardFromServer_ = false;
    unanswered_ = false;

    QElapsedTimer connecting;
    connecting.start();
    connectToServer(address_);
    const auto connectTook = std::chrono::milliseconds(connecting.elapsed());
    listenForRefusal(connectTook);
    if (address_.kind == NetworkAddress::Kind::Rfc2217) {
        negotiate(Clock::now() + kAnswerBound);
        sendSettings(true);
    }
}

void NetworkSerialPort::connectToServer(const NetworkAddress& address) {
    socket_.abort();
    socket_.connectToHost(address.host, address.port);
    if (!socket_.waitForConnected(static_cast<int>(kConnectBound.count()))) {
        const QAbstractSocket::SocketError error = socket_.error();
        const QString reason = socket_.errorString();
        QString message;
        switch (error) {
            case QAbstractSocket::ConnectionRefusedError:
                message = QStringLiteral(
                              "COM%1: the device server at %2 refused the connection (is it "
                              "running, and serving port %3?)")
                              .arg(QString::number(commPort_), deviceName_,
                                   QString::number(address.port));
                break;
            case QAbstractSocket::HostNotFoundError:
                message = QStringLiteral("COM%1: %2: the host %3 is not known")
                              .arg(QString::number(commPort_), deviceName_, address.host);
                break;
            case QAbstractSocket::SocketTimeoutError:
                message = QStringLiteral(
                              "COM%1: the device server at %2 did not answer within "
                              "%3 seconds")
                              .arg(QString::number(commPort_), deviceName_,
                                   QString::number(kConnectBound.count() / 1000));
                break;
            default:
                message = QStringLiteral("COM%1: cannot reach the device server at %2: %3")
                              .arg(QString::number(commPort_), deviceName_, reason);
                break;
        }
        failOpen(PortFailure::NoSuchPort, message);
    }
    // The dispenser's frames are short and answered at once: each goes out as it is written.
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket_.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    detail::boundSilence(socket_.socketDescriptor(), kSilenceBound);
}

void NetworkSerialPort::send(const QByteArray& bytes) {
    if (socket_.write(bytes) != bytes.size()) {
        checkConnection();
        throw PortError(PortFailure::Other,
                        QStringLiteral("%1: the write was cut short").arg(deviceName_));
    }
    // Without an event loop the bytes sit in Qt's buffer until pushed out.
    socket_.flush();
    while (socket_.bytesToWrite() > 0) {
        if (!socket_.waitForBytesWritten(1000)) {
            checkConnection();
            throw PortError(
                PortFailure::Other,
                QStringLiteral("%1: the network did not take the bytes").arg(deviceName_));
        }
    }
}

bool NetworkSerialPort::awaitServer(Deadline deadline) {
    // What came already is looked at first; only then is there anything to wait for.
    if (!pull() && socket_.state() == QAbstractSocket::ConnectedState) {
        detail::acknowledgeAtOnce(socket_.socketDescriptor());
        const int wait = millisecondsUntil(deadline);
        if (wait > 0 && socket_.waitForReadyRead(wait)) {
            pull();
        }
    }
    return socket_.state() == QAbstractSocket::ConnectedState;
}

void NetworkSerialPort::failClosedByServer() {
    const QString words = serverText(serverWords_ + input_);
    if (words.isEmpty()) {
        failOpen(PortFailure::NoSuchPort,
                 QStringLiteral("COM%1: the device server at %2 closed the connection as it "
                                "opened, without a word")
                     .arg(QString::number(commPort_), deviceName_));
    }
    if (words.contains(QLatin1String("in use"), Qt::CaseInsensitive)) {
        failOpen(PortFailure::PortInUse,
                 QStringLiteral("%1 is in use by another client; the device server says \"%2\"")
                     .arg(deviceName_, words));
    }
    failOpen(PortFailure::NoSuchPort,
             QStringLiteral("COM%1: the device server at %2 cannot open its serial port; it "
                            "says \"%3\"")
                 .arg(QString::number(commPort_), deviceName_, words));
}

void NetworkSerialPort::negotiate(Deadline deadline) {
    using namespace Telnet;
    send(command(WILL, COM_PORT_OPTION) + command(WILL, BINARY) + command(DO, BINARY) +
         command(WILL, SUPPRESS_GO_AHEAD) + command(DO, SUPPRESS_GO_AHEAD));
    while (!comPortAgreed_) {
        if (!awaitServer(deadline)) {
            failClosedByServer();
        }
        if (!comPortAgreed_ && Clock::now() >= deadline && !heardFromServer_) {
            failOpen(PortFailure::NoSuchPort,
                     QStringLiteral("COM%1: the device server at %2 accepted the connection but "
                                    "did not answer within %3 seconds (a raw TCP port says "
                                    "nothing until the dispenser does: for one, use socket://)")
                         .arg(QString::number(commPort_), deviceName_,
                              QString::number(kAnswerBound.count() / 1000)));
        }
        if (!comPortAgreed_ && Clock::now() >= deadline) {
            failOpen(PortFailure::Unsupported,
                     QStringLiteral("%1 does not take line settings over the connection (no "
                                    "RFC 2217 COM port option); for a raw TCP port use socket://")
                         .arg(deviceName_));
        }
    }
}

void NetworkSerialPort::sendSettings(bool purge) {
    using namespace Telnet;
    struct Asked {
        quint8 code;
        QByteArray value;
    };
    QList<Asked> asked{
        {SET_BAUDRATE, bigEndian(static_cast<quint32>(settings_.baudRate))},
        {SET_DATASIZE, QByteArray(1, static_cast<char>(settings_.dataBits))},
        {SET_PARITY, QByteArray(1, static_cast<char>(parityCode(settings_.parity)))},
        {SET_STOPSIZE, QByteArray(1, static_cast<char>(settings_.stopBits))},
        {SET_CONTROL, QByteArray(1, static_cast<char>(CONTROL_NO_FLOW))},
    };
    if (purge) {
        asked.append({PURGE_DATA, QByteArray(1, static_cast<char>(PURGE_RECEIVE))});
    }
    QByteArray request;
    for (const Asked& setting : std::as_const(asked)) {
        request += subnegotiation(COM_PORT_OPTION,
                                  QByteArray(1, static_cast<char>(setting.code)) + setting.value);
    }
    replies_.clear();
    send(request);

    const Deadline deadline = Clock::now() + kAnswerBound;
    for (const Asked& setting : std::as_const(asked)) {
        const auto answered = [&] {
            return std::find_if(replies_.cbegin(), replies_.cend(), [&](const auto& reply) {
                return reply.option == setting.code + kServerReply;
            });
        };
        while (answered() == replies_.cend()) {
            const bool wasOpen = open_;
            if (!awaitServer(deadline)) {
                if (!wasOpen) {
                    failClosedByServer();
                }
                checkConnection();
            }
            if (answered() == replies_.cend() && Clock::now() >= deadline) {
                const QString message =
                    QStringLiteral("%1 did not confirm %2 within %3 seconds")
                        .arg(deviceName_, settingText(setting.code, setting.value),
                             QString::number(kAnswerBound.count() / 1000));
                if (!open_) {
                    failOpen(PortFailure::Unsupported, message);
                }
                throw PortError(PortFailure::Unsupported, message);
            }
        }
        const QByteArray took = answered()->payload;
        replies_.erase(answered());
        if (setting.code == PURGE_DATA || took == setting.value) {
            continue;
        }
        const QString message =
            QStringLiteral("%1 took %2 where %3 was asked (settings %4)")
                .arg(deviceName_, settingText(setting.code, took),
                     settingText(setting.code, setting.value), settings_.text());
        if (!open_) {
            failOpen(PortFailure::Unsupported, message);
        }
        throw PortError(PortFailure::Unsupported, message);
    }
}

void NetworkSerialPort::listenForRefusal(std::chrono::milliseconds connectTook) {
    // A server that cannot give its serial port says so straight after the connection is made
    // and closes; a few round trips are long enough to hear it. A device server that speaks the
    // COM port option offers it in the same breath, and is not kept waiting: but anything it
    // is sent before it closes would turn its close into a reset that loses its words.
    const auto listen = std::clamp(connectTook * 3 + std::chrono::milliseconds(5),
                                   std::chrono::milliseconds(5), std::chrono::milliseconds(500));
    const Deadline deadline = Clock::now() + listen;
    const bool rfc2217 = address_.kind == NetworkAddress::Kind::Rfc2217;
    while (Clock::now() < deadline) {
        if (!awaitServer(deadline)) {
            failClosedByServer();
        }
        if (!input_.isEmpty()) {
            // Text before the dispenser was asked anything: wait for the close that would
            // follow it.
            serverWords_ += input_;
            input_.clear();
        } else if (rfc2217 && comPortAgreed_ && serverWords_.isEmpty()) {
            return;
        }
    }
}

void NetworkSerialPort::close() noexcept {
    const bool wasOpen = open_;
    open_ = false;
    if (socket_.state() != QAbstractSocket::UnconnectedState) {
        socket_.abort();
    }
    lock_.reset();
    input_.clear();
    if (wasOpen) {
        qCDebug(lcLink).noquote()
            << QStringLiteral("COM%1: closed %2").arg(QString::number(commPort_), deviceName_);
    }
}

void NetworkSerialPort::requireOpen() const {
    if (!open_) {
        throw PortError(PortFailure::PortNotOpen, QStringLiteral("Port not open"));
    }
}

bool NetworkSerialPort::pull() {
    if (socket_.state() == QAbstractSocket::ConnectedState && socket_.bytesAvailable() == 0) {
        socket_.waitForReadyRead(0);
    }
    if (socket_.bytesAvailable() <= 0) {
        return false;
    }
    const QByteArray bytes = socket_.readAll();
    heardFromServer_ = true;
    if (address_.kind == NetworkAddress::Kind::Raw) {
        input_ += bytes;
        return true;
    }
    QList<TelnetDecoder::Command> commands;
    decoder_.feed(bytes, input_, commands);
    for (const TelnetDecoder::Command& command : std::as_const(commands)) {
        handle(command);
    }
    return true;
}

void NetworkSerialPort::handle(const TelnetDecoder::Command& command) {
    using namespace Telnet;
    const bool ours = command.option == BINARY || command.option == SUPPRESS_GO_AHEAD ||
                      command.option == COM_PORT_OPTION;
    switch (command.verb) {
        case DO:
            if (command.option == COM_PORT_OPTION) {
                comPortAgreed_ = true;
            }
            // Offered already for ours; refused for any other.
            if (!ours) {
                send(Telnet::command(WONT, command.option));
            }
            break;
        case WILL:
            // Asked for already for binary and go-ahead; anything else, the echo included, is
            // refused: the dispenser's bytes must come back as it sent them.
            if (command.option != BINARY && command.option != SUPPRESS_GO_AHEAD) {
                send(Telnet::command(DONT, command.option));
            }
            break;
        case DONT:
            if (command.option == COM_PORT_OPTION) {
                comPortAgreed_ = false;
            }
            break;
        case SB:
            // The server's answers to the settings are kept; its line and modem state
            // notifications are nothing the console asks for.
            if (command.option == COM_PORT_OPTION && !command.payload.isEmpty()) {
                const auto code = static_cast<quint8>(command.payload.at(0));
                if (code > kServerReply && code <= kServerReply + PURGE_DATA) {
                    replies_.append({SB, code, command.payload.mid(1)});
                }
            }
            break;
        default:
            break;
    }
}

void NetworkSerialPort::checkConnection() {
    if (socket_.state() == QAbstractSocket::ConnectedState) {
        return;
    }
    const PortError lost = connectionLost();
    close();
    throw lost;
}

PortError NetworkSerialPort::connectionLost() const {
    const QString reason =
        socket_.error() == QAbstractSocket::RemoteHostClosedError ||
                socket_.error() == QAbstractSocket::UnknownSocketError
            ? QStringLiteral("the device server closed the connection")
            : QStringLiteral("the connection failed (%1)").arg(socket_.errorString());
    PortError lost(PortFailure::DeviceLost,
                   QStringLiteral("%1 went away: %2").arg(deviceName_, reason));
    qCDebug(lcLink).noquote()
        << QStringLiteral("COM%1: %2").arg(QString::number(commPort_), lost.message());
    return lost;
}

void NetworkSerialPort::onSocketGone() {
    // Inside our own calls checkConnection() reports the loss to the caller.
    if (inOwnCall_ || !open_ || socket_.state() == QAbstractSocket::ConnectedState) {
        return;
    }
    const PortError lost = connectionLost();
    close();
    if (deviceLostListener_) {
        deviceLostListener_(lost);
    }
}

void NetworkSerialPort::write(const QByteArray& bytes) {
    const QScopedValueRollback inOwnCall(inOwnCall_, true);
    requireOpen();
    const bool frame = !bytes.isEmpty() && bytes.at(0) == Byte::STX;
    if (frame) {
        pull();
        checkConnection();
        // The last frame had no answer by its deadline: whatever is waiting now answers that
        // frame, late, or one the network held back, and must not answer this one.
        if (unanswered_ && !input_.isEmpty()) {
            qCDebug(lcLink).noquote()
                << QStringLiteral("COM%1: %2 late bytes cleared before the next frame")
                       .arg(QString::number(commPort_), QString::number(input_.size()));
            input_.clear();
        }
        unanswered_ = true;
    }
    send(address_.kind == NetworkAddress::Kind::Rfc2217 ? Telnet::escaped(bytes) : bytes);
    checkConnection();
}

int NetworkSerialPort::receivedCount() {
    const QScopedValueRollback inOwnCall(inOwnCall_, true);
    requireOpen();
    pull();
    checkConnection();
    if (!input_.isEmpty()) {
        unanswered_ = false;
    }
    return static_cast<int>(std::min<qsizetype>(input_.size(), kMaxReceivedCount));
}

QByteArray NetworkSerialPort::readAll() {
    const QScopedValueRollback inOwnCall(inOwnCall_, true);
    requireOpen();
    pull();
    checkConnection();
    if (!input_.isEmpty()) {
        unanswered_ = false;
    }
    return std::exchange(input_, QByteArray());
}

bool NetworkSerialPort::waitForInput(std::chrono::microseconds timeout) {
    const QScopedValueRollback inOwnCall(inOwnCall_, true);
    requireOpen();
    pull();
    checkConnection();
    // Rounded up, so that a wait never ends just short of its deadline and goes round again.
    const Deadline deadline =
        Clock::now() +
        std::chrono::milliseconds((std::max<qint64>(timeout.count(), 0) + 999) / 1000);
    while (input_.isEmpty()) {
        const int wait = millisecondsUntil(deadline);
        if (wait <= 0) {
            break;
        }
        // A reply the serial side hands over in pieces comes without the server's pauses.
        detail::acknowledgeAtOnce(socket_.socketDescriptor());
        socket_.waitForReadyRead(wait);
        pull();
        checkConnection();
    }
    return !input_.isEmpty();
}

SerialPort::InputWatch NetworkSerialPort::inputWatch() {
    InputWatch watch;
    if (open_) {
        watch.handle = socket_.socketDescriptor();
    }
    return watch;
}

}  // namespace k7
