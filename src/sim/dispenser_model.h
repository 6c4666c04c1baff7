#pragma once

#include "platform/clock.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace k7::sim {

using Micros = Clock::Micros;

// How long things take inside the simulated dispenser.
struct DispenserTimings {
    Micros ackDelay{0};    // frame's last byte to ACK (or NAK)
    Micros replyDelay{0};  // host's ENQ to the first byte of the reply
    Micros dispenseTime{std::chrono::milliseconds(1200)};  // stacker to the chosen place
    Micros captureTime{std::chrono::milliseconds(1000)};   // card back into the error-card bin
    Micros resetTime{std::chrono::milliseconds(500)};      // "RS" until the dispenser is ready
    Micros lateAckDelay{std::chrono::milliseconds(3000)};  // "late-ack": past any host deadline
    Micros lateTailDelay{std::chrono::milliseconds(700)};  // "late-tail": after the host's pause
};

// Faults that can be switched on at start and at any time while the dispenser runs.
struct DispenserFaults {
    bool noAnswer = false;      // frames are swallowed: no ACK, no NAK, no reply
    bool nakAll = false;        // every frame is refused with NAK
    bool lateAck = false;       // the ACK comes lateAckDelay after the frame
    bool shortReply = false;    // replies lose their last byte
    bool longReply = false;     // replies carry one byte too many
    bool badHeader = false;     // replies carry "SX" instead of "SF" / "SI"
    bool badBcc = false;        // replies carry a wrong block check
    bool lateTail = false;      // the second half of a reply comes lateTailDelay later
    bool jam = false;           // a dispense jams: operation "2", stacker jamCode
    char jamCode = '2';         // '2' or '3'
    bool overlap = false;       // a dispense feeds two cards: operation "2", stacker "4"
    bool captureError = false;  // a capture fails: operation "1"
    bool errorAlarm = false;    // alarm "2", dispenser error
    bool binFull = false;       // alarm "1" whatever the bin holds
    bool stackerEmpty = false;  // the stacker reads as empty whatever it holds
    int failEvery = 0;          // every Nth dispense fails with operation "2" (0: never)
    bool unplugged = false;     // the dispenser is gone from the line
    bool stuck = false;         // a card movement never ends: its status says "moving" for ever

    bool operator==(const DispenserFaults&) const = default;
};

// What the dispenser starts with.
struct DispenserOptions {
    int cards = 50;              // cards in the stacker
    int preEmptyThreshold = 10;  // at or below this many cards the stacker reports pre-empty
    int binCards = 0;            // cards in the error-card bin
    int binCapacity = 100;       // a bin holding this many is full (alarm "1")
    qint32 baudRate = 9600;      // the line rate the dispenser listens at
    char doorMode = '0';         // '0' prohibit, '1' card in to the bin, '2' card in to expansion
    bool checkBaudRate = true;   // a host at another rate is not understood
    DispenserTimings timings;
    DispenserFaults faults;
};

// The dispenser the console's --simulate puts on COM1: its stacker and its bin hold more cards
// than a day of testing takes (the longest unattended run, or dozens of the window's 999-cycle
// tests), so that one test after another runs to its quantity. k7sim's stacker is the one to run
// low or empty, and its "cards N" refills it.
inline constexpr int kConsoleSimulatorCards = 100000;
inline DispenserOptions consoleSimulatorOptions() {
    DispenserOptions options;
    options.cards = kConsoleSimulatorCards;
    options.binCapacity = kConsoleSimulatorCards;
    return options;
}

// Where a card can stand in the card path.
enum class CardPlace {
    None,         // no card in the path
    AtSensor3,    // stopped at sensor 3, still across the stacker wall ("FC1")
    AtSensor2,    // stopped at sensor 2 ("FC6")
    PastSensor3,  // has left sensor 3 ("FC2")
    AtSensor1,    // stopped at sensor 1, the reading position ("FC7")
    PastSensor2,  // has left sensor 2 and stands at the exit ("FC3")
    AtDoor,       // held in the door ("FC4", "DC")
};

