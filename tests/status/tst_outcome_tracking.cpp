#include "forms/fakamain_controls.h"
#include "status/statistics.h"
#include "status/status_codes.h"
#include "support/handler_bench.h"

#include <QTest>

#include <limits>

using namespace k7;
using namespace k7::testing;

namespace fm = k7::FakamainControls;

namespace {

// The eight statistics as "commands dispensed errors rate | rate errors captured commands",
// in the frames' own order.
QString statisticsOf(const FakamainForm& form) {
    QStringList shown;
    for (const QString& label : FakamainForm::statisticsLabels()) {
        shown.append(form.text(label));
    }
    return shown.mid(0, 4).join(' ') + QStringLiteral(" | ") + shown.mid(4).join(' ');
}

struct OutcomeBench : HandlerBench {
    OutcomeBench() { entries.interpreter = &interpreter; }

    void ap(const char* codes) {
        interpreter.AP_Status_ProcessK7(
            QString(QLatin1Char(codes[0])), QString(QLatin1Char(codes[1])),
            QString(QLatin1Char(codes[2])), QString(QLatin1Char(codes[3])));
    }
    void rf(const char* codes) {
        interpreter.RF_Status_ProcessK7(QString(QLatin1Char(codes[0])),
                                        QString(QLatin1Char(codes[1])),
                                        QString(QLatin1Char(codes[2])));
    }
    // An accepted dispense or capture command, as the card commands count it.
    void dispenseAccepted() {
        statistics::countOne(main, fm::LabelK75);
        state.DispensePending = true;
    }
    void captureAccepted() {
        statistics::countOne(main, fm::LabelK712);
        state.CapturePending = true;
    }
    void startTest(bool captureMode, const QString& quantity) {
        state.AutoModeCapture = captureMode;
        state.AutoModeOut = !captureMode;
        state.AutoRunning = true;
        main.setChecked(fm::CheckK71, !quantity.isEmpty());
        main.setText(fm::TextK71, quantity);
    }
    static bool armed(const Timer& timer) { return timer.isEnabled() && timer.interval() == 3000; }

    StatusCodes interpreter{context(), entries, entries};
};

}  // namespace

class OutcomeTrackingTest : public QObject {
    Q_OBJECT
private slots:
    void rates_data();
    void rates();
    void leadingNumbers_data();
    void leadingNumbers();
    void countersCountOnFromTheirText();
    void rateWaitsForTheNextOutcome();
    void dispenseCountedOnceAndItsLineRepeated();
    void firstDispenseAfterZeroingFails();
    void captureErrorWithNothingPending();
    void statusRfClosesWithoutCounting();
    void bothPendingCloseOneAtATime();
    void runningCodeMarksPendingWithoutCommand();
    void automaticTestSteps_data();
    void automaticTestSteps();
    void errorStopsTheAutomaticTest_data();
    void errorStopsTheAutomaticTest();
    void manualCaptureAtTheQuantityStops();
    void automaticCountDoesNotWrap();
};

void OutcomeTrackingTest::rates_data() {
    QTest::addColumn<double>("errors");
    QTest::addColumn<double>("commands");
    QTest::addColumn<QString>("shown");
    QTest::newRow("1 of 3") << 1.0 << 3.0 << "33.33";
    QTest::newRow("2 of 3") << 2.0 << 3.0 << "66.67";
    QTest::newRow("1 of 8") << 1.0 << 8.0 << "12.5";
    QTest::newRow("0 of 5") << 0.0 << 5.0 << "0";
    QTest::newRow("4 of 4") << 4.0 << 4.0 << "100";
    QTest::newRow("1 of 2") << 1.0 << 2.0 << "50";
    QTest::newRow("tie to even, down") << 1.0 << 32.0 << "3.12";
    QTest::newRow("tie to even, up") << 3.0 << 32.0 << "9.38";
    QTest::newRow("1 of 7") << 1.0 << 7.0 << "14.29";
    // Errors for movements no counted command started: the true figure, past 327.67 %.
    QTest::newRow("4 of 1") << 4.0 << 1.0 << "400";
    QTest::newRow("40000 of 3") << 40000.0 << 3.0 << "1333333.33";
    QTest::newRow("no command") << 3.0 << 0.0 << "";
}

