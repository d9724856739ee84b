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
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <limits>

#include "ALProgressBar.h"
#include "About.h"
#include "FormatCheck.h"
#include "GetExeVersionUnit.h"
#include "MeasureTone.h"
#include "OutputChoices.h"
#include "Platform.h"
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
// A meter's number before any reading.
const QString NoReading = QStringLiteral("dB");
// Bars 3 and 4 are the right channel's (ALProgressBar3 and 4).
constexpr int FirstRightBar = 3;
const QString OpenTitle = QStringLiteral("Read from file");
const QString OpenFilter = QStringLiteral(
    "WAV and FLAC sound files|*.wav;*.flac|WAV sound files|*.wav|FLAC sound files|*.flac|"
    "all files (*.*)|*.*");
const QString SaveTitle = QStringLiteral("save to file");
const QString SaveFilter = QStringLiteral(
    "WAV sound files [*.wav]|*.wav|FLAC sound files [*.flac]|*.flac|all files [*.*]|*.*");

// The desktop's sans-serif font at a character height in pixels.
QFont TextStyle(int Pixels, bool Bold) {
    QFont f;
    f.setPixelSize(Pixels);
    f.setBold(Bold);
    return f;
}

// Room between a label's left edge and the panel's right edge that stays free.
constexpr int PanelMargin = 16;
// The run's status and time share a row between the Start button and the
// level controls (LevelBar starts at 521).
constexpr int StatusRight = 512;
constexpr int StatusGap = 24;
constexpr int TimeLeft = 256; // TimeLabel's place after a short status
constexpr int SmallestPixels = 11;

// A tooltip that reads exactly as the text, whatever marks the text holds.
QString PlainToolTip(const QString& Text) {
    return Text.isEmpty() ? QString()
                          : QStringLiteral("<p style='white-space:pre'>") + Text.toHtmlEscaped() +
                                QStringLiteral("</p>");
}

// A number with the desktop's decimal separator, as labels show it.
QString LocalNumber(double Value) {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(Value, 'f', 1);
}

// The level slider's label, from the start and after every move.
QString LevelText(int Tenths) {
    return LocalNumber(Tenths / 10.0) + QStringLiteral(" dB");
}

// The engine writes its captions ("-9.9 dB") with a point, as files keep
// them; the window shows the desktop's separator and minus sign.
QString LocalCaption(QString Caption) {
    const QLocale locale;
    Caption.replace(QLatin1Char('.'), locale.decimalPoint());
    Caption.replace(QLatin1Char('-'), locale.negativeSign());
    return Caption;
}

// Puts Text into Label within Width and at most Lines lines of the label's
// font at Pixels, or of a smaller one where it must; what still does not fit
// loses its middle, with the whole text in the tooltip.
void FitLabel(QLabel* Label, const QString& Text, int Pixels, int Width, int Lines) {
    QFont font = Label->font();
    for (int px = Pixels; px >= SmallestPixels; --px) {
        font.setPixelSize(px);
        const QFontMetrics fm(font);
        const QRect need = fm.boundingRect(QRect(0, 0, Width, 0x3fff), Qt::TextWordWrap, Text);
        const bool wrapped = need.height() > fm.lineSpacing();
        if (need.width() > Width || need.height() > Lines * fm.lineSpacing())
            continue;
        Label->setFont(font);
        Label->setWordWrap(wrapped);
        Label->setText(Text);
        Label->setToolTip(QString());
        Label->resize(wrapped ? Width : fm.horizontalAdvance(Text) + 1,
                      wrapped ? need.height() : fm.height());
        return;
    }
    font.setPixelSize(SmallestPixels);
    const QFontMetrics fm(font);
    const QString shown = fm.elidedText(Text, Qt::ElideMiddle, Width);
    Label->setFont(font);
    Label->setWordWrap(false);
    Label->setText(shown);
    Label->setToolTip(PlainToolTip(Text));
    Label->resize(fm.horizontalAdvance(shown) + 1, fm.height());
}

// The level slider from the keyboard: right and up raise the level, left and
// down lower it, Page Up and Page Down by a large step, Home goes to the
// lowest level and End to the highest.
class TLevelScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void keyPressEvent(QKeyEvent* Event) override {
        const SliderAction action = KeyAction(Event->key());
        if (action == SliderNoAction) {
            QScrollBar::keyPressEvent(Event);
            return;
        }
        triggerAction(action);
        Event->accept();
    }

    // The style marks no focus on a scroll bar; a keyboard user needs to see it.
    void paintEvent(QPaintEvent* Event) override {
        QScrollBar::paintEvent(Event);
        if (!hasFocus())
            return;
        QStylePainter painter(this);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        // Also after a click: the keys work on it then too.
        option.state |= QStyle::State_KeyboardFocusChange;
        option.backgroundColor = palette().color(QPalette::Window);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
    }

