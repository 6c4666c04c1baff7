#pragma once

#include "link/network_address.h"
#include "link/port_map.h"
#include "link/serial_port.h"
#include "link/telnet_stream.h"

#include <QLockFile>
#include <QTcpSocket>

#include <chrono>
#include <memory>

namespace k7 {

// The serial port on a device server across the network, for the COM numbers mapped to
// "rfc2217://HOST:PORT" or "socket://HOST:PORT". Used without an event loop as the local port
// is: bytes are pulled from the connection when the console asks for them or waits for them.
// An open connection is still watched from the event loop, and one that closes there (the
// server stopped, its serial side unplugged, the network silent past its bound) closes the port
// once and tells the listener.
//
// Over RFC 2217 the line settings go to the server on open and on every change, and each is
// compared with what the server says it took; over raw TCP the server's own settings apply.
class NetworkSerialPort final : public SerialPort {
public:
    // How long the connection may take to be made.
    static constexpr std::chrono::milliseconds kConnectBound{3000};
    // How long the server may take to answer the option negotiation and each line setting.
    static constexpr std::chrono::milliseconds kAnswerBound{2000};
    // How long the network may leave the bytes written unacknowledged before the connection
    // counts as lost: a network gone silent is a device lost after this, not after the many
    // minutes the system would retry on its own.
    static constexpr std::chrono::milliseconds kSilenceBound{3000};

    explicit NetworkSerialPort(PortMap map = {});
    ~NetworkSerialPort() override;

    void setPortMap(PortMap map) { map_ = std::move(map); }

    int commPort() const override { return commPort_; }
    void setCommPort(int number) override;
    QString settings() const override { return settings_.text(); }
    void setSettings(const QString& text) override;
    void open() override;
    void close() noexcept override;
    bool isOpen() const override { return open_; }
    void write(const QByteArray& bytes) override;
    int receivedCount() override;
    QByteArray readAll() override;
    bool waitForInput(std::chrono::microseconds timeout) override;
    InputWatch inputWatch() override;
    void setDeviceLostListener(std::function<void(const PortError&)> listener) override {
        deviceLostListener_ = std::move(listener);
    }

private:
    using Deadline = std::chrono::steady_clock::time_point;

    // How often a server that says its port is in use is asked, and the pause between.
    static constexpr int kInUseTries = 4;
    static constexpr std::chrono::milliseconds kInUsePause{100};

    void openConnection();
    // One connection, made and configured; a failure leaves the socket closed.
    void connectAndConfigure();
    void connectToServer(const NetworkAddress& address);
    // The option negotiation of RFC 2217, up to the server's agreement to the COM port option.
    void negotiate(Deadline deadline);
    // Sends the line settings (and, on open, the purge of the server's receive buffer) and
    // waits for the server's answers, each compared with what was asked.
    void sendSettings(bool purge);
    // A server that cannot give its serial port says so as text and closes at once: heard out
    // before the server is sent anything.
    void listenForRefusal(std::chrono::milliseconds connectTook);
    // Takes what the server sent, waiting for it until the deadline when nothing has come;
    // false when the server closed the connection instead.
    bool awaitServer(Deadline deadline);
    // The open failure of a server that closed the connection while the port was opening, in
    // its own words when it sent any.
    [[noreturn]] void failClosedByServer();
    [[noreturn]] void failOpen(int code, const QString& message);

    void requireOpen() const;
    // Reads whatever the connection has without blocking, the data into input_, the Telnet
    // commands answered or kept. Tells whether anything came.
    bool pull();
    void handle(const TelnetDecoder::Command& command);
    void send(const QByteArray& bytes);
    // A connection that closed is the device lost: the port closes here, once.
    void checkConnection();
    PortError connectionLost() const;
    void onSocketGone();

    PortMap map_;
    // Declared before the socket so that they outlive it and every signal it sends.
    std::function<void(const PortError&)> deviceLostListener_;
    bool inOwnCall_ = false;
    bool open_ = false;
    QTcpSocket socket_;
    std::unique_ptr<QLockFile> lock_;
    int commPort_ = 1;
    LineSettings settings_;
    NetworkAddress address_;
    QString deviceName_;  // the address as the messages name it
    TelnetDecoder decoder_;
    QByteArray input_;        // the dispenser's bytes, waiting to be read
    QByteArray serverWords_;  // what the server sent while the port was opening
    bool comPortAgreed_ = false;
    bool heardFromServer_ = false;  // since the connection was made
    // The COM port option's answers not taken yet: option is the answer's code, payload its value.
    QList<TelnetDecoder::Command> replies_;
    // A frame went out and nothing came back yet: what comes before the next frame is late.
    bool unanswered_ = false;
};

}  // namespace k7
