#include "WindowState.h"

TControlStates ControlStatesOf(const TWindowState& State) {
    const bool idle = State.Phase == TWindowPhase::Idle;
    const bool running =
        State.Phase == TWindowPhase::Decoding || State.Phase == TWindowPhase::Listening;
    // The run owns the reader and the writer until it ends; a decode run
    // takes the input, so it must be chosen again afterwards.
    const bool inputReady = idle && State.InputAccepted;
    TControlStates c;
    c.InputChoosers = idle;
    c.OutputChoosers = inputReady;
    // The sample format belongs to an output file.
    c.SampleFormatBox = idle && !State.SoundChosen;
    c.SampleFormatLabel = !State.SoundChosen;
    // Start is Abort while a run goes, and waits for the run's end after it.
    c.Start = running || (inputReady && (State.SoundChosen || State.OutputFileReady));
    c.StartAborts = running;
    c.ModeGroup = !running;
    // The tone is measured on the chosen input, before a run.
    c.MeasureTone = inputReady;
    // A mono input has no balance: it decodes at the slider's level.
    c.Balance = !State.MonoInput;
    c.PositionSlider = idle;
    c.ListenShown = State.SoundChosen;
    c.ABShowsInput = State.HearInput;
    c.DeviceNamed = State.SoundChosen;
    c.BandMetersShown = State.BandMeters;
    c.StatusShown = State.StatusTold;
    c.InputName = !State.InputNameGreyed;
    c.OutputName = !State.OutputNameGreyed;
    c.DeviceName = !State.DeviceNameGreyed;
    return c;
}
