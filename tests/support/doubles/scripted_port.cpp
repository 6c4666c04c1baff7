#include "support/doubles/scripted_port.h"

#include <algorithm>

namespace k7::testing {

void ScriptedPort::scheduleInput(Clock::Micros at, const QByteArray& bytes) {
    const auto place = std::upper_bound(pending_.begin(), pending_.end(), at,
                                        [](Clock::Micros t, const Pending& p) { return t < p.at; });
    pending_.insert(place, {at, bytes});
}

void ScriptedPort::failOn(Operation operation, int code, int times) {
    failures_.insert(operation, {code, times});
}

QByteArray ScriptedPort::allWritten() const {
    QByteArray all;
    for (const Written& w : written_) {
        all += w.bytes;
    }
    return all;
}

void ScriptedPort::maybeFail(Operation operation) {
    auto found = failures_.find(operation);
    if (found == failures_.end() || found->second <= 0) {
        return;
    }
    --found->second;
    throw PortError(found->first, QStringLiteral("scripted failure"));
}

void ScriptedPort::requireOpen() const {
    if (!open_) {
        throw PortError(PortFailure::PortNotOpen, QStringLiteral("Port not open"));
    }
}

void ScriptedPort::setCommPort(int number) {
    maybeFail(Operation::SetCommPort);
    commPort_ = number;
}

void ScriptedPort::setSettings(const QString& text) {
    maybeFail(Operation::SetSettings);
    if (!LineSettings::parse(text)) {
        throw PortError(PortFailure::BadSettings, QStringLiteral("bad settings"));
    }
    settings_ = text;
}

void ScriptedPort::open() {
    maybeFail(Operation::Open);
    open_ = true;
}

void ScriptedPort::write(const QByteArray& bytes) {
    maybeFail(Operation::Write);
    requireOpen();
    written_.append({clock_.monotonic(), bytes});
    if (onWrite) {
        onWrite(bytes);
    }
}

QByteArray ScriptedPort::arrived() const {
    QByteArray bytes;
    for (const Pending& p : pending_) {
        if (p.at > clock_.monotonic()) {
            break;
        }
        bytes += p.bytes;
    }
    return bytes;
}

int ScriptedPort::receivedCount() {
    maybeFail(Operation::ReceivedCount);
    requireOpen();
    return static_cast<int>(std::min<qsizetype>(arrived().size(), 32767));
}

QByteArray ScriptedPort::readAll() {
    maybeFail(Operation::ReadAll);
    requireOpen();
    clock_.advance(readAllTakes);
    const QByteArray bytes = arrived();
    const Clock::Micros now = clock_.monotonic();
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                  [now](const Pending& p) { return p.at <= now; }),
                   pending_.end());
    return bytes;
}

bool ScriptedPort::waitForInput(std::chrono::microseconds timeout) {
    ++waitCalls_;
    maybeFail(Operation::Wait);
    requireOpen();
    const Clock::Micros end = clock_.monotonic() + std::max(timeout, Clock::Micros(0));
    if (!pending_.isEmpty() && pending_.first().at <= end) {
        clock_.advanceTo(pending_.first().at);
        return true;
    }
    clock_.advanceTo(end);
    return false;
}

}  // namespace k7::testing
