#include "Main.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "ALProgressBar.h"
#include "About.h"
#include "BandLevels.h"
#include "FormatCheck.h"
#include "GetExeVersionUnit.h"
#include "LabelText.h"
#include "LevelControls.h"
#include "ListenControls.h"
#include "MeasureTone.h"
#include "MeterPanel.h"
#include "OutputChoices.h"
#include "OutputName.h"
#include "PicturesWindow.h"
#include "Platform.h"
#include "PlayPosition.h"
#include "SameFile.h"
#include "SignalReader.h"
#include "SoundOut.h"
#include "WavFileIn.h"
#include "WavFileOut.h"
#include "decodemode.h"
#include "highcomcalc.h"

#ifndef KALVO_HOMEPAGE_HOST
#define KALVO_HOMEPAGE_HOST "www.example.org"
#endif

namespace {

const QString NoFileSelected = QStringLiteral("no file selected");
const QString OpenTitle = QStringLiteral("Read from file");
const QString OpenFilter = QStringLiteral(
    "WAV and FLAC sound files|*.wav;*.flac|WAV sound files|*.wav|FLAC sound files|*.flac|"
    "all files (*.*)|*.*");
const QString SaveTitle = QStringLiteral("save to file");
const QString SaveFilter = QStringLiteral(
    "WAV sound files [*.wav]|*.wav|FLAC sound files [*.flac]|*.flac|all files [*.*]|*.*");

// Room between a label's left edge and the panel's right edge that stays free.
constexpr int PanelMargin = 16;
// The run's status and time share a row between the Start button and the
// level controls (LevelBar starts at 521).
constexpr int StatusRight = 512;
constexpr int StatusGap = 24;
constexpr int TimeLeft = 256; // TimeLabel's place after a short status
// A refused input's message may take the audio format's row, empty then; an
// output's stops above the speaker's row.
constexpr int InputMessageLines = 3;
constexpr int OutputMessageLines = 2;

} // namespace

TForm1::TForm1(std::unique_ptr<TPlatform> Platform, QWidget* Parent)
    : QMainWindow(Parent),
      FPlatform(Platform ? std::move(Platform) : std::make_unique<TQtPlatform>()) {
    // 1. The window and its controls.
    BuildControls();
    BuildMenu();
    // The window keeps its designed size, menu included: the controls sit at
    // fixed places.
    adjustSize();
    setFixedSize(size());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    // 2.
    FVersionText = GetExeVersion();
    // 3.
    SetLabelText(WavParamsLabel, QString());
    // 4.
    FInputFileName = QStringLiteral("input.wav");
    FOpenDialogFileName = FInputFileName;
    // How the user's tapes' line-up tones were recorded, as last chosen.
    if (const auto settings = FPlatform->Settings())
        FToneRule = ReadToneRule(*settings);
    // 5.
    FWavfileIn1 = std::make_unique<TWavFileIn>();
    FWavfileIn1->SetFilename(Local(FInputFileName));
    FWavfileIn1->SetOnEOFReached([this] { WavfileIn1EOFReached(); });
    // 6.
    FWavfileOut1 = std::make_unique<TWavFileOut>();
    // 7. DoneLabel stays hidden until there is a status (UpdateControls).
    // 8.
    FHighComCalc1 = std::make_unique<THighComCalc>();
    FHighComCalc1->SetMeterSink(FMeters.get());
    FSoundOut1 = std::make_unique<TSoundOut>(FPlatform->NewSoundDevice());
    // 9. Fires ModeGroupClick, as a user's click would.
    ModeItems[ModeValue(DefaultDecodeMode)]->setChecked(true);
    // 10. The run's clock is steady_clock with millisecond readings; Linux
    // needs no resolution request, so there is nothing to ask for here.

    UpdateControls();
    qApp->installEventFilter(this);
}

TForm1::~TForm1() {
    qApp->removeEventFilter(this);
    // It draws the history, which goes before the window's children.
    delete PicturesWindow;
    PicturesWindow = nullptr;
    FPlayback.reset();
    FHighComCalc1->SetMeterSink(nullptr);
}

