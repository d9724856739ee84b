#pragma once

#include <QMainWindow>
#include <QString>

#include <memory>
#include <optional>

#include "Calibration.h"
#include "ChannelLevels.h"
#include "DecodeRun.h"
#include "GainHistory.h"
#include "Platform.h"
#include "PlaybackRun.h"
#include "WindowState.h"

class QAction;
class QButtonGroup;
class QComboBox;
class QDialog;
class QDoubleSpinBox;
class QDragEnterEvent;
class QDropEvent;
class QGroupBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QSlider;
class QTextBrowser;
class QToolButton;
class TALProgressBar;
class TAboutBox;
class THighComCalc;
class TLevelControls;
class TListenControls;
class TMeterPanel;
class TPicturesWindow;
class TSoundOut;
class TSpectrumAnalyser;
class TWavFileIn;
class TWavFileOut;

// The main window: choose input and output, the decode variant and the
// reference level, start or abort the run, watch the expander on the meters.
// The run happens inside the Start click and lets window events run between
// blocks, so Abort, the level slider and repaints work while it decodes.
//
// Its parts (the meter panel, the listening controls, the level controls and
// the tone dialog) have units of their own; the handlers here change the
// window's state and call UpdateControls, the one place that sets the
// controls from it.
class TForm1 : public QMainWindow, private TRunHost {
    Q_OBJECT

public:
    // Platform answers the dialogs and opens documents; null uses the desktop's.
    explicit TForm1(std::unique_ptr<TPlatform> Platform = nullptr, QWidget* Parent = nullptr);
    ~TForm1() override;

    void SetAboutBox(TAboutBox* Box) { FAboutBox = Box; }

    // Handlers, named after their control and event.
    void Open1Click() { FileOpenInExecute(); }
    void InputFileButtonClick() { FileOpenInExecute(); }
    void Save1Click() { FileOpenOutExecute(); }
    void OutPutFileButtonClick() { FileOpenOutExecute(); }
    // The speaker or headphones instead of a file: Start then plays the decode.
    void OutPutSoundButtonClick();
    void Speaker1Click() { OutPutSoundButtonClick(); }
    // A/B while listening: the decode or the input as it is on the tape.
    void ABButtonClick();
    void ModeGroupClick();
    void StartButtonClick();
    void LevelBarChange();
    void BalanceBoxChange();
    // Measures the input's line-up tone in a dialog and, on OK, sets the
    // slider and the balance to its levels.
    void MeasureToneClick();
    void FormKeyDown(int Key, Qt::KeyboardModifiers Shift);
    void Help2Click() { ShowHelp(); }
    void ShowHighComHomepage1Click();
    void About1Click();
    void Exit1Click();
    void WavfileIn1EOFReached();
    // The gain history and spectra of the last decode run, in their window.
    void Pictures1Click();
    // Listening from a time chosen on the gain history, in tenths of a
    // second: as choosing the speaker, setting the position there and
    // pressing Start would.
    void ListenFromChart(int Tenths);

    void FileOpenInExecute();
    void FileOpenOutExecute();
    // Takes a file as the input exactly as the open dialog's choice would.
    void OpenInput(const QString& Name);
    void ShowWavParams();
    void ResetMeters();
    void ShowHelp();
    // The help page in a window of the program's own, for desktops that have
    // no program to open it.
    void ShowHelpWindow();
    QUrl HelpTarget() const;
    static QUrl HomePage();
    static QString ProgramFolder();

    // Every control's enabled, shown and state-dependent text from State().
    void UpdateControls();
    TWindowState State() const;

    // State, for the tests and the run.
    const QString& InputFileName() const { return FInputFileName; }
    const QString& OutputFileName() const { return FOutputFileName; }
    int32_t DecodeMode() const { return FDecodeMode; }
    const TRunFlags& Flags() const { return FFlags; }
    const QString& VersionText() const { return FVersionText; }
    TWavFileIn& WavfileIn1() { return *FWavfileIn1; }
    TWavFileOut& WavfileOut1() { return *FWavfileOut1; }
    THighComCalc& HighComCalc1() { return *FHighComCalc1; }
    TSoundOut& SoundOut1() { return *FSoundOut1; }
    // Listening: the sound device is the output, what is heard, the run.
    bool SoundChosen() const { return FState.SoundChosen; }
    TListenSource ListenSource() const { return FListenSource; }
    const TPlaybackRun* Playback() const { return FPlayback.get(); }
    // The frame listening starts from: the position slider's place.
    uint64_t StartFrame() const;
    const TRunResult& LastRun() const { return FLastRun; }
    // The balance control in tenths of a dB (right level minus left).
    int32_t BalanceTenths() const;
    // The levels the engine decodes the channels at, in tenths of a dB.
    TChannelTenths ChannelLevels() const;
    // The output sample format chosen beside the output file (tag 0: the input's).
    TAudioFormat ChosenOutputFormat() const;
    // Every meter reading of the last decode run (empty before the first).
    const TGainHistory& GainHistory() const { return FHistory; }