// The simulated K7 dispenser, driven by the bytes the host sends and by time. It knows no
// clock of its own: every call says what time it is (monotonic microseconds), so the same
// model runs on a virtual clock in tests and on the system clock behind a pseudo-terminal.
// Times passed in never go backwards; an earlier time counts as the latest one seen. Use it
// from one thread at a time.
//
// On the line: a frame is STX, command text, ETX, BCC. A valid frame of a known command is
// answered ACK, a bad block check or an unknown command NAK. After the host's ENQ the
// command runs, and "RF", "AP" and "SI" send their reply frame. Bytes outside a frame are
// ignored; a frame split over several writes is assembled.
//
// Status characters:
//   alarm      "0" none, "1" error-card bin full, "2" dispenser error
//   operation  "0" idle or last operation done, "1" capture failed, "2" dispense failed,
//              "4" capturing, "8" dispensing
//   stacker    "0" above the pre-empty point, "1" at or below it (also when empty),
//              "2"/"3" card jammed in the feed, "4" cards overlapped
//   position   "0" no card in the path, "8" no card and the stacker empty, and per place:
//
//   command  target            place          position code   with the stacker empty
//   FC1      Stop at Sensor 3  AtSensor3      "4"             "C"
//   FC6      Stop at Sensor 2  AtSensor2      "6"             "E"
//   FC2      Leave Sensor 3    PastSensor3    "2"             "A"
//   FC7      Stop at Sensor 1  AtSensor1      "3"             "B"
//   FC3      Leave Sensor 2    PastSensor2    "1"             "9" (drawn in the door)
//   FC4, DC  To the Door       AtDoor         "1"             "9"
//   FC0      Out               (gone)         "0"             "8"
//
// With those codes the console draws the card where the operator sent it. A dispense while a
// card stands in the path moves that card to the new place (FC0 pushes it out) and takes no
// new card. "CP" takes a card from anywhere in the path into the bin; with no card, or with
// the bin full, it fails ("1"). Card commands that arrive while a card moves are acknowledged
// and ignored. "RS" stops any movement, clears the last outcome and a jam or overlap (the
// stuck cards go to the bin); a card standing in the path stays there. "CS" + digit takes
// the new rate once the exchange ends ("0" 1200, "1" 2400, "2" 4800, "3" 9600, "4" 19200,
// "5" 38400); "IN" + digit sets the door mode; "SI" reports it.
class DispenserModel {
public:
    explicit DispenserModel(DispenserOptions options = {});

    // The host's bytes, arriving at the given time.
    void receive(const QByteArray& bytes, Micros at);
    // The same from a host whose line runs at the given rate (0: unknown). Unless the rate
    // check is off, bytes sent at another rate than the dispenser's are not understood; the
    // rate is checked byte by byte, so bytes that follow a "CS" exchange at once are lost.
    void receive(const QByteArray& bytes, Micros at, qint32 lineBaudRate);
    // Every output byte due by the given time, in order; removes them from the queue.
    QByteArray takeOutput(Micros upTo);
    // When the next output byte or state change is due, if anything is pending.
    std::optional<Micros> nextDue() const;
    // Lets the state move on to the given time (movements end, the rate changes).
    void advanceTo(Micros now);

    // The state, as seen at the latest time passed in.
    int cards() const { return cards_; }
    int binCards() const { return binCards_; }
    CardPlace cardPlace() const { return place_; }
    // Since the dispenser started: cards pushed out of the door, and cards a capture took
    // into the bin (not those a reset or a jam put there).
    int cardsDispensedOut() const { return cardsDispensedOut_; }
    int cardsCaptured() const { return cardsCaptured_; }
    bool moving() const { return movement_.has_value(); }
    qint32 baudRate() const { return baudRate_; }
    char doorMode() const { return doorMode_; }
    const DispenserOptions& options() const { return options_; }

    // The four status characters of an "AP" reply: alarm, operation, stacker, position.
    QByteArray advancedStatus() const;

    DispenserFaults& faults() { return options_.faults; }
    const DispenserFaults& faults() const { return options_.faults; }
    DispenserTimings& timings() { return options_.timings; }
    void setCards(int cards) { cards_ = std::max(cards, 0); }
    void setBinCards(int cards) { binCards_ = std::max(cards, 0); }
    void setBaudRateChecked(bool on) { options_.checkBaudRate = on; }
    // Drops everything queued for the host (the line went dead).
    void dropOutput();