void OutcomeTrackingTest::rates() {
    QFETCH(double, errors);
    QFETCH(double, commands);
    QFETCH(QString, shown);
    const std::optional<qint64> rate = statistics::errorRateHundredths(errors, commands);
    QCOMPARE(rate ? statistics::rateText(*rate) : QString(), shown);

    // Through the labels: a zero command count leaves the rate as it was.
    FakamainForm form;
    form.setText(fm::LabelK77, QString::number(errors, 'f', 0));
    form.setText(fm::LabelK75, QString::number(commands, 'f', 0));
    form.setText(fm::LabelK78, "7");
    statistics::recomputeRate(form, fm::LabelK77, fm::LabelK75, fm::LabelK78);
    QCOMPARE(form.text(fm::LabelK78), shown.isEmpty() ? QStringLiteral("7") : shown);
}

void OutcomeTrackingTest::leadingNumbers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("number");
    QTest::newRow("35") << "35" << 35.0;
    QTest::newRow("blanks first") << "  12" << 12.0;
    QTest::newRow("digits then letters") << "12abc" << 12.0;
    QTest::newRow("fraction") << "2.5" << 2.5;
    QTest::newRow("sign") << "-3" << -3.0;
    QTest::newRow("letters") << "abc" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("sign alone") << "-" << 0.0;
}

void OutcomeTrackingTest::leadingNumbers() {
    QFETCH(QString, text);
    QFETCH(double, number);
    QCOMPARE(statistics::leadingNumber(text), number);
}

void OutcomeTrackingTest::countersCountOnFromTheirText() {
    QCOMPARE(statistics::countedOneMore("41"), QStringLiteral("42"));
    QCOMPARE(statistics::countedOneMore("0"), QStringLiteral("1"));
    QCOMPARE(statistics::countedOneMore("99999"), QStringLiteral("100000"));
}

void OutcomeTrackingTest::rateWaitsForTheNextOutcome() {
    OutcomeBench bench;
    bench.dispenseAccepted();
    bench.ap("0200");
    bench.dispenseAccepted();
    bench.ap("0000");
    QCOMPARE(statisticsOf(bench.main), QStringLiteral("2 1 1 50 | 0 0 0 0"));
    bench.dispenseAccepted();
    QCOMPARE(statisticsOf(bench.main), QStringLiteral("3 1 1 50 | 0 0 0 0"));
    // A dispense error with no dispense pending counts nothing but recomputes the rate.
    bench.state.DispensePending = false;
    bench.ap("0200");
    QCOMPARE(statisticsOf(bench.main), QStringLiteral("3 1 1 33.33 | 0 0 0 0"));
}

void OutcomeTrackingTest::dispenseCountedOnceAndItsLineRepeated() {
    OutcomeBench bench;
    bench.dispenseAccepted();
    bench.ap("0000");
    QCOMPARE(bench.lines(), QStringList{"Card Dispense Success"});
    QVERIFY(bench.state.LastOpDispense);
    QVERIFY(!bench.state.DispensePending);
    // Every later reply with nothing running repeats the line and counts nothing.
    bench.ap("0000");
    bench.rf("000");
    QCOMPARE(bench.lines(), QStringList{"Card Dispense Success"});
    QCOMPARE(statisticsOf(bench.main), QStringLiteral("1 1 0 0 | 0 0 0 0"));
    // A second dispense closing after the first: the line twice.
    bench.dispenseAccepted();
    bench.ap("0055");
    QCOMPARE(bench.lines(), (QStringList{"Card Dispense Success", "Card Dispense Success"}));
    QCOMPARE(statisticsOf(bench.main), QStringLiteral("2 2 0 0 | 0 0 0 0"));
    QVERIFY(!bench.program.DispenseAllowed);
    QVERIFY(bench.program.CaptureAllowed);
}

void OutcomeTrackingTest::firstDispenseAfterZeroingFails() {
    OutcomeBench bench;
    bench.main.setEnabled(fm::FakaK7, true);
    bench.main.setEnabled(fm::ShoukaK7, true);
    bench.dispenseAccepted();
    bench.ap("0255");
    QCOMPARE(statisticsOf(bench.main), QStringLiteral("1 0 1 100 | 0 0 0 0"));
    QCOMPARE(bench.lines(), QStringList{"Card Dispense Error"});
    QVERIFY(!bench.main.isEnabled(fm::FakaK7));
    QVERIFY(!bench.main.isEnabled(fm::ShoukaK7));
    QVERIFY(!bench.state.DispensePending);
}

