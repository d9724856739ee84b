#pragma once

#include <QDialog>
#include <QString>

#include <optional>

#include "Calibration.h"
#include "ChannelLevels.h"
#include "ToneFile.h"
#include "decodemode.h"

class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSettings;
class TPlatform;

// What the window may set from a measured tone: the slider and the balance
// that give each channel its level, or why there is nothing to set.
struct TToneProposal {
    bool Usable = false;
    QString Why; // without a usable level: why not, as a sentence
    bool PerChannel = false;
    TChannelTenths Levels;
    TSliderBalance Setting;
};

// The levels of a measurement and its calibration, exactly as
// `kalvo-decode --level tone` takes them: one level for both channels, or
// one each when the calibration says they differ. A level outside the
// slider, or channels further apart than the balance reaches, gives none.
TToneProposal ProposeLevels(const TToneFile& Tone, const TCalibration& Calibration);

// Measures the line-up tone of a file for a decode mode and proposes the
// reference level by the rule the user chooses (how the tone was recorded,
// its level against the reference). It searches the file's first minutes
// when asked to (Search) and measures a given stretch on Measure; both run
// here, on the window's thread, under a wait cursor. A change of the rule
// works on the stretch already read.
class TMeasureToneDialog : public QDialog {
    Q_OBJECT

public:
    TMeasureToneDialog(const QString& FileName, TDecodeMode Mode, const TToneRule& Rule = {},
                       QWidget* Parent = nullptr);

    // The search for the longest steady tone, as at the start.
    void Search();
    // The stretch that StartBox and LengthBox give.
    void Measure();

    const TToneFile& Tone() const { return FTone; }
    const TCalibration& Calibration() const { return FCalibration; }
    const TToneProposal& Proposal() const { return FProposal; }
    // The rule as the controls set it.
    TToneRule Rule() const;

    // The rows of the figures, one column per channel.
    enum TFigureRow {
        FrequencyRow,
        RmsRow,
        PeakRow,
        LevelSpreadRow,
        FrequencySpreadRow,
        ClippingRow,
        LevelRow,
        FigureRows
    };
    QLabel* Figure(TFigureRow Row, int Channel) const { return FFigures[Row][Channel]; }
    QLabel* ChannelHeading(int Channel) const { return FHeadings[Channel]; }

    QLabel* FileLabel = nullptr;
    QDoubleSpinBox* StartBox = nullptr;  // seconds
    QDoubleSpinBox* LengthBox = nullptr; // seconds
    QPushButton* MeasureButton = nullptr;
    QPushButton* SearchButton = nullptr;
    QRadioButton* RecordedButton[std::size(ToneRecordings)] = {};
    QDoubleSpinBox* ToneLevelBox = nullptr; // dB against the reference level
    QLabel* StretchLabel = nullptr;         // what was measured, or that nothing was found
    QLabel* ProposalLabel = nullptr;        // the proposed level, or why there is none
    QLabel* WarningsLabel = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

private:
    void Run(const TToneRequest& Request);
    void Recalibrate();
    void ShowResult();
    void ShowFigures();

    QString FFileName;
    TDecodeMode FMode;
    TToneFile FTone;
    TCalibration FCalibration;
    TToneProposal FProposal;
    QLabel* FHeadings[2] = {};
    QLabel* FFigures[FigureRows][2] = {};
};

// The rule kept in Settings for the next tape, and the default rule where
// none is kept or a kept part cannot be read.
TToneRule ReadToneRule(const QSettings& Settings);
void WriteToneRule(QSettings& Settings, const TToneRule& Rule);

// The dialog on FileName as the user works it, run modally by Platform; the
// rule the user leaves it with stays in Rule, as the next tape of a
// collection was most likely lined up the same way. On OK with a usable
// level: the slider and the balance to set (balance 0.0 where both channels
// take one level).
std::optional<TSliderBalance> MeasureToneSetting(TPlatform& Platform, const QString& FileName,
                                                 TDecodeMode Mode, TToneRule& Rule,
                                                 QWidget* Parent);
