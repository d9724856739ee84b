// What the sound output makes of its device's delay readings: how much has
// been heard, and which gaps count as dropouts, on made-up sequences of
// writes and readings at given times.
#include <QtTest>

#include "PlayedWatch.h"

namespace {

constexpr uint32_t Rate = 44100;

// Runs a script of steps, each "wN@T" (N frames written at T ms), "dN@T"
// (a delay of N frames read at T ms while the device plays), "pN@T" (the
// same before it plays), "x@T" (it ran dry and stopped), "l@T" (it is
// lost) or "r" (reset).
bool RunScript(TPlayedWatch& Watch, const QString& Script, QString& Error) {
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    for (const QString& step : Script.split(' ', Qt::SkipEmptyParts)) {
        const QChar kind = step[0];
        const QStringList parts = step.mid(1).split('@');
        const int64_t n = parts[0].isEmpty() ? 0 : parts[0].toLongLong();
        const auto at = t0 + std::chrono::milliseconds(parts.size() > 1 ? parts[1].toInt() : 0);
        if (kind == 'w')
            Watch.Wrote(static_cast<uint64_t>(n), at);
        else if (kind == 'd' || kind == 'p')
            Watch.Delay(n, kind == 'd', at);
        else if (kind == 'x')
            Watch.RanDry(at);
        else if (kind == 'l')
            Watch.Lost(at);
        else if (kind == 'r')
            Watch.Dropped();
        else {
            Error = "unknown step " + step;
            return false;
        }
    }
    return true;
}

} // namespace

class TPlayedWatchTest : public QObject {
    Q_OBJECT

private slots:
    void readings_data() {
        QTest::addColumn<QString>("Script");
        QTest::addColumn<int>("Underruns");
        QTest::addColumn<int>("Played");
        // A fresh stream reads a delay of nothing while its server starts it:
        // nothing was heard, and the sound that follows is no gap.
        QTest::newRow("start-up reads nothing pending")
            << "w4410@0 d0@0 d0@5 w882@6 d0@7 d0@20 w882@21 d0@22 d5700@40 d5000@56" << 0 << 1174;
        QTest::newRow("start-up in rounds")
            << "w4410@0 d0@1 w4410@2 d0@3 w2205@4 d0@5 d0@30 d11000@60" << 0 << 25;
        QTest::newRow("not yet playing") << "w4410@0 p4410@1 p0@2 d4410@10" << 0 << 0;
        // One that never shows its sound has played it once time enough has passed.
        QTest::newRow("never shows its sound") << "w441@0 d0@1 d0@100 d0@300" << 0 << 441;
        QTest::newRow("never shows it, then more") << "w441@0 d0@300 w441@310 d400@311" << 1 << 482;
        // Gaps.
        QTest::newRow("a gap a reading sees")
            << "w4410@0 d4300@1 d2100@51 d0@101 w882@130 d800@131" << 1 << 4492;
        QTest::newRow("a gap between two readings")
            << "w4410@0 d4300@1 d500@90 w882@130 d800@131" << 1 << 4492;
        QTest::newRow("two gaps")
            << "w4410@0 d4300@1 d0@101 w882@130 d800@131 d0@151 w882@170 d870@171" << 2 << 5304;
        QTest::newRow("after a gap the restart reads nothing")
            << "w4410@0 d4300@1 d0@101 w882@130 d0@131 d0@140 w882@150 d1700@151" << 1 << 4474;
        QTest::newRow("an xrun") << "w4410@0 d4300@1 x@101 w882@130 d800@131" << 1 << 4492;
        // No gaps.
        QTest::newRow("writes in time")
            << "w4410@0 d4300@1 d2100@51 w882@60 d2600@61 w882@80 d2700@81" << 0 << 3474;
        QTest::newRow("just in time") << "w4410@0 d4300@1 d441@91 w882@102 d1000@103" << 0 << 4292;
        QTest::newRow("the end of the sound") << "w4410@0 d4300@1 d0@101" << 0 << 4410;
        QTest::newRow("a reset") << "w4410@0 d4300@1 r w882@60 d0@61 d882@62" << 0 << 110;
        QTest::newRow("a lost device") << "w4410@0 d4300@1 l@20 w882@30" << 0 << 4410;
    }

    void readings() {
        QFETCH(QString, Script);
        QFETCH(int, Underruns);
        QFETCH(int, Played);
        TPlayedWatch watch;
        watch.Begin(Rate);
        QString error;
        QVERIFY2(RunScript(watch, Script, error), qPrintable(error));
        QCOMPARE(watch.Underruns(), uint64_t(Underruns));
        QCOMPARE(watch.Played(), uint64_t(Played));
        QVERIFY(watch.Played() <= watch.Written());
    }

    // Carried forward at the playing rate while the sound goes out, never
    // past what was written; not before it shows.
    void playedAt() {
        using namespace std::chrono;
        const auto t0 = steady_clock::time_point{} + hours(1);
        TPlayedWatch watch;
        watch.Begin(Rate);
        watch.Wrote(4410, t0);
        watch.Delay(0, true, t0 + milliseconds(1));
        QCOMPARE(watch.PlayedAt(t0 + milliseconds(50)), 0.0);
        watch.Delay(4000, true, t0 + milliseconds(10));
        QCOMPARE(watch.PlayedAt(t0 + milliseconds(20)), 410.0 + 441.0);
        QCOMPARE(watch.PlayedAt(t0 + milliseconds(500)), 4410.0);
    }
};

QTEST_MAIN(TPlayedWatchTest)
#include "PlayedWatchTest.moc"