void OutcomeTrackingTest::captureErrorWithNothingPending() {
    OutcomeBench bench;
    bench.main.setEnabled(fm::FakaK7, true);
    bench.main.setEnabled(fm::ShoukaK7, true);
    bench.program.DispenseAllowed = true;
    bench.main.setText(fm::LabelK712, "2");
    bench.main.setText(fm::LabelK79, "12.5");
    bench.ap("0155");
    QCOMPARE(bench.lines(), QStringList{"Card Capture Error"});
    QCOMPARE(statisticsOf(bench.main), QStringLiteral("0 0 0 0 | 12.5 0 0 2"));
    QVERIFY(bench.main.isEnabled(fm::FakaK7));
    QVERIFY(bench.main.isEnabled(fm::ShoukaK7));
    QVERIFY(bench.program.DispenseAllowed);
}

void OutcomeTrackingTest::statusRfClosesWithoutCounting() {
    OutcomeBench bench;
    bench.captureAccepted();
    bench.rf("055");
    QCOMPARE(bench.lines(), QStringList{"Card Capture Success"});
    QVERIFY(!bench.state.CapturePending);
    QVERIFY(bench.state.LastOpCapture);
    QCOMPARE(statisticsOf(bench.main), QStringLiteral("0 0 0 0 | 0 0 0 1"));
    // An error seen through "RF" only says so.
    bench.dispenseAccepted();
    bench.rf("255");
    QCOMPARE(bench.lines(), QStringList{"Card Dispense Error"});
    QVERIFY(!bench.state.DispensePending);
    QCOMPARE(statisticsOf(bench.main), QStringLiteral("1 0 0 0 | 0 0 0 1"));
}

void OutcomeTrackingTest::bothPendingCloseOneAtATime() {
    OutcomeBench bench;
    bench.dispenseAccepted();
    bench.captureAccepted();
    bench.ap("0055");
    QCOMPARE(statisticsOf(bench.main), QStringLiteral("1 1 0 0 | 0 0 0 1"));
    QVERIFY(bench.state.CapturePending);
    bench.ap("0055");
    QCOMPARE(bench.lines(), (QStringList{"Card Dispense Success", "Card Capture Success"}));
    QCOMPARE(statisticsOf(bench.main), QStringLiteral("1 1 0 0 | 0 0 1 1"));
    QVERIFY(bench.state.LastOpCapture);
    QVERIFY(!bench.state.LastOpDispense);
}

void OutcomeTrackingTest::runningCodeMarksPendingWithoutCommand() {
    OutcomeBench bench;
    bench.ap("0855");
    QVERIFY(bench.state.DispensePending);
    bench.ap("0055");
    QCOMPARE(statisticsOf(bench.main), QStringLiteral("0 1 0 0 | 0 0 0 0"));
    bench.ap("0455");
    QVERIFY(bench.state.CapturePending);
    bench.ap("0155");
    // A capture error against no counted command: the rate keeps its zero-command text.
    QCOMPARE(statisticsOf(bench.main), QStringLiteral("0 1 0 0 | 0 1 0 0"));
}

// A counted outcome during an automatic test: which step timer it arms and whether it stops
// the test.
void OutcomeTrackingTest::automaticTestSteps_data() {
    QTest::addColumn<bool>("captureMode");
    QTest::addColumn<QString>("quantity");  // empty: "Q'ty Setting" not ticked
    QTest::addColumn<int>("autoCountBefore");
    QTest::addColumn<bool>("dispenseClosed");  // else a capture closes
    QTest::addColumn<QString>("armed");
    QTest::addColumn<bool>("stops");
    QTest::addColumn<int>("autoCountAfter");

    QTest::newRow("capture mode, dispense")
        << true << "3" << 0 << true << "shoukatimeK7" << false << 1;
    QTest::newRow("capture mode, third dispense")
        << true << "3" << 2 << true << "shoukatimeK7" << false << 3;
    QTest::newRow("capture mode, capture")
        << true << "3" << 1 << false << "fakatimeK71" << false << 1;
    QTest::newRow("capture mode, third capture") << true << "3" << 3 << false << "" << true << 3;
    QTest::newRow("out mode, dispense") << false << "3" << 1 << true << "fakatimeK72" << false << 2;
    QTest::newRow("out mode, third dispense")
        << false << "3" << 2 << true << "fakatimeK72" << true << 3;
    QTest::newRow("out mode, quantity 1")
        << false << "1" << 0 << true << "fakatimeK72" << true << 1;
    QTest::newRow("no quantity never stops")
        << true << "" << 999 << false << "fakatimeK71" << false << 999;
    QTest::newRow("quantity text with letters") << true << "2x" << 2 << false << "" << true << 2;
}

