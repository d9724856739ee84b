#include <QLabel>
#include <QWidget>
#include <QtTest>

#include <chrono>
#include <memory>

#include "ALProgressBar.h"
#include "MeterPanel.h"

namespace {
using namespace std::chrono_literals;
using TTime = std::chrono::steady_clock::time_point;
// Far from the clock's zero, as a real clock is: the first paint is never held back.
const TTime Start = TTime{} + 1h;
} // namespace

class TMeterPanelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> FPanel;
    std::unique_ptr<TMeterPanel> FMeters;
    TTime FNow = Start;

    // What the left meter shows: its bar and its number.
    std::pair<int, QString> Left() const {
        return {FMeters->Bar(0)->Position(), FMeters->Number(0)->text()};
    }

private slots:
    void init() {
        QLocale::setDefault(QLocale::c());
        FPanel = std::make_unique<QWidget>();
        FPanel->resize(896, 497);
        FNow = Start;
        FMeters = std::make_unique<TMeterPanel>(FPanel.get(), [this] { return FNow; });
    }
    void cleanup() {
        FMeters.reset();
        FPanel.reset();
        QLocale::setDefault(QLocale::system());
    }

    // The engine's readings of a block after one that was shown, Gap later:
    // during a run at most one paint per frame, outside a run every one; the
    // run's last readings always reach the screen when it flushes them.
    void readingsPerFrame_data() {
        QTest::addColumn<bool>("Throttled");
        QTest::addColumn<int>("GapMs");
        QTest::addColumn<bool>("ShownAtOnce");
        QTest::newRow("no run, next millisecond") << false << 1 << true;
        QTest::newRow("run, next millisecond") << true << 1 << false;
        QTest::newRow("run, within the frame") << true << 15 << false;
        QTest::newRow("run, a frame later") << true << 16 << true;
        QTest::newRow("run, long after") << true << 100 << true;
    }
    void readingsPerFrame() {
        QFETCH(bool, Throttled);
        QFETCH(int, GapMs);
        QFETCH(bool, ShownAtOnce);
        FMeters->SetThrottled(Throttled);
        FMeters->SetReading(1, 5, "5.0 dB");
        FMeters->RepaintLabels(false);
        QCOMPARE(Left(), std::make_pair(5, QString("5.0 dB")));

        FNow += std::chrono::milliseconds(GapMs);
        FMeters->SetReading(1, -7, "-7.0 dB");
        FMeters->RepaintLabels(false);
        const auto next = std::make_pair(-7, QString("-7.0 dB"));
        QCOMPARE(Left() == next, ShownAtOnce);
        FMeters->ShowReadings();
        QCOMPARE(Left(), next);
    }

    // A mono file has no right channel: the engine's readings of it are not
    // shown, the left's are; bars the panel does not have are passed over.
    void monoShowsTheLeftChannelOnly() {
        FMeters->SetMono(true);
        for (int bar = 0; bar <= TMeterPanel::Meters + 1; ++bar)
            FMeters->SetReading(bar, bar, QStringLiteral("%1.0 dB").arg(bar).toStdString());
        FMeters->RepaintLabels(true);
        QCOMPARE(FMeters->Bar(0)->Position(), 1);
        QCOMPARE(FMeters->Bar(1)->Position(), 2);
        QCOMPARE(FMeters->Number(1)->text(), QString("2.0 dB"));
        for (int meter : {2, 3}) {
            QCOMPARE(FMeters->Bar(meter)->Position(), FMeters->Bar(meter)->Min());
            QCOMPARE(FMeters->Number(meter)->text(), QString("dB"));
        }
    }

    // Nothing of an earlier run stays, shown or still to be shown.
    void resetDropsWhatIsPending() {
        FMeters->SetThrottled(true);
        FMeters->SetReading(1, 5, "5.0 dB");
        FMeters->RepaintLabels(false);
        FMeters->SetReading(1, 9, "9.0 dB"); // held back: same frame
        FMeters->RepaintLabels(false);
        FMeters->Reset();
        FMeters->ShowReadings();
        QCOMPARE(FMeters->Number(0)->text(), QString("dB"));
        QCOMPARE(FMeters->Bar(0)->Position(), FMeters->Bar(0)->Min());
    }
};

QTEST_MAIN(TMeterPanelTest)
#include "MeterPanelTest.moc"