    // Frames in both directions as they happen, for a trace: the time, true for the host's
    // bytes, the bytes, and a short note: a received frame's command and why it is refused
    // ("AP", "AP; bad block check"), "ENQ", "ignored", and "ACK" or "NAK" on an acknowledge.
    using Trace =
        std::function<void(Micros at, bool fromHost, const QByteArray& bytes, const QString& note)>;
    void setTrace(Trace trace) { trace_ = std::move(trace); }

    // The rate a "CS" digit selects, or nothing for a digit that has none.
    static std::optional<qint32> baudRateForDigit(char digit);
    // The reply frame around status text: STX, "S", header letter, text, ETX, BCC.
    static QByteArray replyFrame(char headerLetter, const QByteArray& statusText);

private:
    enum class Command {
        Dispense,
        Capture,
        Reset,
        Status,
        AdvancedStatus,
        SetBaud,
        DoorStatus,
        SetDoor
    };
    struct Accepted {
        Command command;
        char digit = 0;
    };
    struct Movement {
        enum class Kind { Dispense, Capture, Reset } kind;
        Micros end;
        CardPlace target = CardPlace::None;
        char failStacker = 0;  // a jam or overlap code, or 0
        bool fails = false;
        bool newCard = false;  // the card comes from the stacker
    };
    struct Output {
        Micros at;
        QByteArray bytes;
    };

    void handleByte(char byte, Micros at);
    void handleFrame(const QByteArray& text, char bcc, Micros at);
    void handleEnquiry(Micros at);
    void run(const Accepted& command, Micros at);
    void startDispense(char digit, Micros at);
    void startCapture(Micros at);
    // "RS": stops any movement (a moving card goes to the bin), clears a jam and the outcome.
    void startReset(Micros at);
    void finishMovement();
    // The "stuck" fault holds a card movement for ever (a reset still ends).
    bool stuckMovement() const;
    void queue(Micros at, const QByteArray& bytes);
    void sendReply(char headerLetter, const QByteArray& statusText, Micros at);
    void trace(Micros at, bool fromHost, const QByteArray& bytes, const QString& note) const;
    void flushIgnored(Micros at);
    std::optional<Accepted> parse(const QByteArray& text) const;
    bool stackerEmpty() const;
    char alarmCode() const;
    char operationCode() const;
    char stackerCode() const;
    char positionCode() const;

    DispenserOptions options_;
    int cards_;
    int binCards_;
    CardPlace place_ = CardPlace::None;
    qint32 baudRate_;
    char doorMode_;
    char lastOutcome_ = '0';
    char jamStacker_ = 0;  // a jam or overlap holding the feed until "RS"
    int jammedCards_ = 0;
    int dispenseAttempts_ = 0;
    int cardsDispensedOut_ = 0;
    int cardsCaptured_ = 0;
    std::optional<Movement> movement_;
    std::optional<Accepted> awaitingEnquiry_;
    Micros now_{0};

    // Frame assembly.
    enum class Reading { Idle, Text, Check } reading_ = Reading::Idle;
    QByteArray frame_;
    QByteArray ignored_;

    QList<Output> output_;
    Trace trace_;
};

// The names of the faults, as the simulator's options and control commands spell them
// ("no-answer", "nak", "late-ack", ...).
QStringList faultNames();
// Switches a fault by name; "fail-every" and "jam-code" take a value. False for an unknown
// name or a bad value.
bool setFault(DispenserFaults& faults, const QString& name, bool on, int value = 0);
// The faults that are on, as names ("nak", "fail-every=3").
QStringList activeFaults(const DispenserFaults& faults);

// One line of the simulator's control input, such as "fault jam on", "fault fail-every 3",
// "cards 5", "bin 0", "status". Returns what to tell the operator; ok is false for a line
// that means nothing. "status" answers in one line: "status 0000, cards 46, bin 4, card none,
// dispensed out 0, captured 4, 9600 baud, door mode 0, faults: none".
QString applyControlCommand(DispenserModel& model, const QString& line, bool* ok = nullptr);

}  // namespace k7::sim