void OutcomeTrackingTest::automaticTestSteps() {
    QFETCH(bool, captureMode);
    QFETCH(QString, quantity);
    QFETCH(int, autoCountBefore);
    QFETCH(bool, dispenseClosed);
    QFETCH(QString, armed);
    QFETCH(bool, stops);
    QFETCH(int, autoCountAfter);

    OutcomeBench bench;
    bench.startTest(captureMode, quantity);
    bench.state.AutoCount = static_cast<qint16>(autoCountBefore);
    if (dispenseClosed) {
        bench.dispenseAccepted();
    } else {
        bench.captureAccepted();
    }
    bench.ap("0055");

    QCOMPARE(bench.state.AutoCount, static_cast<qint16>(autoCountAfter));
    QCOMPARE(OutcomeBench::armed(*bench.captureStep), armed == QLatin1String("shoukatimeK7"));
    QCOMPARE(OutcomeBench::armed(*bench.dispenseStep), armed == QLatin1String("fakatimeK71"));
    QCOMPARE(OutcomeBench::armed(*bench.outStep), armed == QLatin1String("fakatimeK72"));
    QCOMPARE(bench.entries.calls.contains("Stop"), stops);
}

void OutcomeTrackingTest::errorStopsTheAutomaticTest_data() {
    QTest::addColumn<QString>("codes");
    QTest::addColumn<bool>("pending");
    QTest::newRow("dispense error, counted") << "0255" << true;
    QTest::newRow("dispense error, not pending") << "0255" << false;
    QTest::newRow("capture error, counted") << "0155" << true;
}

void OutcomeTrackingTest::errorStopsTheAutomaticTest() {
    QFETCH(QString, codes);
    QFETCH(bool, pending);
    OutcomeBench bench;
    bench.startTest(true, "35");
    bench.state.DispensePending = pending;
    bench.state.CapturePending = pending;
    bench.ap(codes.toLatin1().constData());
    QVERIFY(!bench.state.AutoRunning);
    QCOMPARE(bench.entries.calls, QStringList{"Stop"});

    // In an "RF" reply the same code never stops a test.
    OutcomeBench viaRf;
    viaRf.startTest(true, "35");
    viaRf.rf(codes.mid(1).toLatin1().constData());
    QVERIFY(viaRf.state.AutoRunning);
    QVERIFY(viaRf.entries.calls.isEmpty());
}

void OutcomeTrackingTest::manualCaptureAtTheQuantityStops() {
    OutcomeBench bench;
    bench.main.setChecked(fm::CheckK71, true);
    bench.main.setText(fm::TextK71, "2");
    bench.state.AutoCount = 2;  // left by an earlier test
    bench.captureAccepted();
    bench.ap("0055");
    QCOMPARE(bench.entries.calls, QStringList{"Stop"});
    QVERIFY(!bench.dispenseStep->isEnabled());
}

void OutcomeTrackingTest::automaticCountDoesNotWrap() {
    OutcomeBench bench;
    bench.startTest(false, "");
    bench.state.AutoCount = std::numeric_limits<qint16>::max();
    bench.dispenseAccepted();
    bench.ap("0055");
    QCOMPARE(bench.state.AutoCount, std::numeric_limits<qint16>::max());
    QVERIFY(OutcomeBench::armed(*bench.outStep));
    QVERIFY(bench.entries.calls.isEmpty());
    // With a quantity ticked, a count held at its largest still says stop.
    bench.main.setChecked(fm::CheckK71, true);
    bench.main.setText(fm::TextK71, "999");
    bench.dispenseAccepted();
    bench.ap("0055");
    QCOMPARE(bench.entries.calls, QStringList{"Stop"});
}

QTEST_GUILESS_MAIN(OutcomeTrackingTest)
#include "tst_outcome_tracking.moc"