void TForm1::BuildControls() {
    setWindowTitle(QStringLiteral("Kalvo Audio Decoder"));
    setFont(TextStyle(11, false));

    auto* panel = new QFrame(this);
    panel->setObjectName("Panel1");
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    panel->setPalette(pal);
    panel->setFixedSize(896, 497);
    Panel1 = panel;
    setCentralWidget(Panel1);
    // Files dropped anywhere on the panel are taken as the input.
    Panel1->setAcceptDrops(true);
    Panel1->installEventFilter(this);

    auto label = [this](const char* Name, int Left, int Top, const QString& Text, int Pixels,
                        bool Bold) {
        return NewLabel(Panel1, Name, Left, Top, Text, Pixels, Bold);
    };
    auto pictureButton = [this](const char* Name, int Left, int Top, QStyle::StandardPixmap Icon) {
        auto* b = new QToolButton(Panel1);
        b->setObjectName(Name);
        b->setIcon(style()->standardIcon(Icon));
        b->setIconSize(QSize(24, 24));
        b->setGeometry(Left, Top, 33, 33);
        return b;
    };

    InputFileButton = pictureButton("InputFileButton", 16, 8, QStyle::SP_DialogOpenButton);
    InputFileButton->setToolTip(QStringLiteral("Choose the input file"));
    Label1 = label("Label1", 72, 16, QStringLiteral("Input from File"), 13, true);
    InputFileLabel = label("InputFileLabel", 216, 16, NoFileSelected, 13, true);
    // WAV or FLAC: the input's samples, whatever holds them.
    Label3 = label("Label3", 72, 56, QStringLiteral("Audio Format"), 13, true);
    WavParamsLabel = label("WavParamsLabel", 216, 56, QString(), 13, true);
    OutPutFileButton = pictureButton("OutPutFileButton", 16, 88, QStyle::SP_DialogSaveButton);
    OutPutFileButton->setToolTip(QStringLiteral("Choose the output file"));
    Label2 = label("Label2", 72, 96, QStringLiteral("Output to File"), 13, true);
    OutputFileLabel = label("OutputFileLabel", 216, 96, NoFileSelected, 13, true);
    OutPutSoundButton = pictureButton("OutPutSoundButton", 16, 128, QStyle::SP_MediaVolume);
    OutPutSoundButton->setToolTip(QStringLiteral("Listen to the decode on the speaker or phones"));
    Label13 = label("Label13", 72, 136, QStringLiteral("Output to Speaker/Phones"), 13, true);
    // In the column of the file names, or after the row's longer title.
    SoundDeviceLabel =
        label("SoundDeviceLabel", std::max(216, Label13->x() + Label13->width() + PanelMargin), 136,
              QString(), 13, true);
    // A float output keeps every decoded value; an integer one clips what the
    // expander raised past full scale.
    SampleFormatLabel =
        label("SampleFormatLabel", 560, 136, QStringLiteral("Sample Format"), 13, true);
    SampleFormatBox = new QComboBox(Panel1);
    SampleFormatBox->setObjectName("SampleFormatBox");
    for (const TSampleFormatChoice& choice : SampleFormatChoices)
        SampleFormatBox->addItem(
            QString::fromLatin1(choice.Label.data(), static_cast<qsizetype>(choice.Label.size())));
    SampleFormatBox->setGeometry(680, 130, 190, 28);
    SampleFormatBox->setToolTip(
        QStringLiteral("Sample format of the output file; 32-bit float keeps loud passages "
                       "that an integer output clips (FLAC holds 16 and 24 bits)"));

    ModeGroup = new QGroupBox(QStringLiteral("Select Decode Mode"), Panel1);
    ModeGroup->setObjectName("ModeGroup");
    ModeGroup->setFont(TextStyle(16, true));
    ModeGroup->setGeometry(14, 200, 339, 177);
    ModeButtons = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        const TDecodeModeInfo& m = DecodeModes[static_cast<size_t>(i)];
        ModeItems[i] = new QRadioButton(
            QString::fromUtf8(m.Label.data(), static_cast<qsizetype>(m.Label.size())), ModeGroup);
        ModeItems[i]->setGeometry(12, 36 + 44 * i, 315, 28);
        ModeButtons->addButton(ModeItems[i], ModeValue(m.Mode));
    }
    connect(ModeButtons, &QButtonGroup::idToggled, this, [this](int, bool Checked) {
        if (Checked)
            ModeGroupClick();
    });

    StartButton = new QPushButton(QStringLiteral("Start"), Panel1);
    StartButton->setObjectName("StartButton");
    StartButton->setFont(TextStyle(16, true));
    StartButton->setGeometry(64, 408, 65, 33);
    DoneLabel = label("DoneLabel", 176, 416, QString(), 16, true);
    TimeLabel = label("TimeLabel", TimeLeft, 416, QString(), 16, true);
    RunProgress = new QProgressBar(Panel1);
    RunProgress->setObjectName("RunProgress");
    RunProgress->setGeometry(16, 464, 337, 12);
    RunProgress->setRange(0, 1000);
    RunProgress->setValue(0);
    RunProgress->setTextVisible(false);

    // Listening: A/B beside Start; the progress bar's place becomes the
    // position to start from, with its time.
    FListen = std::make_unique<TListenControls>(Panel1);
    ABButton = FListen->ABButton;
    PositionSlider = FListen->PositionSlider;
    PositionLabel = FListen->PositionLabel;

    FMeters = std::make_unique<TMeterPanel>(Panel1);
    Label4 = FMeters->Title;
    Label5 = FMeters->LeftTitle;
    Label6 = FMeters->RightTitle;
    ALProgressBar1 = FMeters->Bar(0);
    ALProgressBar2 = FMeters->Bar(1);
    ALProgressBar3 = FMeters->Bar(2);
    ALProgressBar4 = FMeters->Bar(3);
    Label7 = FMeters->Number(0);
    Label11 = FMeters->Number(1);
    Label8 = FMeters->Number(2);
    Label12 = FMeters->Number(3);

    FLevels = std::make_unique<TLevelControls>(Panel1);
    Label9 = FLevels->Title;
    LevelBar = FLevels->LevelBar;
    Label10 = FLevels->LevelLabel;
    MeasureToneButton = FLevels->MeasureToneButton;
    BalanceLabel = FLevels->BalanceLabel;
    BalanceBox = FLevels->BalanceBox;
    ChannelLevelsLabel = FLevels->ChannelLevelsLabel;

    connect(InputFileButton, &QToolButton::clicked, this, [this] { InputFileButtonClick(); });
    connect(OutPutFileButton, &QToolButton::clicked, this, [this] { OutPutFileButtonClick(); });
    connect(OutPutSoundButton, &QToolButton::clicked, this, [this] { OutPutSoundButtonClick(); });
    connect(ABButton, &QPushButton::clicked, this, [this] { ABButtonClick(); });
    connect(StartButton, &QPushButton::clicked, this, [this] { StartButtonClick(); });
    connect(LevelBar, &QScrollBar::valueChanged, this, [this] { LevelBarChange(); });
    connect(MeasureToneButton, &QPushButton::clicked, this, [this] { MeasureToneClick(); });
    connect(BalanceBox, &QDoubleSpinBox::valueChanged, this, [this] { BalanceBoxChange(); });

    PicturesWindow = new TPicturesWindow(FHistory, this);
    PicturesWindow->OnListenFrom = [this](int Tenths) { ListenFromChart(Tenths); };
}