private:
    static SliderAction KeyAction(int Key) {
        switch (Key) {
        case Qt::Key_Right:
        case Qt::Key_Up:
            return SliderSingleStepAdd;
        case Qt::Key_Left:
        case Qt::Key_Down:
            return SliderSingleStepSub;
        case Qt::Key_PageUp:
            return SliderPageStepAdd;
        case Qt::Key_PageDown:
            return SliderPageStepSub;
        case Qt::Key_Home:
            return SliderToMinimum;
        case Qt::Key_End:
            return SliderToMaximum;
        default:
            return SliderNoAction;
        }
    }
};

// The balance with its sign, as "+0.5 dB", in the desktop's number format.
class TBalanceSpinBox : public QDoubleSpinBox {
public:
    using QDoubleSpinBox::QDoubleSpinBox;

protected:
    QString textFromValue(double Value) const override {
        const QString text = QDoubleSpinBox::textFromValue(Value);
        return std::lround(Value * 10.0) > 0 ? locale().positiveSign() + text : text;
    }
};

std::string Local(const QString& s) {
    return s.toStdString();
}
QString FromLocal(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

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
    // 5.
    FWavfileIn1 = std::make_unique<TWavFileIn>();
    FWavfileIn1->SetFilename(Local(FInputFileName));
    FWavfileIn1->SetOnEOFReached([this] { WavfileIn1EOFReached(); });
    // 6.
    FWavfileOut1 = std::make_unique<TWavFileOut>();
    // 7.
    DoneLabel->hide();
    // 8.
    FHighComCalc1 = std::make_unique<THighComCalc>();
    FHighComCalc1->SetMeterSink(this);
    FSoundOut1 = std::make_unique<TSoundOut>(FPlatform->NewSoundDevice());
    // 9. Fires ModeGroupClick, as a user's click would.
    ModeItems[ModeValue(DefaultDecodeMode)]->setChecked(true);
    // 10. The run's clock is steady_clock with millisecond readings; Linux
    // needs no resolution request, so there is nothing to ask for here.

    qApp->installEventFilter(this);
}

