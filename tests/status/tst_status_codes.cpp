#include "forms/fakamain_controls.h"
#include "status/status_codes.h"
#include "support/handler_bench.h"

#include <QTest>

using namespace k7;
using namespace k7::testing;

namespace fm = k7::FakamainControls;

namespace {

// The twelve bars, in the order drawingOf() spells them.
const QStringList& barNames() {
    static const QStringList names = {fm::LineK711, fm::LineK712, fm::LineK713, fm::LineK714,
                                      fm::LineK715, fm::LineK716, fm::LineK717, fm::LineK718,
                                      fm::LineK719, fm::LineK720, fm::LineK721, fm::LineK722};
    return names;
}

// The twelve bars of the drawing, LineK711 to LineK722, as '1' shown and '0' hidden: the six
// stacker cards from the top, then the six places of the card path from the stacker wall on.
QString drawingOf(const FakamainForm& form) {
    QString bars;
    for (const QString& name : barNames()) {
        bars += form.isVisible(name) ? QLatin1Char('1') : QLatin1Char('0');
    }
    return bars;
}

void setDrawing(FakamainForm& form, const QString& bars) {
    for (qsizetype i = 0; i < barNames().size(); ++i) {
        form.setVisible(barNames().at(i), bars.at(i) == QLatin1Char('1'));
    }
}

QString flagsOf(bool first, bool second) {
    return QString(first ? QLatin1Char('1') : QLatin1Char('0')) +
           (second ? QLatin1Char('1') : QLatin1Char('0'));
}

// Stacker full and two bars in the path, which no reply draws: what most rows start from, so
// that any change to the path shows.
const QString kBefore = QStringLiteral("111111000011");

}  // namespace

class StatusCodesTest : public QObject {
    Q_OBJECT
private slots:
    void codes_data();
    void codes();
    void stackerPreEmptyKeepsTheLowerCards();
    void earlyEndLeavesStackerAndPathAlone();
};

