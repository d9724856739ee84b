#pragma once

// The main window's state and the state of its controls that follows from
// it: one rule for every control, so that no handler sets a control on its
// own and two handlers cannot leave it in different states.

enum class TWindowPhase {
    Idle,      // no run: files and settings can be chosen
    Decoding,  // a run to the output file, Start reads Abort
    Listening, // a run to the sound device, Start reads Abort
    Stopping,  // Abort was pressed; the run has not yet let go of the files
};

struct TWindowState {
    TWindowPhase Phase = TWindowPhase::Idle;
    // The input is open and no run has taken it since it was chosen.
    bool InputAccepted = false;
    // An output file is open for the accepted input.
    bool OutputFileReady = false;
    // The speaker instead of a file is the output.
    bool SoundChosen = false;
    bool MonoInput = false;
    // The decode mode meters the bands as well (four bars).
    bool BandMeters = false;
    // What is heard while listening: the input as it is on the tape (B).
    bool HearInput = false;
    // A run has begun, or a refusal was told, at the status's place.
    bool StatusTold = false;
    // A stopped run greys the names of the files it had; each stays grey
    // until its row is chosen again.
    bool InputNameGreyed = false;
    bool OutputNameGreyed = false;
    bool DeviceNameGreyed = false;
};

// Enabled, shown and the texts that depend on the state, per control or per
// group of controls that always go together.
struct TControlStates {
    bool InputChoosers = true;   // InputFileButton, Open1
    bool OutputChoosers = false; // OutPutFileButton, Save1, OutPutSoundButton, Speaker1
    bool SampleFormatBox = true;
    bool SampleFormatLabel = true;
    bool Start = false;
    bool StartAborts = false; // Start reads Abort, in red
    bool ModeGroup = true;
    bool MeasureTone = false; // MeasureToneButton, MeasureTone1
    bool Balance = true;
    bool PositionSlider = true;
    bool ListenShown = false;  // ABButton, PositionSlider, PositionLabel; RunProgress otherwise
    bool ABShowsInput = false; // ABButton reads B
    bool DeviceNamed = false;  // SoundDeviceLabel names the sound device
    bool BandMetersShown = false;
    bool StatusShown = false; // DoneLabel
    bool InputName = true;    // InputFileLabel, OutputFileLabel, SoundDeviceLabel enabled
    bool OutputName = true;
    bool DeviceName = true;

    bool operator==(const TControlStates&) const = default;
};

TControlStates ControlStatesOf(const TWindowState& State);