TForm1::~TForm1() {
    qApp->removeEventFilter(this);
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
        auto* l = new QLabel(Panel1);
        l->setObjectName(Name);
        // File names and messages are shown as they stand, never as markup.
        l->setTextFormat(Qt::PlainText);
        l->setText(Text);
        l->setFont(TextStyle(Pixels, Bold));
        l->move(Left, Top);
        l->adjustSize();
        return l;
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
    OutPutFileButton->setEnabled(false);
    Label2 = label("Label2", 72, 96, QStringLiteral("Output to File"), 13, true);
    OutputFileLabel = label("OutputFileLabel", 216, 96, NoFileSelected, 13, true);
    OutPutSoundButton = pictureButton("OutPutSoundButton", 16, 128, QStyle::SP_MediaVolume);
    OutPutSoundButton->setToolTip(QStringLiteral("Listen to the decode on the speaker or phones"));
    OutPutSoundButton->setEnabled(false);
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
    StartButton->setEnabled(false);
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
    ABButton = new QPushButton(QStringLiteral("A"), Panel1);
    ABButton->setObjectName("ABButton");
    ABButton->setFont(TextStyle(16, true));
    ABButton->setGeometry(136, 408, 33, 33);
    ABButton->setCheckable(true);
    ABButton->setToolTip(
        QStringLiteral("A/B (key B): hear the decode (A) or the input as it is on the tape (B)"));
    ABButton->hide();
    PositionSlider = new QSlider(Qt::Horizontal, Panel1);
    PositionSlider->setObjectName("PositionSlider");
    PositionSlider->setGeometry(16, 458, 265, 24);
    PositionSlider->setRange(0, 0);
    PositionSlider->setSingleStep(10);
    PositionSlider->setPageStep(100);
    PositionSlider->setToolTip(QStringLiteral("Where listening starts"));
    PositionSlider->hide();
    PositionLabel = label("PositionLabel", 288, 462, QStringLiteral("0:00.0"), 13, true);
    PositionLabel->hide();

    Label4 = label("Label4", 552, 184, QStringLiteral("Expander Action"), 16, true);
    Label5 = label("Label5", 424, 224, QStringLiteral("L"), 16, true);
    Label6 = label("Label6", 424, 296, QStringLiteral("R"), 16, true);
    auto meter = [this](const char* Name, int Top, int Min) {
        auto* m = new TALProgressBar(Panel1);
        m->setObjectName(Name);
        m->setGeometry(448, Top, 337, 17);
        m->SetMin(Min);
        m->SetMax(15);
        m->SetPosition(Min);
        m->SetShowPosText(false);
        return m;
    };
    ALProgressBar1 = meter("ALProgressBar1", 224, -14);
    ALProgressBar2 = meter("ALProgressBar2", 256, -24);
    ALProgressBar3 = meter("ALProgressBar3", 296, -14);
    ALProgressBar4 = meter("ALProgressBar4", 328, -24);
    ALProgressBar2->hide();
    ALProgressBar4->hide();
    Label7 = label("Label7", 800, 224, NoReading, 13, false);
    Label11 = label("Label11", 800, 256, NoReading, 13, false);
    Label8 = label("Label8", 800, 296, NoReading, 13, false);
    Label12 = label("Label12", 800, 328, NoReading, 13, false);
    Label11->hide();
    Label12->hide();

    Label9 = label("Label9", 528, 384, QStringLiteral("Adjust Reference Level"), 16, true);
    LevelBar = new TLevelScrollBar(Qt::Horizontal, Panel1);
    LevelBar->setObjectName("LevelBar");
    LevelBar->setFocusPolicy(Qt::StrongFocus);
    LevelBar->setGeometry(521, 424, 200, 16);
    LevelBar->setRange(-200, 0);
    LevelBar->setSingleStep(1);
    LevelBar->setPageStep(10);
    LevelBar->setValue(-100);
    Label10 = label("Label10", 608, 448, LevelText(LevelBar->value()), 13, false);

    // Calibration and the balance, in a column right of the slider.
    constexpr int ColumnLeft = 748;
    MeasureToneButton = new QPushButton(QStringLiteral("Measure Tone\u2026"), Panel1);
    MeasureToneButton->setObjectName("MeasureToneButton");
    MeasureToneButton->setFont(TextStyle(13, false));
    MeasureToneButton->setToolTip(
        QStringLiteral("Find the reference level from the tape's line-up tone"));
    BalanceLabel = label("BalanceLabel", ColumnLeft, 425, QStringLiteral("Balance"), 13, false);
    BalanceBox = new TBalanceSpinBox(Panel1);
    BalanceBox->setObjectName("BalanceBox");
    BalanceBox->setFont(TextStyle(13, false));
    BalanceBox->setDecimals(1);
    BalanceBox->setSingleStep(0.1);
    BalanceBox->setRange(-MaxBalanceTenths / 10.0, MaxBalanceTenths / 10.0);
    BalanceBox->setValue(0.0);
    BalanceBox->setSuffix(QStringLiteral(" dB"));
    BalanceBox->setToolTip(QStringLiteral(
        "The right channel's reference level minus the left's, for a tape whose channels "
        "were recorded at different levels; the slider's level lies halfway between them"));
    BalanceLabel->setBuddy(BalanceBox);
    // As wide as its widest value needs, after its label.
    BalanceBox->setGeometry(BalanceLabel->x() + BalanceLabel->width() + 6, 420,
                            std::max(76, BalanceBox->sizeHint().width()), 24);
    MeasureToneButton->setGeometry(ColumnLeft, 379, BalanceBox->geometry().right() + 1 - ColumnLeft,
                                   28);
    ChannelLevelsLabel = label("ChannelLevelsLabel", ColumnLeft, 450, QString(), 13, false);

    connect(InputFileButton, &QToolButton::clicked, this, [this] { InputFileButtonClick(); });
    connect(OutPutFileButton, &QToolButton::clicked, this, [this] { OutPutFileButtonClick(); });
    connect(OutPutSoundButton, &QToolButton::clicked, this, [this] { OutPutSoundButtonClick(); });
    connect(ABButton, &QPushButton::clicked, this, [this] { ABButtonClick(); });
    connect(PositionSlider, &QSlider::valueChanged, this, [this](int V) { ShowPosition(V); });
    connect(StartButton, &QPushButton::clicked, this, [this] { StartButtonClick(); });
    connect(LevelBar, &QScrollBar::valueChanged, this, [this] { LevelBarChange(); });
    connect(MeasureToneButton, &QPushButton::clicked, this, [this] { MeasureToneClick(); });
    connect(BalanceBox, &QDoubleSpinBox::valueChanged, this, [this] { BalanceBoxChange(); });
    UpdateMeasureTone();
}