// Each row interprets one reply from the same start: the drawing kBefore unless the row says
// otherwise, both allowed flags true, both buttons enabled, nothing pending. The columns then
// give the Status list, the flags (dispense, capture), the buttons ("Dispense(DC)",
// "Capture(CP)") and the drawing afterwards.
void StatusCodesTest::codes_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("codes");
    QTest::addColumn<int>("dispenseType");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QString>("buttons");
    QTest::addColumn<QString>("drawing");

    const QString b = kBefore;
    // Alarm codes.
    QTest::newRow("AP alarm 1") << "AP"
                                << "1555" << 5 << b << QStringList{"Error Card Bin Is Full"} << "11"
                                << "11" << b;
    QTest::newRow("AP alarm 2") << "AP"
                                << "2555" << 5 << b << QStringList{"Dispenser Error Alarm"} << "00"
                                << "11" << b;
    QTest::newRow("AP alarm 3") << "AP"
                                << "3555" << 5 << b << QStringList{} << "11"
                                << "11" << b;
    QTest::newRow("AP alarm 8") << "AP"
                                << "8555" << 5 << b << QStringList{} << "11"
                                << "11" << b;
    QTest::newRow("AP all unlisted") << "AP"
                                     << "5555" << 5 << b << QStringList{} << "11"
                                     << "11" << b;
    // Stacker codes.
    QTest::newRow("AP stacker 0") << "AP"
                                  << "5505" << 5 << "000000000011" << QStringList{} << "11"
                                  << "11" << b;
    QTest::newRow("AP stacker 1") << "AP"
                                  << "5515" << 5 << b << QStringList{"Stacker Is Pre-empty"} << "10"
                                  << "11"
                                  << "000111000011";
    QTest::newRow("AP stacker 2") << "AP"
                                  << "5525" << 5 << b << QStringList{"Card Dispenser Clip Card"}
                                  << "00"
                                  << "00" << b;
    QTest::newRow("AP stacker 3") << "AP"
                                  << "5535" << 5 << b << QStringList{"Card Dispenser Clip Card"}
                                  << "00"
                                  << "00" << b;
    QTest::newRow("AP stacker 4") << "AP"
                                  << "5545" << 5 << b << QStringList{"Card Overlapped"} << "00"
                                  << "00" << b;
    QTest::newRow("AP stacker 8") << "AP"
                                  << "5585" << 5 << b << QStringList{} << "11"
                                  << "11" << b;
    QTest::newRow("RF stacker 0") << "RF"
                                  << "505" << 5 << "000000000011" << QStringList{} << "11"
                                  << "11" << b;
    QTest::newRow("RF stacker 1") << "RF"
                                  << "515" << 5 << b << QStringList{"Stacker Is Pre-empty"} << "11"
                                  << "11"
                                  << "000111000011";
    QTest::newRow("RF stacker 2") << "RF"
                                  << "525" << 5 << b << QStringList{"Card Dispenser Clip Card"}
                                  << "11"
                                  << "11" << b;
    QTest::newRow("RF stacker 3") << "RF"
                                  << "535" << 5 << b << QStringList{"Card Dispenser Clip Card"}
                                  << "11"
                                  << "11" << b;
    QTest::newRow("RF stacker 4") << "RF"
                                  << "545" << 5 << b << QStringList{"Card Overlapped"} << "11"
                                  << "11" << b;

    // Position codes, through both interpreters.
    struct Position {
        const char* name;
        const char* code;
        int dispenseType;
        QStringList lines;
        const char* apFlags;
        const char* rfFlags;
        const char* drawing;  // nothing: as it was
    };
    const QList<Position> positions = {
        {"0", "0", 5, {}, "10", "10", "111111000000"},
        {"1 to the door", "1", 5, {"Card Stopped at the Door"}, "01", "01", "111111000001"},
        {"1 leave sensor 2", "1", 3, {"Card Stopped at the Door"}, "01", "01", "111111000010"},
        {"1 stop at sensor 3", "1", 0, {"Card Stopped at the Door"}, "01", "01", nullptr},
        {"2 leave sensor 3", "2", 2, {}, "01", "01", "111111001000"},
        {"2 out", "2", 6, {}, "01", "01", nullptr},
        {"3 stop at sensor 1",
         "3",
         4,
         {"Card Stopped at the Reading Position"},
         "01",
         "01",
         "111111000100"},
        {"3 stop at sensor 3",
         "3",
         0,
         {"Card Stopped at the Reading Position"},
         "01",
         "01",
         nullptr},
        {"4", "4", 0, {"Card Pre-dispense", "Waiting for Dispensing"}, "10", "10", "111111100000"},
        {"6 stop at sensor 2", "6", 1, {}, "01", "01", "111111010000"},
        {"6 leave sensor 3", "6", 2, {}, "01", "01", "111111010000"},
        {"6 stop at sensor 3", "6", 0, {}, "01", "01", nullptr},
        {"8", "8", 5, {"Stacker Is Empty"}, "00", "00", "000000000000"},
        {"9", "9", 0, {"Stacker Is Empty"}, "01", "01", "000000000001"},
        {"A", "A", 0, {}, "11", "01", "111111001000"},
        {"B", "B", 0, {"Stacker Is Empty"}, "11", "01", "111111000100"},
        {"C", "C", 0, {"Stacker Is Empty"}, "11", "01", "111111100000"},
        {"E", "E", 0, {"Stacker Is Empty"}, "11", "01", "111111010000"},
        {"lower-case a", "a", 0, {}, "11", "11", nullptr},
        {"unlisted 5", "5", 0, {}, "11", "11", nullptr},
    };
    for (const Position& p : positions) {
        const QString after = p.drawing != nullptr ? QString::fromLatin1(p.drawing) : b;
        QTest::addRow("AP position %s", p.name)
            << "AP" << QStringLiteral("555") + QLatin1String(p.code) << p.dispenseType << b
            << p.lines << p.apFlags << "11" << after;
        QTest::addRow("RF position %s", p.name)
            << "RF" << QStringLiteral("55") + QLatin1String(p.code) << p.dispenseType << b
            << p.lines << p.rfFlags << "11" << after;
    }
    // The drawing is "before" with the card moved out of the path, to see B draw it again.
    QTest::newRow("AP position B draws whatever the target")
        << "AP"
        << "555B" << 6 << "111111000000" << QStringList{"Stacker Is Empty"} << "11"
        << "11"
        << "111111000100";

    // Operation codes as the interpreters see them.
    QTest::newRow("AP dispense running ends early")
        << "AP"
        << "0808" << 5 << b << QStringList{"Card Is Dispensing"} << "00"
        << "00" << b;
    QTest::newRow("AP capture running ends early")
        << "AP"
        << "0400" << 5 << b << QStringList{"Card Is Capturing"} << "00"
        << "00" << b;
    QTest::newRow("RF dispense running goes on")
        << "RF"
        << "800" << 5 << b << QStringList{"Card Is Dispensing"} << "10"
        << "11"
        << "111111000000";
    QTest::newRow("AP alarm with the position written last")
        << "AP"
        << "2000" << 5 << b << QStringList{"Dispenser Error Alarm"} << "10"
        << "11"
        << "111111000000";
    QTest::newRow("AP full example")
        << "AP"
        << "0011" << 0 << b << QStringList{"Stacker Is Pre-empty", "Card Stopped at the Door"}
        << "01"
        << "11"
        << "000111000011";
}