void TForm1::BuildMenu() {
    Menu = menuBar()->addMenu(QStringLiteral("File"));
    Open1 = Menu->addAction(QStringLiteral("&Open"));
    Save1 = Menu->addAction(QStringLiteral("&Save"));
    Speaker1 = Menu->addAction(QStringLiteral("Speaker/&Phones"));
    MeasureTone1 = Menu->addAction(QStringLiteral("&Measure Tone\u2026"));
    Exit1 = Menu->addSeparator();
    Exit2 = Menu->addAction(QStringLiteral("E&xit"));
    View1 = menuBar()->addMenu(QStringLiteral("View"));
    Pictures1 = View1->addAction(QStringLiteral("Gain &History and Spectra\u2026"));
    Help1 = menuBar()->addMenu(QStringLiteral("Help"));
    Help2 = Help1->addAction(QStringLiteral("&Help F1"));
    ShowHighComHomepage1 = Help1->addAction(QStringLiteral("&Show Kalvo Decoder Homepage"));
    About1 = Help1->addAction(QStringLiteral("&About"));

    connect(Open1, &QAction::triggered, this, [this] { Open1Click(); });
    connect(Save1, &QAction::triggered, this, [this] { Save1Click(); });
    connect(Speaker1, &QAction::triggered, this, [this] { Speaker1Click(); });
    connect(MeasureTone1, &QAction::triggered, this, [this] { MeasureToneClick(); });
    connect(Exit2, &QAction::triggered, this, [this] { Exit1Click(); });
    connect(Pictures1, &QAction::triggered, this, [this] { Pictures1Click(); });
    connect(Help2, &QAction::triggered, this, [this] { Help2Click(); });
    connect(ShowHighComHomepage1, &QAction::triggered, this,
            [this] { ShowHighComHomepage1Click(); });
    connect(About1, &QAction::triggered, this, [this] { About1Click(); });
}

// A text too long for the label's row loses its middle, so that the file
// name at its end stays readable; the whole text is then in the tooltip.
void TForm1::SetLabelText(QLabel* Label, const QString& Text, int Right) {
    ElideLabel(Label, Text, (Right > 0 ? Right : Panel1->width() - PanelMargin) - Label->x());
}

// A red message in a file label, readable also where a run left the label
// greyed (the caller takes the grey back), read whole on its row and the
// rows below it that are empty then.
void TForm1::SetMessageText(QLabel* Label, const QString& Text, const QString& Name, int Lines) {
    SetTextRed(Label, true);
    FitMessage(Label, Text, Name, Panel1->width() - PanelMargin - Label->x(), Lines);
}

// The run's status at its place, on one line, or on two for a long error
// without a time; the time follows as an item of its own.
void TForm1::SetStatusTexts(const QString& Done, const QString& Time) {
    constexpr int StatusPixels = 16;
    const int doneWidth = StatusRight - DoneLabel->x();
    FDoneText = Done;
    FTimeText = Time;
    FitLabel(DoneLabel, Done, StatusPixels, doneWidth, Time.isEmpty() ? 2 : 1);
    const int doneEnd =
        Done.isEmpty() ? DoneLabel->x() : DoneLabel->x() + DoneLabel->width() + StatusGap;
    TimeLabel->move(std::max(TimeLeft, doneEnd), TimeLabel->y());
    FitLabel(TimeLabel, Time, StatusPixels, StatusRight - TimeLabel->x(), 1);
}

// Red in the active and inactive looks only, so a disabled control still greys.
void TForm1::SetTextRed(QWidget* Control, bool Red) {
    if (!Red) {
        Control->setPalette(QPalette());
        return;
    }
    QPalette pal = Control->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(group, QPalette::WindowText, Qt::red);
        pal.setColor(group, QPalette::ButtonText, Qt::red);
    }
    Control->setPalette(pal);
}