void TForm1::BuildMenu() {
    Menu = menuBar()->addMenu(QStringLiteral("File"));
    Open1 = Menu->addAction(QStringLiteral("&Open"));
    Save1 = Menu->addAction(QStringLiteral("&Save"));
    Save1->setEnabled(false);
    Speaker1 = Menu->addAction(QStringLiteral("Speaker/&Phones"));
    Speaker1->setEnabled(false);
    MeasureTone1 = Menu->addAction(QStringLiteral("&Measure Tone\u2026"));
    MeasureTone1->setEnabled(false);
    Exit1 = Menu->addSeparator();
    Exit2 = Menu->addAction(QStringLiteral("E&xit"));
    Help1 = menuBar()->addMenu(QStringLiteral("Help"));
    Help2 = Help1->addAction(QStringLiteral("&Help F1"));
    ShowHighComHomepage1 = Help1->addAction(QStringLiteral("&Show Kalvo Decoder Homepage"));
    About1 = Help1->addAction(QStringLiteral("&About"));

    connect(Open1, &QAction::triggered, this, [this] { Open1Click(); });
    connect(Save1, &QAction::triggered, this, [this] { Save1Click(); });
    connect(Speaker1, &QAction::triggered, this, [this] { Speaker1Click(); });
    connect(MeasureTone1, &QAction::triggered, this, [this] { MeasureToneClick(); });
    connect(Exit2, &QAction::triggered, this, [this] { Exit1Click(); });
    connect(Help2, &QAction::triggered, this, [this] { Help2Click(); });
    connect(ShowHighComHomepage1, &QAction::triggered, this,
            [this] { ShowHighComHomepage1Click(); });
    connect(About1, &QAction::triggered, this, [this] { About1Click(); });
}

// A text too long for the label's row loses its middle, so that the file
// name at its end stays readable; the whole text is then in the tooltip.
void TForm1::SetLabelText(QLabel* Label, const QString& Text, int Right) {
    const int room = (Right > 0 ? Right : Panel1->width() - PanelMargin) - Label->x();
    const QString shown = Label->fontMetrics().elidedText(Text, Qt::ElideMiddle, room);
    Label->setText(shown);
    Label->setToolTip(shown == Text ? QString() : PlainToolTip(Text));
    Label->adjustSize();
}

// A red message in a file label, readable also where a run left the label
// greyed.
void TForm1::SetMessageText(QLabel* Label, const QString& Text) {
    SetTextRed(Label, true);
    SetLabelText(Label, Text);
    Label->setEnabled(true);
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

void TForm1::SetFileChoosersEnabled(bool Input, bool Output) {
    InputFileButton->setEnabled(Input);
    Open1->setEnabled(Input);
    OutPutFileButton->setEnabled(Output);
    Save1->setEnabled(Output);
    OutPutSoundButton->setEnabled(Output);
    Speaker1->setEnabled(Output);
    SampleFormatBox->setEnabled(Output && !FSoundChosen);
}

// The tone is measured on the chosen input before a run; a run takes the
// files, and the input must then be chosen again.
void TForm1::UpdateMeasureTone() {
    const bool on = FInputAccepted && !FInRun && !FFlags.Running;
    if (MeasureToneButton)
        MeasureToneButton->setEnabled(on);
    if (MeasureTone1)
        MeasureTone1->setEnabled(on);
}

void TForm1::ModeGroupClick() {
    SetStatusTexts(QString(), QString());
    FDecodeMode = ModeButtons->checkedId();
    ResetMeters();
}

void TForm1::ResetMeters() {
    const bool bands = FDecodeMode == ModeValue(TDecodeMode::Two);
    ALProgressBar2->setVisible(bands);
    ALProgressBar4->setVisible(bands);
    Label11->setVisible(bands);
    Label12->setVisible(bands);
    ALProgressBar1->SetPosition(-25);
    ALProgressBar3->SetPosition(-25);
    if (!ALProgressBar2->isHidden())
        ALProgressBar2->SetPosition(-25);
    if (!ALProgressBar4->isHidden())
        ALProgressBar4->SetPosition(-25);
    // The numbers go with the bars: none of an earlier run stays, shown or
    // still to be shown.
    for (QLabel* label : {Label7, Label11, Label8, Label12}) {
        label->setText(NoReading);
        label->adjustSize();
    }
    for (TPendingReading& p : FPending)
        p.Set = false;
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
        StartButton->setEnabled(false);
    }
    FWavfileIn1->SetFilename(Local(FInputFileName));

    FInputAccepted = false;
    UpdateMeasureTone();
    // The one acceptance decision every front end makes: open, header,
    // format, sample layout; its message names the file and what it holds.
    if (const std::string refusal = OpenCheckedInput(*FWavfileIn1, Local(FInputFileName));
        !refusal.empty()) {
        FWavfileIn1->Close();
        SetMessageText(InputFileLabel, FromLocal(refusal));
        StartButton->setEnabled(false);
        return;
    }
    SetTextRed(InputFileLabel, false);
    SetLabelText(InputFileLabel, FInputFileName);
    InputFileLabel->setEnabled(true);
    ShowWavParams();
    ResetMeters();
    OutPutFileButton->setEnabled(true);
    Save1->setEnabled(true);
    OutPutSoundButton->setEnabled(true);
    Speaker1->setEnabled(true);
    FInputAccepted = true;
    // Listening starts from the beginning of a newly chosen input.
    const uint64_t frames =
        FWavfileIn1->DataBytes() / std::max<uint16_t>(1, FWavfileIn1->BlockAlign());
    PositionSlider->setRange(0, static_cast<int>(std::min<uint64_t>(
                                    frames * 10 / std::max<uint32_t>(1, FWavfileIn1->SampleRate()),
                                    std::numeric_limits<int>::max())));
    PositionSlider->setValue(0);
    if (FSoundChosen)
        StartButton->setEnabled(true);
    FMonoInput = FWavfileIn1->Channels() == 1;
    BalanceBox->setEnabled(!FMonoInput);
    ApplyLevels();
    UpdateMeasureTone();
}

