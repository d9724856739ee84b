#include <QtTest>

#include "ControlStates.h"
#include "WindowState.h"

Q_DECLARE_METATYPE(TWindowState)
Q_DECLARE_METATYPE(TControlStates)

namespace {

using enum TWindowPhase;

// The look of a new window: inputs can be chosen, nothing else started.
constexpr TControlStates Fresh{};

TControlStates With(TControlStates C, std::initializer_list<bool TControlStates::*> On,
                    std::initializer_list<bool TControlStates::*> Off = {}) {
    for (auto f : On)
        C.*f = true;
    for (auto f : Off)
        C.*f = false;
    return C;
}

} // namespace

// Every control's state for each state of the window, as a table.
class TWindowStateTest : public QObject {
    Q_OBJECT

private slots:
    void controlsOfState_data() {
        QTest::addColumn<TWindowState>("State");
        QTest::addColumn<TControlStates>("Controls");
        using C = TControlStates;
        const auto running =
            With(Fresh, {&C::Start, &C::StartAborts, &C::StatusShown},
                 {&C::InputChoosers, &C::SampleFormatBox, &C::ModeGroup, &C::PositionSlider});
        const auto speaker = With(Fresh, {&C::ListenShown, &C::DeviceNamed},
                                  {&C::SampleFormatBox, &C::SampleFormatLabel});

        QTest::newRow("new window") << TWindowState{} << Fresh;
        QTest::newRow("input taken") << TWindowState{.InputAccepted = true}
                                     << With(Fresh, {&C::OutputChoosers, &C::MeasureTone});
        QTest::newRow("input and output file")
            << TWindowState{.InputAccepted = true, .OutputFileReady = true}
            << With(Fresh, {&C::OutputChoosers, &C::MeasureTone, &C::Start});
        // An output file alone, or with an input a run has taken: nothing to start.
        QTest::newRow("output file, input taken by a run")
            << TWindowState{.OutputFileReady = true} << Fresh;
        QTest::newRow("speaker chosen, no input") << TWindowState{.SoundChosen = true} << speaker;
        QTest::newRow("speaker chosen, input taken")
            << TWindowState{.InputAccepted = true, .SoundChosen = true}
            << With(speaker, {&C::OutputChoosers, &C::MeasureTone, &C::Start});
        QTest::newRow("decoding") << TWindowState{.Phase = Decoding, .StatusTold = true} << running;
        QTest::newRow("listening to B")
            << TWindowState{.Phase = Listening,
                            .SoundChosen = true,
                            .HearInput = true,
                            .StatusTold = true}
            << With(running, {&C::ListenShown, &C::DeviceNamed, &C::ABShowsInput},
                    {&C::SampleFormatLabel});
        // Abort pressed: Start waits for the run to let go of the files, the
        // mode can be chosen already, the files' names grey.
        QTest::newRow("stopping") << TWindowState{.Phase = Stopping,
                                                  .StatusTold = true,
                                                  .InputNameGreyed = true,
                                                  .OutputNameGreyed = true,
                                                  .DeviceNameGreyed = true}
                                  << With(Fresh, {&C::StatusShown},
                                          {&C::InputChoosers, &C::SampleFormatBox,
                                           &C::PositionSlider, &C::InputName, &C::OutputName,
                                           &C::DeviceName});
        // The run took the input: it is chosen again, the sample format with the next output.
        QTest::newRow("after a decode")
            << TWindowState{.StatusTold = true,
                            .InputNameGreyed = true,
                            .OutputNameGreyed = true,
                            .DeviceNameGreyed = true}
            << With(Fresh, {&C::StatusShown}, {&C::InputName, &C::OutputName, &C::DeviceName});
        QTest::newRow("mono input in mode II")
            << TWindowState{.InputAccepted = true, .MonoInput = true, .BandMeters = true}
            << With(Fresh, {&C::OutputChoosers, &C::MeasureTone, &C::BandMetersShown},
                    {&C::Balance});
    }

    void controlsOfState() {
        QFETCH(TWindowState, State);
        QFETCH(TControlStates, Controls);
        const QString differences = ControlDifferences(ControlStatesOf(State), Controls);
        QVERIFY2(differences.isEmpty(), qPrintable(differences));
    }
};

QTEST_GUILESS_MAIN(TWindowStateTest)
#include "WindowStateTest.moc"