TWindowState TForm1::State() const {
    TWindowState s = FState;
    if (FFlags.Running)
        s.Phase = FState.SoundChosen ? TWindowPhase::Listening : TWindowPhase::Decoding;
    else
        s.Phase = FInRun ? TWindowPhase::Stopping : TWindowPhase::Idle;
    s.BandMeters = FDecodeMode == ModeValue(TDecodeMode::Two);
    s.HearInput = FListenSource == TListenSource::Input;
    return s;
}

void TForm1::UpdateControls() {
    const TControlStates c = ControlStatesOf(State());
    InputFileButton->setEnabled(c.InputChoosers);
    Open1->setEnabled(c.InputChoosers);
    for (QToolButton* b : {OutPutFileButton, OutPutSoundButton})
        b->setEnabled(c.OutputChoosers);
    for (QAction* a : {Save1, Speaker1})
        a->setEnabled(c.OutputChoosers);
    SampleFormatLabel->setEnabled(c.SampleFormatLabel);
    SampleFormatBox->setEnabled(c.SampleFormatBox);
    StartButton->setEnabled(c.Start);
    StartButton->setText(c.StartAborts ? QStringLiteral("Abort") : QStringLiteral("Start"));
    SetTextRed(StartButton, c.StartAborts);
    ModeGroup->setEnabled(c.ModeGroup);
    MeasureToneButton->setEnabled(c.MeasureTone);
    MeasureTone1->setEnabled(c.MeasureTone);
    BalanceBox->setEnabled(c.Balance);
    PositionSlider->setEnabled(c.PositionSlider);
    for (QWidget* w : {static_cast<QWidget*>(ABButton), static_cast<QWidget*>(PositionSlider),
                       static_cast<QWidget*>(PositionLabel)})
        w->setVisible(c.ListenShown);
    RunProgress->setVisible(!c.ListenShown);
    ABButton->setText(c.ABShowsInput ? QStringLiteral("B") : QStringLiteral("A"));
    // The speaker's row names the device while it is the output.
    SetLabelText(SoundDeviceLabel,
                 c.DeviceNamed ? QStringLiteral("sound device \"%1\"")
                                     .arg(QString::fromStdString(FSoundOut1->DeviceName()))
                               : QString(),
                 SampleFormatLabel->x() - PanelMargin);
    FMeters->ShowBands(c.BandMetersShown);
    DoneLabel->setVisible(c.StatusShown);
    InputFileLabel->setEnabled(c.InputName);
    OutputFileLabel->setEnabled(c.OutputName);
    SoundDeviceLabel->setEnabled(c.DeviceName);
    // Not a control, but the run's state as well: during a run the meters
    // reach the screen at most once per frame.
    FMeters->SetThrottled(FInRun);
}

void TForm1::ModeGroupClick() {
    SetStatusTexts(QString(), QString());
    FDecodeMode = ModeButtons->checkedId();
    UpdateControls();
    ResetMeters();
}

void TForm1::ResetMeters() {
    FMeters->Reset();
}

void TForm1::FileOpenInExecute() {
    SetTextRed(InputFileLabel, false);
    SetStatusTexts(QString(), QString());
    SetLabelText(WavParamsLabel, QString());
    const auto chosen = FPlatform->RunOpenDialog(
        this, {OpenTitle, OpenFilter, QStringLiteral("wav"), FOpenDialogFileName});
    if (!chosen)
        return;
    OpenInput(*chosen);
}

void TForm1::OpenInput(const QString& Name) {
    SetTextRed(InputFileLabel, false);
    SetStatusTexts(QString(), QString());
    SetLabelText(WavParamsLabel, QString());
    FOpenDialogFileName = Name;
    SetLabelText(InputFileLabel, QStringLiteral("processing..."));
    FPlatform->ProcessMessages();
    if (Name != FInputFileName) {
        FInputFileName = Name;
        // The speaker stays chosen for the next file; a file output does not.
        SetLabelText(OutputFileLabel, NoFileSelected);
        FState.OutputFileReady = false;
    }
    FWavfileIn1->SetFilename(Local(FInputFileName));

    FState.InputAccepted = false;
    UpdateControls();
    // The one acceptance decision every front end makes: open, header,
    // format, sample layout; its message names the file and what it holds.
    if (const std::string refusal = OpenCheckedInput(*FWavfileIn1, Local(FInputFileName));
        !refusal.empty()) {
        FWavfileIn1->Close();
        SetMessageText(InputFileLabel, FromLocal(refusal), FInputFileName, InputMessageLines);
        FState.InputNameGreyed = false;
        FState.OutputFileReady = false;
        UpdateControls();
        return;
    }
    SetTextRed(InputFileLabel, false);
    SetLabelText(InputFileLabel, FInputFileName);
    FState.InputNameGreyed = false;
    ShowWavParams();
    ResetMeters();
    FState.InputAccepted = true;
    // Listening starts from the beginning of a newly chosen input.
    FListen->SetInputLength(FramesOfBytes(FWavfileIn1->DataBytes(), FWavfileIn1->BlockAlign()),
                            FWavfileIn1->SampleRate());
    FState.MonoInput = FWavfileIn1->Channels() == 1;
    FMeters->SetMono(FState.MonoInput);
    ApplyLevels();
    UpdateControls();
}

