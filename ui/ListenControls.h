#pragma once

#include <QString>

#include <cstdint>

#include "PlaybackRun.h"

class QLabel;
class QPushButton;
class QSlider;
class QWidget;

// The controls of listening, on the window's panel: A/B beside Start, and in
// the progress bar's place the position listening starts from, with its
// time. Positions are in tenths of a second of the input.
class TListenControls {
public:
    explicit TListenControls(QWidget* Panel);

    QPushButton* ABButton = nullptr;   // A/B while listening
    QSlider* PositionSlider = nullptr; // where listening starts, in tenths of a second
    QLabel* PositionLabel = nullptr;   // the slider's place as a time

    // A newly chosen input of Frames frames: listening starts from its beginning.
    void SetInputLength(uint64_t Frames, uint32_t SampleRate);
    // The frame the slider's place starts at.
    uint64_t StartFrame(uint32_t SampleRate) const;
    // The slider to the place of Frame.
    void ShowFrame(uint64_t Frame, uint32_t SampleRate);
    TListenSource Source() const;

    // "9:50.0": a place in the input in minutes, seconds and tenths.
    static QString PositionText(int Tenths);
    // While the engine runs silently up to the place listening starts from.
    static QString FindingText(int Tenths);
    // What is heard, and the dropouts so far.
    static QString PlayingText(TListenSource Source, uint64_t Dropouts);
    // ", 3 dropouts": gaps in the sound, each where the device ran out of
    // sound to play before the next came; nothing when there were none.
    static QString DropoutsText(uint64_t Count);
};