    // Controls, with their designer names.
    QWidget* Panel1 = nullptr;
    QToolButton* InputFileButton = nullptr;
    QToolButton* OutPutFileButton = nullptr;
    QToolButton* OutPutSoundButton = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* Label11 = nullptr;
    QLabel* Label12 = nullptr;
    QLabel* Label13 = nullptr;
    // The output's sample format, beside the output file.
    QLabel* SampleFormatLabel = nullptr;
    QComboBox* SampleFormatBox = nullptr;
    QLabel* InputFileLabel = nullptr;
    QLabel* OutputFileLabel = nullptr;
    QLabel* SoundDeviceLabel = nullptr; // the sound device, when it is the output
    QLabel* WavParamsLabel = nullptr;
    QLabel* DoneLabel = nullptr;
    QLabel* TimeLabel = nullptr;
    QGroupBox* ModeGroup = nullptr;
    QButtonGroup* ModeButtons = nullptr;
    QRadioButton* ModeItems[3] = {};
    QPushButton* StartButton = nullptr;
    QProgressBar* RunProgress = nullptr;
    QPushButton* ABButton = nullptr;   // A/B while listening
    QSlider* PositionSlider = nullptr; // where listening starts, in tenths of a second
    QLabel* PositionLabel = nullptr;
    QScrollBar* LevelBar = nullptr;
    QPushButton* MeasureToneButton = nullptr;
    QLabel* BalanceLabel = nullptr;
    QDoubleSpinBox* BalanceBox = nullptr;
    QLabel* ChannelLevelsLabel = nullptr; // each channel's level, under a balance
    TALProgressBar* ALProgressBar1 = nullptr;
    TALProgressBar* ALProgressBar2 = nullptr;
    TALProgressBar* ALProgressBar3 = nullptr;
    TALProgressBar* ALProgressBar4 = nullptr;
    QMenu* Menu = nullptr;
    QMenu* View1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* Open1 = nullptr;
    QAction* Save1 = nullptr;
    QAction* Speaker1 = nullptr;
    QAction* MeasureTone1 = nullptr;
    QAction* Exit1 = nullptr;
    QAction* Exit2 = nullptr;
    QAction* Pictures1 = nullptr;
    QAction* Help2 = nullptr;
    QAction* ShowHighComHomepage1 = nullptr;
    QAction* About1 = nullptr;
    QDialog* HelpWindow = nullptr; // made when first needed
    QTextBrowser* HelpBrowser = nullptr;
    TPicturesWindow* PicturesWindow = nullptr; // shown from View

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    void DragEnter(QDragEnterEvent* Event);
    void Drop(QDropEvent* Event);
    void BuildControls();
    void BuildMenu();
    void StartProcess();
    // A decode run begins: a new gain history, the spectra's analyser, and
    // the pictures' window told.
    void BeginPictures(TSpectrumAnalyser& Analyser);
    void StartListening();
    void ListeningEnded(const TRunResult& Result);
    QString PlayingText() const;
    void ShowRunEnd(const TRunResult& Result, const QString& Extra);
    void ApplyLevels();
    // Right: where the room for the text ends (0: the panel's margin).
    void SetLabelText(QLabel* Label, const QString& Text, int Right = 0);
    // A red message about the file Name on Label's row, in up to Lines lines.
    void SetMessageText(QLabel* Label, const QString& Text, const QString& Name, int Lines);
    void SetStatusTexts(const QString& Done, const QString& Time);
    static void SetTextRed(QWidget* Control, bool Red);

    // The run's host side.
    void ProcessMessages() override;
    void ShowTime(std::string_view Text) override;
    void ShowStatus(std::string_view Text) override;
    void RunEnded() override;
    void BlockDone(uint64_t BytesDone, uint64_t BytesTotal) override;

    std::unique_ptr<TPlatform> FPlatform;
    std::unique_ptr<TMeterPanel> FMeters;
    std::unique_ptr<TListenControls> FListen;
    std::unique_ptr<TLevelControls> FLevels;
    std::unique_ptr<TWavFileIn> FWavfileIn1;
    std::unique_ptr<TWavFileOut> FWavfileOut1;
    std::unique_ptr<THighComCalc> FHighComCalc1;
    std::unique_ptr<TSoundOut> FSoundOut1;
    TAboutBox* FAboutBox = nullptr;
    // Every reading of the last decode run, whose input it was.
    TGainHistory FHistory;
    QString FPicturesInput;

    QString FInputFileName;
    // How the last measured line-up tone was recorded, for the next one.
    TToneRule FToneRule;
    // The levels Measure tone set, and of which input: a run at them
    // records that the tone gave them, as kalvo-decode --level tone does.
    struct TToneLevels {
        QString Input;
        double Left = 0, Right = 0;
    };
    std::optional<TToneLevels> FToneLevels;
    QString FOutputFileName;
    QString FOpenDialogFileName;
    int32_t FDecodeMode = 0;
    TRunFlags FFlags;
    QString FVersionText;
    QString FDoneText; // DoneLabel's and TimeLabel's whole texts
    QString FTimeText;
    TRunResult FLastRun;
    bool FInRun = false;
    bool FCloseAfterRun = false;
    // The state the controls follow, but for the run's phase, the decode mode
    // and what is heard, which State() adds.
    TWindowState FState;

    TListenSource FListenSource = TListenSource::Decoded;
    uint64_t FListenFrom = 0; // frame the last listen started at
    int FListenTenths = 0;    // and the position slider's place it was chosen at
    // Last, so that it goes first: it holds the reader, engine and sound output.
    std::unique_ptr<TPlaybackRun> FPlayback;
};