TAudioFormat TForm1::ChosenOutputFormat() const {
    const int i = SampleFormatBox ? SampleFormatBox->currentIndex() : 0;
    if (i < 0 || i >= static_cast<int>(std::size(SampleFormatChoices)))
        return {};
    const TSampleFormatChoice& choice = SampleFormatChoices[static_cast<size_t>(i)];
    return choice.Format;
}

void TForm1::ShowWavParams() {
    const TWavFileIn& in = *FWavfileIn1;
    const bool isFloat = in.FormatTag() == 3 && in.BitsPerSample() == 32;
    SetLabelText(WavParamsLabel,
                 QStringLiteral("fs = %1  ch = %2   %3 bit/sample  total %4 "
                                "byte/sample  %5")
                     .arg(in.SampleRate())
                     .arg(in.Channels())
                     .arg(in.BitsPerSample())
                     .arg(in.BlockAlign())
                     .arg(isFloat ? QStringLiteral("float") : QStringLiteral("integer")));
}

void TForm1::FileOpenOutExecute() {
    SetStatusTexts(QString(), QString());
    FState.OutputFileReady = false;
    // A file output is chosen instead of the speaker.
    if (FState.SoundChosen) {
        FState.SoundChosen = false;
        FState.DeviceNameGreyed = false;
    }
    UpdateControls();
    const QString defaultName = QString::fromStdString(DefaultOutputName(Local(FInputFileName)));
    const auto chosen =
        FPlatform->RunSaveDialog(this, {SaveTitle, SaveFilter, QStringLiteral("wav"), defaultName});
    if (!chosen)
        return;
    const QString name = *chosen;

    auto clearChoice = [this] {
        FWavfileOut1->Close();
        FOutputFileName.clear();
    };
    const QFileInfo info(name);
    if (info.exists()) {
        // Creating the output empties it: the input must never be that file.
        if (SameFile(Local(name), Local(FInputFileName))) {
            clearChoice();
            SetMessageText(OutputFileLabel, FromLocal(OutputIsInputText) + name, name,
                           OutputMessageLines);
            FState.OutputNameGreyed = false;
            UpdateControls();
            return;
        }
        if (!FPlatform->Confirm(this,
                                QStringLiteral("OK to overwrite %1 ?").arg(info.fileName()))) {
            clearChoice();
            SetLabelText(OutputFileLabel, NoFileSelected);
            return;
        }
    }
    FOutputFileName = name;
    FWavfileOut1->SetFilename(Local(FOutputFileName));
    FWavfileOut1->SetContainer(ContainerOfName(Local(FOutputFileName)));
    if (FWavfileOut1->OpenFile(Local(FOutputFileName))) {
        SetTextRed(OutputFileLabel, false);
        SetLabelText(OutputFileLabel, FOutputFileName);
        FState.OutputNameGreyed = false;
        FState.OutputFileReady = FWavfileIn1->IsOpen();
        if (FState.OutputFileReady)
            ResetMeters();
    } else {
        FWavfileOut1->Close();
        SetMessageText(OutputFileLabel, FromLocal(CannotAccessText) + FOutputFileName,
                       FOutputFileName, OutputMessageLines);
        FState.OutputNameGreyed = false;
    }
    UpdateControls();
}

void TForm1::StartButtonClick() {
    if (!FFlags.Running && FState.SoundChosen) {
        StartListening();
    } else if (!FFlags.Running) {
        // A sample format the output cannot hold (float in FLAC) is told
        // before the run, which would write nothing.
        if (const std::string refusal =
                CheckOutputFormat(*FWavfileIn1, FWavfileOut1->Container(), ChosenOutputFormat());
            !refusal.empty()) {
            SetStatusTexts(FromLocal(refusal), QString());
            SetTextRed(DoneLabel, true);
            FState.StatusTold = true;
            UpdateControls();
            return;
        }
        FFlags.EndOfInput = false;
        FFlags.Running = true;
        FFlags.AbortRequested = false;
        SetStatusTexts(QStringLiteral("Working"), QString());
        FState.StatusTold = true;
        // The run owns the reader and the writer until it ends, and takes both.
        FState.InputAccepted = false;
        FState.OutputFileReady = false;
        FInRun = true;
        UpdateControls();
        StartProcess();
        UpdateControls();
        if (FCloseAfterRun)
            QTimer::singleShot(0, this, &QWidget::close);
    } else {
        FFlags.Abort();
        // The names of the files the run had grey until chosen again.
        FState.InputNameGreyed = true;
        FState.OutputNameGreyed = true;
        FState.DeviceNameGreyed = true;
        UpdateControls();
        // Listening stops at once: the sound does not wait for a block.
        if (FPlayback)
            FPlayback->Abort();
    }
}

