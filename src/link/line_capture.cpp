#include "link/line_capture.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <chrono>
#include <cstring>

namespace k7 {

namespace {

// The pcapng blocks and options written here; every number is little-endian.
constexpr quint32 kSectionHeaderBlock = 0x0A0D0D0A;
constexpr quint32 kInterfaceDescriptionBlock = 1;
constexpr quint32 kEnhancedPacketBlock = 6;
constexpr quint32 kByteOrderMagic = 0x1A2B3C4D;
constexpr quint16 kLinkTypeUser0 = 147;

constexpr quint16 kEndOfOptions = 0;
constexpr quint16 kComment = 1;
constexpr quint16 kApplication = 4;  // in the section header
constexpr quint16 kInterfaceName = 2;
constexpr quint16 kInterfaceDescription = 3;
constexpr quint16 kTimeResolution = 9;
constexpr quint16 kPacketFlags = 2;  // in an enhanced packet block

constexpr quint32 kInbound = 0x1;  // the direction, in the flags' two lowest bits
constexpr quint32 kOutbound = 0x2;

constexpr quint8 kMicroseconds = 6;  // a power of ten

// The smallest block: type, length and the length again.
constexpr qint64 kSmallestBlock = 12;

void put16(QByteArray& block, quint16 value) {
    const quint16 little = qToLittleEndian(value);
    block.append(reinterpret_cast<const char*>(&little), sizeof little);
}

void put32(QByteArray& block, quint32 value) {
    const quint32 little = qToLittleEndian(value);
    block.append(reinterpret_cast<const char*>(&little), sizeof little);
}

void padTo32Bits(QByteArray& block) {
    while (block.size() % 4 != 0) {
        block.append('\0');
    }
}

void putOption(QByteArray& block, quint16 code, const QByteArray& value) {
    put16(block, code);
    put16(block, static_cast<quint16>(value.size()));
    block.append(value);
    padTo32Bits(block);
}

void putTextOption(QByteArray& block, quint16 code, const QString& text) {
    if (!text.isEmpty()) {
        // An option's length is 16 bits wide.
        putOption(block, code, text.toUtf8().left(0xFFFC));
    }
}

void putEndOfOptions(QByteArray& block) {
    put16(block, kEndOfOptions);
    put16(block, 0);
}

// Writes the total length at the front and at the end of a block made with room for it.
QByteArray sealed(QByteArray block) {
    const auto length = static_cast<quint32>(block.size() + 4);
    put32(block, length);
    const quint32 little = qToLittleEndian(length);
    std::memcpy(block.data() + 4, &little, sizeof little);
    return block;
}

QByteArray blockStart(quint32 type) {
    QByteArray block;
    put32(block, type);
    put32(block, 0);  // the length, once known
    return block;
}

QByteArray sectionHeader(const QString& application) {
    QByteArray block = blockStart(kSectionHeaderBlock);
    put32(block, kByteOrderMagic);
    put16(block, 1);  // version 1.0
    put16(block, 0);
    put32(block, 0xFFFFFFFF);  // section length: not told
    put32(block, 0xFFFFFFFF);
    putTextOption(block, kApplication, application);
    putEndOfOptions(block);
    return sealed(block);
}

QByteArray interfaceDescription(const CapturedLine& line) {
    QByteArray block = blockStart(kInterfaceDescriptionBlock);
    put16(block, kLinkTypeUser0);
    put16(block, 0);
    put32(block, 0);  // no snapshot length: every byte is kept
    putTextOption(block, kInterfaceName, line.name);
    putTextOption(block, kInterfaceDescription, line.description);
    putOption(block, kTimeResolution, QByteArray(1, static_cast<char>(kMicroseconds)));
    putEndOfOptions(block);
    return sealed(block);
}

QByteArray enhancedPacket(qint64 microseconds, const QByteArray& bytes,
                          std::optional<LineDirection> direction, const QString& comment) {
    QByteArray block = blockStart(kEnhancedPacketBlock);
    block.reserve(48 + bytes.size() + comment.size());
    put32(block, 0);  // the section's one interface
    const auto time = static_cast<quint64>(microseconds);
    put32(block, static_cast<quint32>(time >> 32));
    put32(block, static_cast<quint32>(time & 0xFFFFFFFF));
    put32(block, static_cast<quint32>(bytes.size()));
    put32(block, static_cast<quint32>(bytes.size()));
    block.append(bytes);
    padTo32Bits(block);
    if (direction) {
        QByteArray flags;
        put32(flags, *direction == LineDirection::Inbound ? kInbound : kOutbound);
        putOption(block, kPacketFlags, flags);
    }
    putTextOption(block, kComment, comment);
    putEndOfOptions(block);
    return sealed(block);
}

quint32 read32(const QByteArray& bytes, qsizetype at) {
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

// A block's type and length as its first eight bytes tell them; nothing past the end.
struct BlockHead {
    quint32 type = 0;
    quint32 length = 0;
};

std::optional<BlockHead> readHead(QFile& file, qint64 at) {
    if (!file.seek(at)) {
        return std::nullopt;
    }
    const QByteArray head = file.read(8);
    if (head.size() < 8) {
        return std::nullopt;
    }
    return BlockHead{read32(head, 0), read32(head, 4)};
}

}  // namespace

qint64 LineCapture::systemWallClock() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

LineCapture::LineCapture(WallClock clock) : clock_(std::move(clock)) {}

LineCapture::~LineCapture() {
    stop();
}

std::optional<QString> LineCapture::start(const QString& path, const CapturedLine& line) {
    stop();
    failure_.clear();
    // A pipe with no reader would hold the console at its start, and a device takes no
    // appended sections.
    const QFileInfo existing(path);
    if (existing.exists() && !existing.isFile()) {
        return QStringLiteral("%1 is not a regular file").arg(path);
    }
    if (std::optional<QString> failure = file_.open(path, false)) {
        return failure;
    }
    // The lock is taken again after the file has been looked at: closing the reader drops it.
    std::optional<QString> failure = file_.lock();
    if (!failure) {
        failure = dropTornEnd();
    }
    if (!failure) {
        failure = file_.lock();
    }
    if (failure) {
        file_.close();
        return failure;
    }
    path_ = path;
    startSection(line);
    recordEvent(QStringLiteral("capture started"));
    if (!isOn()) {
        return failure_;
    }
    return std::nullopt;
}

// A capture that another program wrote, or a crash cut short, ends at a block's end before a
// section is added: the walk from the start is needed only when the last block is not whole.
std::optional<QString> LineCapture::dropTornEnd() {
    QFile reader(file_.path());
    if (!reader.open(QIODevice::ReadOnly)) {
        return reader.errorString();
    }
    const qint64 size = reader.size();
    if (size == 0) {
        return std::nullopt;
    }
    const QString notACapture =
        QStringLiteral("%1 holds something other than a little-endian pcapng capture")
            .arg(file_.path());
    const std::optional<BlockHead> first = readHead(reader, 0);
    reader.seek(8);
    const QByteArray magic = reader.read(4);
    if (!first || first->type != kSectionHeaderBlock || magic.size() < 4 ||
        read32(magic, 0) != kByteOrderMagic) {
        return notACapture;
    }
    if (size >= kSmallestBlock && reader.seek(size - 4)) {
        const QByteArray tail = reader.read(4);
        const qint64 lastLength = tail.size() == 4 ? read32(tail, 0) : 0;
        if (lastLength >= kSmallestBlock && lastLength <= size) {
            const std::optional<BlockHead> last = readHead(reader, size - lastLength);
            if (last && last->length == lastLength) {
                return std::nullopt;
            }
        }
    }
    qint64 end = 0;
    for (;;) {
        const std::optional<BlockHead> head = readHead(reader, end);
        if (!head || head->length < kSmallestBlock || head->length % 4 != 0 ||
            end + head->length > size) {
            break;
        }
        end += head->length;
    }
    if (end == 0) {
        return notACapture;
    }
    return file_.truncate(end);
}

void LineCapture::startSection(const CapturedLine& line) {
    append(sectionHeader(line.application) + interfaceDescription(line));
}

void LineCapture::stop() {
    if (!isOn()) {
        return;
    }
    recordEvent(QStringLiteral("capture stopped"));
    file_.close();
}

void LineCapture::recordBytes(LineDirection direction, const QByteArray& bytes) {
    append(enhancedPacket(clock_(), bytes, direction, {}));
}

void LineCapture::recordBytesAt(qint64 microseconds, LineDirection direction,
                                const QByteArray& bytes) {
    append(enhancedPacket(microseconds, bytes, direction, {}));
}

void LineCapture::recordEvent(const QString& text) {
    append(enhancedPacket(clock_(), {}, std::nullopt, text));
}

void LineCapture::append(const QByteArray& block) {
    if (!isOn()) {
        return;
    }
    const std::optional<QString> failure = file_.append(block);
    if (!failure) {
        return;
    }
    file_.close();
    failure_ = *failure;
    if (failureListener_) {
        failureListener_(failure_);
    }
}

}  // namespace k7