TAudioFormat TForm1::ChosenOutputFormat() const {
    const int i = SampleFormatBox ? SampleFormatBox->currentIndex() : 0;
    if (i < 0 || i >= static_cast<int>(std::size(SampleFormatChoices)))
        return {};
    const TSampleFormatChoice& choice = SampleFormatChoices[static_cast<size_t>(i)];
    return choice.Format;
}

int32_t TForm1::CheckFormat() const {
    return ::CheckFormat(*FWavfileIn1);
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
    StartButton->setEnabled(false);
    // A file output is chosen instead of the speaker.
    if (FSoundChosen) {
        FSoundChosen = false;
        ShowListenControls();
    }
    const QString defaultName = QString::fromStdString(DefaultOutputName(Local(FInputFileName)));
    const auto chosen =
        FPlatform->RunSaveDialog(this, {SaveTitle, SaveFilter, QStringLiteral("wav"), defaultName});
    if (!chosen)
        return;
    const QString name = *chosen;

    auto clearChoice = [this] {
        FWavfileOut1->Close();
        StartButton->setEnabled(false);
        FOutputFileName.clear();
    };
    const QFileInfo info(name);
    if (info.exists()) {
        // Creating the output empties it: the input must never be that file.
        if (SameFile(Local(name), Local(FInputFileName))) {
            clearChoice();
            SetMessageText(OutputFileLabel,
                           QStringLiteral("The output cannot be the input file: ") + name);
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
        OutputFileLabel->setEnabled(true);
        if (FWavfileIn1->IsOpen()) {
            StartButton->setEnabled(true);
            ResetMeters();
        } else {
            StartButton->setEnabled(false);
        }
    } else {
        FWavfileOut1->Close();
        StartButton->setEnabled(false);
        SetMessageText(OutputFileLabel, FromLocal(CannotAccessText) + FOutputFileName);
    }
}

void TForm1::StartButtonClick() {
    if (!FFlags.Running && FSoundChosen) {
        StartListening();
    } else if (!FFlags.Running) {
        // A sample format the output cannot hold (float in FLAC) is told
        // before the run, which would write nothing.
        if (const std::string refusal =
                CheckOutputFormat(*FWavfileIn1, FWavfileOut1->Container(), ChosenOutputFormat());
            !refusal.empty()) {
            SetStatusTexts(FromLocal(refusal), QString());
            SetTextRed(DoneLabel, true);
            DoneLabel->show();
            return;
        }
        FFlags.EndOfInput = false;
        FFlags.Running = true;
        FFlags.AbortRequested = false;
        SetTextRed(StartButton, true);
        StartButton->setText(QStringLiteral("Abort"));
        SetStatusTexts(QStringLiteral("Working"), QString());
        DoneLabel->show();
        ModeGroup->setEnabled(false);
        // The run owns the reader and the writer until it ends.
        SetFileChoosersEnabled(false, false);
        FInputAccepted = false;
        UpdateMeasureTone();
        StartProcess();
        SetFileChoosersEnabled(true, false);
        UpdateMeasureTone();
        if (FCloseAfterRun)
            QTimer::singleShot(0, this, &QWidget::close);
    } else {
        FFlags.Abort();
        SetTextRed(StartButton, false);
        StartButton->setText(QStringLiteral("Start"));
        StartButton->setEnabled(false);
        ModeGroup->setEnabled(true);
        // The input choosers come back when the run has let go of the files.
        SetFileChoosersEnabled(!FInRun, false);
        InputFileLabel->setEnabled(false);
        OutputFileLabel->setEnabled(false);
        SoundDeviceLabel->setEnabled(false);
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
    FSoundChosen = true;
    SetTextRed(OutputFileLabel, false);
    SetLabelText(OutputFileLabel, NoFileSelected);
    OutputFileLabel->setEnabled(true);
    ShowListenControls();
    StartButton->setEnabled(FWavfileIn1->IsOpen());
    if (FWavfileIn1->IsOpen())
        ResetMeters();
}

// The speaker's row names the device while it is the output; the sample
// format belongs to an output file.
void TForm1::ShowListenControls() {
    ABButton->setVisible(FSoundChosen);
    PositionSlider->setVisible(FSoundChosen);
    PositionLabel->setVisible(FSoundChosen);
    RunProgress->setVisible(!FSoundChosen);
    SetLabelText(SoundDeviceLabel,
                 FSoundChosen ? QStringLiteral("sound device \"%1\"")
                                    .arg(QString::fromStdString(FSoundOut1->DeviceName()))
                              : QString(),
                 SampleFormatLabel->x() - PanelMargin);
    SoundDeviceLabel->setEnabled(true);
    SampleFormatLabel->setEnabled(!FSoundChosen);
    SampleFormatBox->setEnabled(!FSoundChosen);
}

uint64_t TForm1::StartFrame() const {
    return FrameOfTenths(PositionSlider->value());
}

namespace {
// "9:50.0": a place in the input in minutes, seconds and tenths.
QString PositionText(int Tenths) {
    return QStringLiteral("%1:%2%3%4")
        .arg(Tenths / 600)
        .arg(Tenths / 10 % 60, 2, 10, QLatin1Char('0'))
        .arg(QLocale().decimalPoint())
        .arg(Tenths % 10);
}
} // namespace

void TForm1::ShowPosition(int Tenths) {
    PositionLabel->setText(PositionText(Tenths));
    PositionLabel->adjustSize();
}

QString TForm1::FindingText() const {
    return QStringLiteral("Finding %1 \u2026").arg(PositionText(FListenTenths));
}

QString TForm1::PlayingText() const {
    // Nothing is heard while the engine runs silently to the start.
    if (FPlayback && FPlayback->Seeking())
        return FindingText();
    const QString playing = FListenSource == TListenSource::Decoded
                                ? QStringLiteral("Playing A (decoded)")
                                : QStringLiteral("Playing B (input)");
    return playing + DropoutsText(FPlayback ? FPlayback->Dropouts() : 0);
}

// ", 3 dropouts": gaps in the sound, each where the device ran out of sound
// to play before the next came; nothing when there were none.
QString TForm1::DropoutsText(uint64_t Count) {
    if (Count == 0)
        return {};
    return QStringLiteral(", %1 %2").arg(Count).arg(Count == 1 ? QStringLiteral("dropout")
                                                               : QStringLiteral("dropouts"));
}

void TForm1::ABButtonClick() {
    FListenSource = ABButton->isChecked() ? TListenSource::Input : TListenSource::Decoded;
    ABButton->setText(FListenSource == TListenSource::Decoded ? QStringLiteral("A")
                                                              : QStringLiteral("B"));
    if (FPlayback && FPlayback->Active()) {
        FPlayback->SetSource(FListenSource);
        SetStatusTexts(PlayingText(), FTimeText);
    }
}

uint64_t TForm1::FrameOfTenths(int Tenths) const {
    return static_cast<uint64_t>(Tenths) * FWavfileIn1->SampleRate() / 10;
}

int TForm1::TenthsOfFrame(uint64_t Frame) const {
    return static_cast<int>(
        std::min<uint64_t>(Frame * 10 / std::max<uint32_t>(1, FWavfileIn1->SampleRate()),
                           std::numeric_limits<int>::max()));
}

// Start with the speaker chosen: the running look, then the playback run,
// which returns once the sound runs; its end comes from the device's reports
// or from Abort (ListeningEnded).
void TForm1::StartListening() {
    FFlags.EndOfInput = false;
    FFlags.Running = true;
    FFlags.AbortRequested = false;
    SetTextRed(StartButton, true);
    StartButton->setText(QStringLiteral("Abort"));
    DoneLabel->show();
    ModeGroup->setEnabled(false);
    SetFileChoosersEnabled(false, false);
    PositionSlider->setEnabled(false);
    FInputAccepted = false;
    UpdateMeasureTone();
    FInRun = true;
    FListenTenths = PositionSlider->value();
    FListenFrom = StartFrame();
    FPlayback.reset();
    TRunHost& host = *this;
    FPlayback = std::make_unique<TPlaybackRun>(*FWavfileIn1, *FHighComCalc1, *FSoundOut1, FFlags,
                                               host, this);
    FPlayback->SetOnEnded([this](const TRunResult& Result) { ListeningEnded(Result); });
    FPlayback->SetOnDropout([this] { SetStatusTexts(PlayingText(), FTimeText); });
    // From a position the engine first runs silently up to it.
    SetStatusTexts(FListenFrom > 0 ? FindingText() : PlayingText(), QString());
    const TPlaybackRun::TStart started = FPlayback->Start(FDecodeMode, FListenFrom, FListenSource);
    if (started == TPlaybackRun::TStart::Playing)
        SetStatusTexts(PlayingText(), QString());
    if (started != TPlaybackRun::TStart::Refused)
        return;
    // The device cannot play: the window stays ready, with the reason where
    // a run shows its errors.
    FInRun = false;
    FFlags.Running = false;
    SetTextRed(StartButton, false);
    StartButton->setText(QStringLiteral("Start"));
    ModeGroup->setEnabled(true);
    SetFileChoosersEnabled(true, true);
    PositionSlider->setEnabled(true);
    FInputAccepted = true;
    UpdateMeasureTone();
    SetStatusTexts(FromLocal(FPlayback->Message()), QString());
}

// The run has closed the input, as every run does; listening takes it again
// at once, so that the next listen (from where the sound stopped after an
// Abort) needs only Start.
void TForm1::ListeningEnded(const TRunResult& Result) {
    FInRun = false;
    FLastRun = Result;
    ShowReadings();
    ShowRunEnd(Result, DropoutsText(FPlayback->Dropouts()));
    const std::string error = OpenCheckedInput(*FWavfileIn1, Local(FInputFileName));
    if (error.empty()) {
        FInputAccepted = true;
        InputFileLabel->setEnabled(true);
        OutputFileLabel->setEnabled(true);
        SoundDeviceLabel->setEnabled(true);
        SetFileChoosersEnabled(true, true);
        StartButton->setEnabled(!FFlags.Running);
    } else {
        SetMessageText(InputFileLabel, FromLocal(error));
        SetFileChoosersEnabled(true, false);
        StartButton->setEnabled(false);
    }
    PositionSlider->setEnabled(true);
    // After an Abort the next listen goes on from where the sound stopped
    // (from the chosen start when none was heard); otherwise from the start
    // chosen before.
    PositionSlider->setValue(Result.Status == TRunStatus::Aborted
                                 ? TenthsOfFrame(FListenFrom + FPlayback->FramesHeard())
                                 : FListenTenths);
    UpdateMeasureTone();
    if (FCloseAfterRun)
        QTimer::singleShot(0, this, &QWidget::close);
}

void TForm1::StartProcess() {
    FInRun = true;
    RunProgress->setValue(0);
    TDecodeRun run(*FWavfileIn1, *FWavfileOut1, *FHighComCalc1, FFlags, *this);
    run.SetOutputFormat(ChosenOutputFormat());
    FLastRun = run.StartProcess(FDecodeMode);
    FInRun = false;
    ShowReadings();
    RunProgress->setValue(0);
    ShowRunEnd(FLastRun, QString());
}

// The ended run's status, with Extra after it. A failure's reason is read
// whole: the time gives up its place so that the status may take two lines.
void TForm1::ShowRunEnd(const TRunResult& Result, const QString& Extra) {
    SetStatusTexts(FDoneText + Extra, Result.Status == TRunStatus::Failed ? QString() : FTimeText);
}

void TForm1::ProcessMessages() {
    FPlatform->ProcessMessages();
}
void TForm1::ShowTime(std::string_view Text) {
    SetStatusTexts(FDoneText, FromLocal(Text));
}
void TForm1::ShowStatus(std::string_view Text) {
    SetStatusTexts(FromLocal(Text), FTimeText);
    DoneLabel->show();
}
void TForm1::RunEnded() {
    StartButtonClick();
}
void TForm1::BlockDone(uint64_t BytesDone, uint64_t BytesTotal) {
    if (BytesTotal > 0)
        RunProgress->setValue(
            static_cast<int>(std::min<uint64_t>(1000, BytesDone * 1000 / BytesTotal)));
    // Listening: the position heard.
    if (FSoundChosen && FWavfileIn1->BlockAlign() > 0)
        PositionSlider->setValue(TenthsOfFrame(BytesDone / FWavfileIn1->BlockAlign()));
}

void TForm1::LevelBarChange() {
    SetLabelText(Label10, LevelText(LevelBar->value()));
    ApplyLevels();
}

void TForm1::BalanceBoxChange() {
    ApplyLevels();
}

int32_t TForm1::BalanceTenths() const {
    return static_cast<int32_t>(std::lround(BalanceBox->value() * 10.0));
}

TChannelTenths TForm1::ChannelLevels() const {
    return ChannelLevelTenths(LevelBar->value(), FMonoInput ? 0 : BalanceTenths());
}

// Without a balance the engine gets the slider's level exactly as ever, so the
// output stays what `kalvo-decode -l` writes; with one, each channel gets its
// level as `kalvo-decode --level L,R` gives it.
void TForm1::ApplyLevels() {
    const TChannelTenths levels = ChannelLevels();
    if (levels.Left == levels.Right) {
        FHighComCalc1->SetLevel(LevelBar->value() / 10.0);
        SetLabelText(ChannelLevelsLabel, QString());
        return;
    }
    FHighComCalc1->SetChannelLevels(levels.Left / 10.0, levels.Right / 10.0);
    SetLabelText(ChannelLevelsLabel,
                 QStringLiteral("L %1  R %2 dB")
                     .arg(LocalNumber(levels.Left / 10.0), LocalNumber(levels.Right / 10.0)));
}

void TForm1::MeasureToneClick() {
    if (!FInputAccepted || FInRun || FFlags.Running)
        return;
    TMeasureToneDialog dialog(FInputFileName, static_cast<TDecodeMode>(FDecodeMode), FToneRule,
                              this);
    dialog.Search();
    const bool accepted = FPlatform->RunModal(dialog);
    // The next tape of a collection was most likely lined up the same way.
    FToneRule = dialog.Rule();
    if (!accepted || !dialog.Proposal().Usable)
        return;
    // The calibration's balance, 0.0 where both channels take one level.
    const TSliderBalance& s = dialog.Proposal().Setting;
    BalanceBox->setValue(s.BalanceTenths / 10.0);
    if (LevelBar->value() == s.SliderTenths)
        LevelBarChange(); // the label shows the level as a move would
    else
        LevelBar->setValue(s.SliderTenths);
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

QUrl TForm1::HelpTarget() const {
    return QUrl::fromLocalFile(ProgramFolder() + QStringLiteral("help/helpostrelkalvodecoder.htm"));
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

// The engine hands its readings over after every block, which at a few hundred
// times real time is thousands of times a second. They reach the screen at
// most once per display frame (and always after the last block), so a run
// from the window costs little more than one without it.
void TForm1::SetReading(int Bar, int Position, std::string_view Caption) {
    // The engine reads all four rectifiers; a mono file has no right channel.
    if (Bar < 1 || Bar > 4 || (FMonoInput && Bar >= FirstRightBar))
        return;
    TPendingReading& p = FPending[Bar - 1];
    p.Set = true;
    p.Position = Position;
    p.Caption = FromLocal(Caption);
}

void TForm1::RepaintLabels(bool BandMeters) {
    FPendingBands = BandMeters;
    const auto now = std::chrono::steady_clock::now();
    if (FInRun && now - FLastMeterPaint < MeterFrame)
        return;
    FLastMeterPaint = now;
    ShowReadings();
}

void TForm1::ShowReadings() {
    TALProgressBar* bars[4] = {ALProgressBar1, ALProgressBar2, ALProgressBar3, ALProgressBar4};
    QLabel* labels[4] = {Label7, Label11, Label8, Label12};
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        TPendingReading& p = FPending[i];
        if (!p.Set)
            continue;
        bars[i]->SetPosition(p.Position);
        labels[i]->setText(LocalCaption(p.Caption));
        labels[i]->adjustSize();
        p.Set = false;
        any = true;
    }
    if (!any)
        return;
    // The labels are painted at once, in one pass over their column.
    QRegion region = Label7->geometry().united(Label8->geometry());
    if (FPendingBands)
        region += Label11->geometry().united(Label12->geometry());
    Panel1->repaint(region);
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