void TForm1::OutPutSoundButtonClick() {
    if (FInRun || FFlags.Running)
        return;
    SetStatusTexts(QString(), QString());
    // The speaker instead of a file: a file chosen before is let go.
    FWavfileOut1->Close();
    FOutputFileName.clear();
    FState.OutputFileReady = false;
    FState.SoundChosen = true;
    SetTextRed(OutputFileLabel, false);
    SetLabelText(OutputFileLabel, NoFileSelected);
    FState.OutputNameGreyed = false;
    FState.DeviceNameGreyed = false;
    UpdateControls();
    if (FWavfileIn1->IsOpen())
        ResetMeters();
}

uint64_t TForm1::StartFrame() const {
    return FListen->StartFrame(FWavfileIn1->SampleRate());
}

QString TForm1::PlayingText() const {
    // Nothing is heard while the engine runs silently to the start.
    if (FPlayback && FPlayback->Seeking())
        return TListenControls::FindingText(FListenTenths);
    return TListenControls::PlayingText(FListenSource, FPlayback ? FPlayback->Dropouts() : 0);
}

void TForm1::ABButtonClick() {
    FListenSource = FListen->Source();
    UpdateControls();
    if (FPlayback && FPlayback->Active()) {
        FPlayback->SetSource(FListenSource);
        SetStatusTexts(PlayingText(), FTimeText);
    }
}

// Start with the speaker chosen: the running look, then the playback run,
// which returns once the sound runs; its end comes from the device's reports
// or from Abort (ListeningEnded).
void TForm1::StartListening() {
    FFlags.EndOfInput = false;
    FFlags.Running = true;
    FFlags.AbortRequested = false;
    FState.StatusTold = true;
    FState.InputAccepted = false;
    FInRun = true;
    UpdateControls();
    FListenTenths = PositionSlider->value();
    FListenFrom = StartFrame();
    FPlayback.reset();
    TRunHost& host = *this;
    FPlayback = std::make_unique<TPlaybackRun>(*FWavfileIn1, *FHighComCalc1, *FSoundOut1, FFlags,
                                               host, FMeters.get());
    FPlayback->SetOnEnded([this](const TRunResult& Result) { ListeningEnded(Result); });
    FPlayback->SetOnDropout([this] { SetStatusTexts(PlayingText(), FTimeText); });
    // From a position the engine first runs silently up to it.
    SetStatusTexts(FListenFrom > 0 ? TListenControls::FindingText(FListenTenths) : PlayingText(),
                   QString());
    const TPlaybackRun::TStart started = FPlayback->Start(FDecodeMode, FListenFrom, FListenSource);
    if (started == TPlaybackRun::TStart::Playing)
        SetStatusTexts(PlayingText(), QString());
    if (started != TPlaybackRun::TStart::Refused)
        return;
    // The device cannot play: the window stays ready, with the reason where
    // a run shows its errors.
    FInRun = false;
    FFlags.Running = false;
    FState.InputAccepted = true;
    UpdateControls();
    SetStatusTexts(FromLocal(FPlayback->Message()), QString());
}

// The run has closed the input, as every run does; listening takes it again
// at once, so that the next listen (from where the sound stopped after an
// Abort) needs only Start.
void TForm1::ListeningEnded(const TRunResult& Result) {
    FInRun = false;
    FLastRun = Result;
    FMeters->ShowReadings();
    ShowRunEnd(Result, TListenControls::DropoutsText(FPlayback->Dropouts()));
    const std::string error = OpenCheckedInput(*FWavfileIn1, Local(FInputFileName));
    if (error.empty()) {
        FState.InputAccepted = true;
        FState.InputNameGreyed = false;
        FState.OutputNameGreyed = false;
        FState.DeviceNameGreyed = false;
    } else {
        SetLabelText(WavParamsLabel, QString());
        SetMessageText(InputFileLabel, FromLocal(error), FInputFileName, InputMessageLines);
        FState.InputNameGreyed = false;
    }
    // After an Abort the next listen goes on from where the sound stopped
    // (from the chosen start when none was heard); otherwise from the start
    // chosen before.
    if (Result.Status == TRunStatus::Aborted)
        FListen->ShowFrame(FListenFrom + FPlayback->FramesHeard(), FWavfileIn1->SampleRate());
    else
        PositionSlider->setValue(FListenTenths);
    UpdateControls();
    if (FCloseAfterRun)
        QTimer::singleShot(0, this, &QWidget::close);
}

void TForm1::StartProcess() {
    FInRun = true;
    RunProgress->setValue(0);
    // Every reading goes into the run's history on its way to the meters;
    // the spectra are taken from the blocks as they pass (a tap of its own
    // per run, as it counts the run's blocks).
    TSpectrumTap spectra;
    const uint32_t rate = FWavfileIn1->SampleRate();
    BeginPictures(spectra.Analyser());
    THistorySink meters(FHistory, FMeters.get());
    FHighComCalc1->SetMeterSink(&meters);
    TDecodeRun run(*FWavfileIn1, *FWavfileOut1, *FHighComCalc1, FFlags, *this);
    run.SetOutputFormat(ChosenOutputFormat());
    run.SetLevelSource(FToneLevels && FToneLevels->Input == FInputFileName &&
                               FToneLevels->Left == FHighComCalc1->Level() &&
                               FToneLevels->Right == FHighComCalc1->LevelRight()
                           ? "tone"
                           : "set");
    run.AddTap(spectra);
    FLastRun = run.StartProcess(FDecodeMode);
    FHighComCalc1->SetMeterSink(FMeters.get());
    FInRun = false;
    PicturesWindow->RunEnded(spectra.Analyser().Result(), rate);
    FMeters->ShowReadings();
    RunProgress->setValue(0);
    ShowRunEnd(FLastRun, QString());
}