void StatusCodesTest::codes() {
    QFETCH(QString, reply);
    QFETCH(QString, codes);
    QFETCH(int, dispenseType);
    QFETCH(QString, before);
    QFETCH(QStringList, lines);
    QFETCH(QString, flags);
    QFETCH(QString, buttons);
    QFETCH(QString, drawing);

    HandlerBench bench;
    StatusCodes interpreter(bench.context(), bench.entries, bench.entries);
    setDrawing(bench.main, before);
    bench.main.addItem(fm::ListK71, "a line of the reply before");
    bench.program.DispenseAllowed = true;
    bench.program.CaptureAllowed = true;
    bench.main.setEnabled(fm::FakaK7, true);
    bench.main.setEnabled(fm::ShoukaK7, true);
    bench.state.DispenseType = dispenseType;

    const auto code = [&codes](int i) { return QString(codes.at(i)); };
    if (reply == QLatin1String("AP")) {
        interpreter.AP_Status_ProcessK7(code(0), code(1), code(2), code(3));
    } else {
        interpreter.RF_Status_ProcessK7(code(0), code(1), code(2));
    }

    QCOMPARE(bench.lines(), lines);
    QCOMPARE(flagsOf(bench.program.DispenseAllowed, bench.program.CaptureAllowed), flags);
    QCOMPARE(flagsOf(bench.main.isEnabled(fm::FakaK7), bench.main.isEnabled(fm::ShoukaK7)),
             buttons);
    QCOMPARE(drawingOf(bench.main), drawing);
}

void StatusCodesTest::stackerPreEmptyKeepsTheLowerCards() {
    HandlerBench bench;
    StatusCodes interpreter(bench.context(), bench.entries, bench.entries);
    interpreter.AP_Status_ProcessK7("0", "0", "0", "8");  // empty: every bar hidden
    QCOMPARE(drawingOf(bench.main), QStringLiteral("000000000000"));
    interpreter.AP_Status_ProcessK7("0", "0", "1", "5");
    QCOMPARE(drawingOf(bench.main), QStringLiteral("000000000000"));
    interpreter.AP_Status_ProcessK7("0", "0", "0", "5");
    QCOMPARE(drawingOf(bench.main), QStringLiteral("111111000000"));
    interpreter.RF_Status_ProcessK7("0", "1", "5");
    QCOMPARE(drawingOf(bench.main), QStringLiteral("000111000000"));
}

void StatusCodesTest::earlyEndLeavesStackerAndPathAlone() {
    HandlerBench bench;
    StatusCodes interpreter(bench.context(), bench.entries, bench.entries);
    interpreter.AP_Status_ProcessK7("0", "0", "1", "C");
    QCOMPARE(drawingOf(bench.main), QStringLiteral("000111100000"));
    // The stacker and position of a reply that reports a movement running change nothing.
    interpreter.AP_Status_ProcessK7("0", "8", "0", "8");
    QCOMPARE(drawingOf(bench.main), QStringLiteral("000111100000"));
    QCOMPARE(bench.lines(), QStringList{"Card Is Dispensing"});
    QVERIFY(bench.state.DispensePending);
}

QTEST_GUILESS_MAIN(StatusCodesTest)
#include "tst_status_codes.moc"