void TForm1::BeginPictures(TSpectrumAnalyser& Analyser) {
    const TWavFileIn& in = *FWavfileIn1;
    const uint32_t rate = in.SampleRate(), frames = in.FramesPerBlock();
    const int channels = in.Channels();
    FHistory.Begin(rate > 0 ? static_cast<double>(frames) / rate : 0.0, channels,
                   FDecodeMode == ModeValue(TDecodeMode::Two));
    Analyser.Begin(rate, channels, frames, &FHistory);
    FPicturesInput = FInputFileName;
    PicturesWindow->RunStarted(FInputFileName);
}

void TForm1::Pictures1Click() {
    PicturesWindow->show();
    PicturesWindow->raise();
    PicturesWindow->activateWindow();
}

void TForm1::ListenFromChart(int Tenths) {
    // Not while a run has the input and the sound device.
    if (FInRun || FFlags.Running)
        return;
    // The chart's times are those of the input it was decoded from.
    if (FInputFileName != FPicturesInput) {
        PicturesWindow->TellNote(
            QStringLiteral("Choose %1 as the input to listen to it.").arg(FPicturesInput));
        return;
    }
    // A decode takes the input: it is taken again as choosing it would.
    if (!FState.InputAccepted) {
        OpenInput(FInputFileName);
        if (!FState.InputAccepted)
            return; // the reason is on the input's row
    }
    if (!FState.SoundChosen)
        OutPutSoundButtonClick();
    PositionSlider->setValue(Tenths);
    StartButtonClick();
}

// The ended run's status, with Extra after it, and the time it took in
// minutes, seconds and tenths ("elapsed 1:00.4"). A failure's reason is read
// whole: the time gives up its place so that the status may take two lines.
void TForm1::ShowRunEnd(const TRunResult& Result, const QString& Extra) {
    const int tenths = static_cast<int>((uint64_t{Result.ElapsedTime} + 50) / 100);
    SetStatusTexts(FDoneText + Extra,
                   Result.Status == TRunStatus::Failed
                       ? QString()
                       : QStringLiteral("elapsed ") + TListenControls::PositionText(tenths));
}

void TForm1::ProcessMessages() {
    FPlatform->ProcessMessages();
}
// The run's own words count milliseconds; the window tells the time from the
// run's result when it has ended (ShowRunEnd).
void TForm1::ShowTime(std::string_view) {}
void TForm1::ShowStatus(std::string_view Text) {
    SetStatusTexts(FromLocal(Text), FTimeText);
    if (!FState.StatusTold) {
        FState.StatusTold = true;
        UpdateControls();
    }
}
void TForm1::RunEnded() {
    StartButtonClick();
}
void TForm1::BlockDone(uint64_t BytesDone, uint64_t BytesTotal) {
    // Listening: the position heard, on the slider; the decode's bar, hidden
    // meanwhile, stays empty for the next decode.
    if (FState.SoundChosen) {
        if (FWavfileIn1->BlockAlign() > 0)
            FListen->ShowFrame(FramesOfBytes(BytesDone, FWavfileIn1->BlockAlign()),
                               FWavfileIn1->SampleRate());
    } else if (BytesTotal > 0) {
        RunProgress->setValue(
            static_cast<int>(std::min<uint64_t>(1000, BytesDone * 1000 / BytesTotal)));
    }
}

void TForm1::LevelBarChange() {
    SetLabelText(Label10, TLevelControls::LevelText(LevelBar->value()));
    ApplyLevels();
}

void TForm1::BalanceBoxChange() {
    ApplyLevels();
}

int32_t TForm1::BalanceTenths() const {
    return FLevels->BalanceTenths();
}

TChannelTenths TForm1::ChannelLevels() const {
    return FLevels->ChannelLevels(FState.MonoInput);
}

// Without a balance the engine gets the slider's level exactly as ever, so the
// output stays what `kalvo-decode -l` writes; with one, each channel gets its
// level as `kalvo-decode --level L,R` gives it.
void TForm1::ApplyLevels() {
    const TChannelTenths levels = ChannelLevels();
    if (levels.Left == levels.Right)
        FHighComCalc1->SetLevel(LevelBar->value() / 10.0);
    else
        FHighComCalc1->SetChannelLevels(levels.Left / 10.0, levels.Right / 10.0);
    SetLabelText(ChannelLevelsLabel, TLevelControls::ChannelLevelsText(levels));
}

void TForm1::MeasureToneClick() {
    if (!FState.InputAccepted || FInRun || FFlags.Running)
        return;
    const std::optional<TSliderBalance> setting = MeasureToneSetting(
        *FPlatform, FInputFileName, static_cast<TDecodeMode>(FDecodeMode), FToneRule, this);
    if (const auto settings = FPlatform->Settings())
        WriteToneRule(*settings, FToneRule);
    if (!setting)
        return;
    BalanceBox->setValue(setting->BalanceTenths / 10.0);
    if (LevelBar->value() == setting->SliderTenths)
        LevelBarChange(); // the label shows the level as a move would
    else
        LevelBar->setValue(setting->SliderTenths);
    FToneLevels = TToneLevels{FInputFileName, FHighComCalc1->Level(), FHighComCalc1->LevelRight()};
}

void TForm1::FormKeyDown(int Key, Qt::KeyboardModifiers) {
    if (Key == Qt::Key_F1)
        ShowHelp();
}

bool TForm1::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == Panel1 && Event->type() == QEvent::DragEnter) {
        DragEnter(static_cast<QDragEnterEvent*>(Event));
        return true;
    }
    if (Watched == Panel1 && Event->type() == QEvent::Drop) {
        Drop(static_cast<QDropEvent*>(Event));
        return true;
    }
    // Key preview: every key press in this window reaches FormKeyDown first;
    // the About box offers F1 for help as well.
    if (Event->type() == QEvent::KeyPress && Watched->isWidgetType() &&
        (static_cast<QWidget*>(Watched)->window() == this ||
         (FAboutBox && static_cast<QWidget*>(Watched)->window() == FAboutBox))) {
        const auto* key = static_cast<QKeyEvent*>(Event);
        if (key->key() == Qt::Key_F1) {
            FormKeyDown(key->key(), key->modifiers());
            return true;
        }
        // B switches A/B wherever the focus is in the main window.
        if (key->key() == Qt::Key_B &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
            static_cast<QWidget*>(Watched)->window() == this && !ABButton->isHidden() &&
            ABButton->isEnabled()) {
            ABButton->click();
            return true;
        }
    }
    return QMainWindow::eventFilter(Watched, Event);
}

QString TForm1::ProgramFolder() {
    return QCoreApplication::applicationDirPath() + '/';
}

// The help page beside the program (a build folder), else where an
// installation puts it (PREFIX/share/kalvo-audio-decoder/help beside PREFIX/bin).
QUrl TForm1::HelpTarget() const {
    const QString page = QStringLiteral("help/helpostrelkalvodecoder.htm");
    const QString beside = ProgramFolder() + page;
    const QString installed =
        ProgramFolder() + QStringLiteral("../share/kalvo-audio-decoder/") + page;
    return QUrl::fromLocalFile(QFileInfo::exists(beside) || !QFileInfo::exists(installed)
                                   ? beside
                                   : QFileInfo(installed).canonicalFilePath());
}

void TForm1::ShowHelp() {
    if (!FPlatform->OpenDocument(this, HelpTarget()))
        ShowHelpWindow();
}

void TForm1::ShowHelpWindow() {
    if (!HelpWindow) {
        HelpWindow = new QDialog(this);
        HelpWindow->setObjectName("HelpWindow");
        HelpWindow->setWindowTitle(QStringLiteral("Kalvo Audio Decoder Help"));
        HelpBrowser = new QTextBrowser(HelpWindow);
        HelpBrowser->setOpenExternalLinks(true);
        auto* layout = new QVBoxLayout(HelpWindow);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(HelpBrowser);
        HelpWindow->resize(720, 600);
    }
    const QUrl target = HelpTarget();
    if (QFileInfo::exists(target.toLocalFile()))
        HelpBrowser->setSource(target);
    else
        HelpBrowser->setPlainText(FromLocal(CannotOpenText) + target.toLocalFile());
    HelpWindow->show();
    HelpWindow->raise();
    HelpWindow->activateWindow();
}

QUrl TForm1::HomePage() {
    return QUrl(QStringLiteral("https://" KALVO_HOMEPAGE_HOST "/Compandors.htm"));
}

void TForm1::ShowHighComHomepage1Click() {
    FPlatform->OpenDocument(this, HomePage());
}

void TForm1::About1Click() {
    if (!FAboutBox)
        return;
    FAboutBox->Version->setText(QStringLiteral("Version ") + FVersionText);
    FAboutBox->ShowBox();
}

void TForm1::Exit1Click() {
    close();
}

void TForm1::WavfileIn1EOFReached() {
    FFlags.EndOfInput = true;
}

void TForm1::closeEvent(QCloseEvent* Event) {
    // Never tear down the reader, writer or engine under a running block:
    // end the run as Abort does, then close.
    if (FInRun) {
        FCloseAfterRun = true;
        if (FFlags.Running)
            StartButtonClick();
        Event->ignore();
        return;
    }
    Event->accept();
}

void TForm1::DragEnter(QDragEnterEvent* Event) {
    const QMimeData* mime = Event->mimeData();
    if (!FInRun && mime->hasUrls() && mime->urls().size() == 1 &&
        mime->urls().first().isLocalFile())
        Event->acceptProposedAction();
}

void TForm1::Drop(QDropEvent* Event) {
    const QMimeData* mime = Event->mimeData();
    if (FInRun || !mime->hasUrls() || mime->urls().size() != 1 ||
        !mime->urls().first().isLocalFile())
        return;
    Event->acceptProposedAction();
    OpenInput(mime->urls().first().toLocalFile());
}
