/*
 * Measures a file's line-up tone and proposes the slider level and the balance that line it up for
 * a decode mode. Search and Measure both go through Run, which reads the file into FTone.
 * Recalibrate then calibrates that stretch by the rule on the controls, turns the result into
 * FProposal through ProposeLevels, and redraws through ShowResult and ShowFigures. A change of the
 * rule calls only Recalibrate, so the file is not read again. MeasureToneSetting runs the dialog
 * modally after a first search and hands back the setting only on OK with a usable proposal.
 * ReadToneRule and WriteToneRule keep the rule in QSettings between tapes.
 */
#include "MeasureTone.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "LevelProposal.h"
#include "Platform.h"

namespace {

// The longest stretch the dialog takes, and the length it starts with where
// the search finds nothing (as `kalvo-decode --tone START` does).
constexpr double DefaultLengthSeconds = 20.0;
// Ten hours of tape.
constexpr double MaxStartSeconds = 36000.0;
// Figures of a silent channel.
constexpr double SilentDbfs = -199.0;

// Uses the locale's decimal sign with no grouping. Rounding to Decimals places happens before
// formatting, so for example -0.04 with one decimal becomes round(-0.4)/10, which is -0.0.
QString Number(double Value, int Decimals) {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // Rounded first, so that -0.04 reads 0.0.
    const double scale = std::pow(10.0, Decimals);
    const double r = std::round(Value * scale) / scale;
    // -0.0 compares equal to 0.0, so this replaces a negative zero with a plain zero, which would
    // otherwise print as "-0.0".
    return locale.toString(r == 0.0 ? 0.0 : r, 'f', Decimals);
}

// Integer tenths of a dB as text; -123 becomes "-12.3 dB".
QString Tenths(int32_t Tenths) {
    return Number(Tenths / 10.0, 1) + QStringLiteral(" dB");
}

// Puts the locale's plus sign before positive values only, so 15 reads "+1.5 dB", 0 reads "0.0 dB"
// and negatives get their minus from Number.
QString SignedTenths(int32_t Tenths) {
    return (Tenths > 0 ? QLocale().positiveSign() : QString()) + Number(Tenths / 10.0, 1) +
           QStringLiteral(" dB");
}

// "1:02.5": minutes and seconds, as the command line's --tone takes them.
QString Clock(double Seconds) {
    // Rounding to tenths before splitting keeps a carry out of the seconds. For 59.96 s that gives
    // 600 tenths, 1 minute and 0.0 s, so "1:00.0" rather than "0:60.0". For 62.5 s it gives
    // "1:02.5".
    const double tenths = std::round(Seconds * 10.0);
    const int minutes = static_cast<int>(tenths / 600.0);
    const double rest = (tenths - 600.0 * minutes) / 10.0;
    return QString::number(minutes) + QLatin1Char(':') +
           (rest < 10.0 ? QStringLiteral("0") : QString()) + Number(rest, 1);
}

QString FromStd(const std::string& S) {
    // Takes the string's bytes as UTF-8 with its explicit size, not up to a terminating zero.
    return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size()));
}

// The slider's range as the dialog says it.
QString SliderRangeText() {
    return Number(SliderMinDb, 1) + QStringLiteral(" \u2026 ") + Number(SliderMaxDb, 1) +
           QStringLiteral(" dB");
}

// Rounds dB to the nearest whole tenth; 3.26 dB becomes 33.
int32_t GridTenths(double Db) {
    return static_cast<int32_t>(std::lround(Db * 10.0));
}

// Red in the active and inactive looks, as the window's messages.
void SetRed(QLabel* Label, bool Red) {
    // Starts from the parent's palette each time, so a call with Red false undoes an earlier red.
    // The label must already have a parent widget.
    QPalette pal = Label->parentWidget()->palette();
    if (Red)
        for (auto group : {QPalette::Active, QPalette::Inactive})
            pal.setColor(group, QPalette::WindowText, Qt::red);
    Label->setPalette(pal);
}

// Override cursors stack in Qt, so Run and the Recalibrate it calls each push one wait cursor and
// pop it again. Copying is deleted so that one push can never be popped twice.
class TWaitCursor {
public:
    TWaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

} // namespace

// Gives each reason for having no level its own sentence in Why. Only the None case goes on to
// fill the levels and the setting.
TToneProposal ProposeLevels(const TToneFile& Tone, const TCalibration& Calibration) {
    TToneProposal p;
    const TLevelProposal levels = ProposeToneLevels(Tone, Calibration);
    switch (levels.Reason) {
    case TNoLevel::None:
        break;
    case TNoLevel::FileError:
    case TNoLevel::CalibrationError:
        // Errors of the file or of the calibration pass on the library's own message unchanged.
        p.Why = FromStd(levels.Error);
        return p;
    case TNoLevel::NoTone:
        p.Why = QStringLiteral("no steady tone was found.");
        return p;
    case TNoLevel::NoToneInStretch:
        p.Why = QStringLiteral("the stretch holds no tone.");
        return p;
    case TNoLevel::Unreachable:
        p.Why = QStringLiteral("no level gives this tone back at its level.");
        return p;
    case TNoLevel::ChannelOffSlider: {
        // A one-channel calibration speaks of "the tone"; any other channel count names the
        // channel the library reported.
        const QString who = std::min<uint32_t>(Calibration.Channels, 2) == 1
                                ? QStringLiteral("the tone")
                                : QStringLiteral("the %1 channel")
                                      .arg(FromStd(std::string(ChannelName(levels.Channel))));
        p.Why = QStringLiteral("%1 needs %2, outside the slider's %3.")
                    .arg(who, Tenths(GridTenths(levels.Db)), SliderRangeText());
        return p;
    }
    case TNoLevel::SharedOffSlider:
        p.Why = QStringLiteral("the level %1 lies outside the slider's %2.")
                    .arg(Tenths(GridTenths(levels.Db)), SliderRangeText());
        return p;
    }
    // From here the levels are filled and SliderBalanceFor turns them into a slider and a balance.
    p.PerChannel = levels.PerChannel;
    p.Levels = {levels.LeftTenths, levels.RightTenths};
    p.Setting = SliderBalanceFor(p.Levels);
    // Either sign of balance fails once its size passes MaxBalanceTenths. Levels and Setting stay
    // filled, but Usable stays false, so readers must test Usable before they use Setting.
    if (std::abs(p.Setting.BalanceTenths) > MaxBalanceTenths) {
        p.Why = QStringLiteral("the channels need levels %1 apart, more than the balance's %2.")
                    .arg(Tenths(std::abs(p.Setting.BalanceTenths)), Tenths(MaxBalanceTenths));
        return p;
    }
    // The only place Usable becomes true.
    p.Usable = true;
    return p;
}

// Builds the controls only; nothing is measured here. The ShowResult at the end shows the empty
// state of a default FTone. The initial recording and tone level come from Rule.
TMeasureToneDialog::TMeasureToneDialog(const QString& FileName, TDecodeMode Mode,
                                       const TToneRule& Rule, QWidget* Parent)
    : QDialog(Parent), FFileName(FileName), FMode(Mode) {
    setObjectName("MeasureToneDialog");
    setWindowTitle(QStringLiteral("Measure Tone"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);

    // Plain text keeps file names and library messages from being read as rich text.
    auto plainLabel = [this](const char* Name, const QString& Text = QString()) {
        auto* l = new QLabel(Text, this);
        l->setObjectName(Name);
        l->setTextFormat(Qt::PlainText);
        return l;
    };

    // The file, its middle left out where it is long; the mode the level is for.
    constexpr int NameWidth = 460;
    FileLabel = plainLabel("FileLabel");
    const QString fileText = QStringLiteral("File: ") + FileName;
    // Shortens the text in the middle to NameWidth pixels. The tooltip below is set only when
    // something was cut.
    const QString shown = FileLabel->fontMetrics().elidedText(fileText, Qt::ElideMiddle, NameWidth);
    FileLabel->setText(shown);
    // The tooltip starts with a tag, so Qt shows it as rich text. That is why the name is escaped,
    // and white-space:pre keeps a long path on one line.
    if (shown != fileText)
        FileLabel->setToolTip(QStringLiteral("<p style='white-space:pre'>") +
                              FileName.toHtmlEscaped() + QStringLiteral("</p>"));
    layout->addWidget(FileLabel);
    const std::string_view mode = DecodeModeInfo(Mode).Label;
    layout->addWidget(plainLabel("ModeLabel", QStringLiteral("Level for: ") +
                                                  QString::fromUtf8(mode.data(), mode.size())));

    // The stretch: found by the search, or given by the user.
    auto* stretch = new QGroupBox(QStringLiteral("Tone stretch"), this);
    auto* stretchRow = new QHBoxLayout(stretch);
    // The range is set before the value because setValue clamps to whatever range is current. One
    // decimal and 0.1 steps match the tenths that Clock and Number show.
    auto seconds = [stretch](const char* Name, double Min, double Max, double Value) {
        auto* box = new QDoubleSpinBox(stretch);
        box->setObjectName(Name);
        box->setDecimals(1);
        box->setRange(Min, Max);
        box->setSingleStep(0.1);
        box->setValue(Value);
        box->setSuffix(QStringLiteral(" s"));
        return box;
    };
    StartBox = seconds("StartBox", 0.0, MaxStartSeconds, 0.0);
    // A length of at least 0.1 s means a given stretch is never empty.
    LengthBox = seconds("LengthBox", 0.1, MaxFileStretchSeconds, DefaultLengthSeconds);
    StartBox->setToolTip(QStringLiteral("Where the tone starts, in seconds from the file's start"));
    LengthBox->setToolTip(QStringLiteral("How much of the tone to measure"));
    auto* startLabel = new QLabel(QStringLiteral("&Start"), stretch);
    startLabel->setBuddy(StartBox);
    auto* lengthLabel = new QLabel(QStringLiteral("&Length"), stretch);
    lengthLabel->setBuddy(LengthBox);
    MeasureButton = new QPushButton(QStringLiteral("&Measure"), stretch);
    MeasureButton->setObjectName("MeasureButton");
    MeasureButton->setToolTip(QStringLiteral("Measure the stretch given by Start and Length"));
    SearchButton = new QPushButton(QStringLiteral("Search &Again"), stretch);
    SearchButton->setObjectName("SearchButton");
    SearchButton->setToolTip(
        QStringLiteral("Search the file's first %1 minutes for the longest steady tone")
            .arg(DefaultSearchSeconds / 60.0));
    stretchRow->addWidget(startLabel);
    stretchRow->addWidget(StartBox);
    stretchRow->addSpacing(8);
    stretchRow->addWidget(lengthLabel);
    stretchRow->addWidget(LengthBox);
    stretchRow->addSpacing(8);
    stretchRow->addWidget(MeasureButton);
    stretchRow->addWidget(SearchButton);
    stretchRow->addStretch(1);
    layout->addWidget(stretch);
    StretchLabel = plainLabel("StretchLabel");
    StretchLabel->setWordWrap(true);
    layout->addWidget(StretchLabel);

    // How the tone went onto the tape, and its level against the reference.
    auto* rule = new QGroupBox(QStringLiteral("The tone was recorded"), this);
    auto* ruleRow = new QHBoxLayout(rule);
    // One radio button per entry of ToneRecordings, in RecordedButton at the same index. Buttons
    // sharing the group box are mutually exclusive. If no entry matches Rule.Recording, none
    // starts checked and Rule() keeps the default recording.
    for (size_t i = 0; i < std::size(ToneRecordings); ++i) {
        const TToneRecordingInfo& info = ToneRecordings[i];
        auto* b = new QRadioButton(
            QString::fromUtf8(info.Label.data(), static_cast<qsizetype>(info.Label.size())), rule);
        b->setObjectName(
            QStringLiteral("Recorded_") +
            QString::fromUtf8(info.Name.data(), static_cast<qsizetype>(info.Name.size())));
        b->setChecked(info.Recording == Rule.Recording);
        ruleRow->addWidget(b);
        RecordedButton[i] = b;
    }
    // These two tooltips take ToneRecordings to hold at least two entries, the noise-reduction-on
    // recording first and the off recording second.
    RecordedButton[0]->setToolTip(
        QStringLiteral("The deck's noise reduction was on when the tone was recorded "
                       "(if unsure: it was on for the whole tape)"));
    RecordedButton[1]->setToolTip(
        QStringLiteral("The deck's noise reduction was off when the tone was recorded"));
    ToneLevelBox = new QDoubleSpinBox(rule);
    ToneLevelBox->setObjectName("ToneLevelBox");
    ToneLevelBox->setDecimals(1);
    ToneLevelBox->setRange(-MaxToneLevelDb, MaxToneLevelDb);
    ToneLevelBox->setSingleStep(0.1);
    ToneLevelBox->setValue(Rule.ToneLevelDb);
    ToneLevelBox->setSuffix(QStringLiteral(" dB"));
    // With keyboard tracking off, valueChanged fires on Enter, loss of focus or the arrows, not on
    // each keystroke. Typing "-6" therefore does not recalibrate on the bare "-".
    ToneLevelBox->setKeyboardTracking(false);
    ToneLevelBox->setToolTip(QStringLiteral(
        "The tone's level against the reference level: -6 for a tone recorded 6 dB below it"));
    auto* toneLevelLabel = new QLabel(QStringLiteral("&Level against the reference"), rule);
    toneLevelLabel->setBuddy(ToneLevelBox);
    ruleRow->addSpacing(8);
    ruleRow->addWidget(toneLevelLabel);
    ruleRow->addWidget(ToneLevelBox);
    ruleRow->addStretch(1);
    layout->addWidget(rule);

    // The figures, one column per channel.
    auto* figures = new QGroupBox(QStringLiteral("Measured tone"), this);
    auto* grid = new QGridLayout(figures);
    grid->setHorizontalSpacing(24);
    // Indexed by TFigureRow, so the order must follow the enum.
    static const char* const RowTitles[FigureRows] = {"Frequency",
                                                      "RMS level",
                                                      "Peak level",
                                                      "Level spread",
                                                      "Frequency spread",
                                                      "Clipping",
                                                      "Reference level for the tone"};
    // Headings sit on grid row 0 in columns 1 and 2; column 0 holds the row titles.
    for (int c = 0; c < 2; ++c) {
        FHeadings[c] =
            new QLabel(c == 0 ? QStringLiteral("Left") : QStringLiteral("Right"), figures);
        QFont bold = FHeadings[c]->font();
        bold.setBold(true);
        FHeadings[c]->setFont(bold);
        grid->addWidget(FHeadings[c], 0, 1 + c, Qt::AlignRight);
    }
    for (int r = 0; r < FigureRows; ++r) {
        grid->addWidget(new QLabel(QString::fromLatin1(RowTitles[r]), figures), 1 + r, 0);
        for (int c = 0; c < 2; ++c) {
            auto* l = new QLabel(figures);
            l->setTextFormat(Qt::PlainText);
            l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // Room for the widest figure, so the columns keep still between measurements.
            l->setMinimumWidth(l->fontMetrics().horizontalAdvance(QStringLiteral("-100.0 dBFS")) +
                               4);
            grid->addWidget(l, 1 + r, 1 + c);
            FFigures[r][c] = l;
        }
    }
    // The empty column 3 takes any spare width, so the figure columns stay packed beside their
    // titles.
    grid->setColumnStretch(3, 1);
    layout->addWidget(figures);

    ProposalLabel = plainLabel("ProposalLabel");
    ProposalLabel->setWordWrap(true);
    QFont bold = ProposalLabel->font();
    bold.setBold(true);
    ProposalLabel->setFont(bold);
    layout->addWidget(ProposalLabel);

    auto* warnings = new QGroupBox(QStringLiteral("Warnings"), this);
    auto* warningsLayout = new QVBoxLayout(warnings);
    WarningsLabel = plainLabel("WarningsLabel");
    WarningsLabel->setWordWrap(true);
    warningsLayout->addWidget(WarningsLabel);
    layout->addWidget(warnings);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    OkButton = buttons->button(QDialogButtonBox::Ok);
    OkButton->setObjectName("OkButton");
    OkButton->setToolTip(QStringLiteral("Set the reference level (and the balance) as proposed"));
    CancelButton = buttons->button(QDialogButtonBox::Cancel);
    CancelButton->setObjectName("CancelButton");
    layout->addWidget(buttons);
    // Enter after editing the stretch measures it; OK takes a click or its own focus.
    for (QPushButton* b : {OkButton, CancelButton, SearchButton})
        b->setAutoDefault(false);
    MeasureButton->setDefault(true);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(MeasureButton, &QPushButton::clicked, this, [this] { Measure(); });
    connect(SearchButton, &QPushButton::clicked, this, [this] { Search(); });
    // toggled fires both for the button switched off and the one switched on. Acting only on On
    // gives one recalibration per change.
    for (QRadioButton* b : RecordedButton)
        connect(b, &QRadioButton::toggled, this, [this](bool On) {
            if (On)
                Recalibrate();
        });
    // Connected after ToneLevelBox got its first value, so building the dialog does not
    // recalibrate.
    connect(ToneLevelBox, &QDoubleSpinBox::valueChanged, this, [this] { Recalibrate(); });

    setMinimumWidth(NameWidth + 40);
    ShowResult();
}

// Runs a default request. A found stretch is then copied into StartBox and LengthBox, so Measure
// can measure it again or adjust it. When nothing is found, the boxes keep their values. Setting
// them triggers nothing, since no signal of theirs is connected.
void TMeasureToneDialog::Search() {
    Run(TToneRequest{});
    const TToneMeasurement& m = FTone.Measurement;
    if (m.Found) {
        StartBox->setValue(m.StartSeconds());
        LengthBox->setValue(m.LengthSeconds());
    }
}

// Measures exactly the boxes' stretch with the search turned off.
void TMeasureToneDialog::Measure() {
    TToneRequest request;
    request.Search = false;
    request.StartSeconds = StartBox->value();
    request.LengthSeconds = LengthBox->value();
    Run(request);
}

// Starts from the default rule, so with no button checked the default recording stands.
TToneRule TMeasureToneDialog::Rule() const {
    TToneRule r;
    for (size_t i = 0; i < std::size(ToneRecordings); ++i)
        if (RecordedButton[i]->isChecked())
            r.Recording = ToneRecordings[i].Recording;
    r.ToneLevelDb = ToneLevelBox->value();
    return r;
}

// Reads the file on the window's thread. FTone is replaced as a whole, so an error also drops the
// earlier measurement.
void TMeasureToneDialog::Run(const TToneRequest& Request) {
    const TWaitCursor wait;
    FTone = MeasureToneFile(FFileName.toStdString(), Request);
    Recalibrate();
}

// The calibration is reset first, so that an error or a missing tone leaves no calibration from an
// earlier run. ProposeLevels runs in every case, so FProposal always matches FTone and
// FCalibration.
void TMeasureToneDialog::Recalibrate() {
    const TWaitCursor wait;
    FCalibration = TCalibration{};
    if (FTone.Error.empty() && FTone.Measurement.Found)
        FCalibration = Calibrate(FTone.Stretch.View(), FMode, Rule());
    FProposal = ProposeLevels(FTone, FCalibration);
    ShowResult();
}

// "Measured" here means no error and a nonzero rate. The stretch text tries, in order: the error,
// nothing, a tone found by search, a search that found none, then a given stretch. A given stretch
// reads for example "Measured from 1:02.5 for 20.0 s." or ends ": no tone there.".
void TMeasureToneDialog::ShowResult() {
    const TToneMeasurement& m = FTone.Measurement;
    const bool measured = FTone.Error.empty() && m.Rate > 0;
    QString stretch;
    if (!FTone.Error.empty())
        stretch = FromStd(FTone.Error);
    else if (!measured)
        stretch = QString();
    else if (m.Searched && m.Found)
        stretch = QStringLiteral("Tone found at %1, measured over %2 s.")
                      .arg(Clock(m.StartSeconds()), Number(m.LengthSeconds(), 1));
    else if (m.Searched)
        stretch = QStringLiteral("The search found no steady tone of %1 s or more.")
                      .arg(Number(MinToneSeconds, 1));
    else
        stretch = QStringLiteral("Measured from %1 for %2 s%3")
                      .arg(Clock(m.StartSeconds()), Number(m.LengthSeconds(), 1),
                           m.Found ? QStringLiteral(".") : QStringLiteral(": no tone there."));
    StretchLabel->setText(stretch);
    SetRed(StretchLabel, !FTone.Error.empty());

    ShowFigures();

    const TToneProposal& p = FProposal;
    // Before any measurement the label stays blank. After a read error it says only that there is
    // no level.
    if (!measured) {
        ProposalLabel->setText(FTone.Error.empty() ? QString()
                                                   : QStringLiteral("No level to propose."));
    } else if (!p.Usable) {
        ProposalLabel->setText(QStringLiteral("No level to propose: ") + p.Why);
    } else if (!p.PerChannel) {
        ProposalLabel->setText(QStringLiteral("Proposed reference level: ") +
                               Tenths(p.Setting.SliderTenths));
    } else {
        ProposalLabel->setText(
            QStringLiteral("Proposed reference level: %1 with a balance of %2\n(left %3, right %4)")
                .arg(Tenths(p.Setting.SliderTenths), SignedTenths(p.Setting.BalanceTenths),
                     Tenths(p.Levels.Left), Tenths(p.Levels.Right)));
    }
    // Red whenever there is no usable level, including the blank starting state, where red shows
    // nothing.
    SetRed(ProposalLabel, !p.Usable);

    QStringList lines;
    const TCalibration& c = FCalibration;
    // The measurement's warnings come first, then the calibration's.
    for (const auto* list : {&m.Warnings, &c.Warnings})
        for (const TCalibrationWarning& w : *list)
            lines << QStringLiteral("\u2022 ") + FromStd(w.Text);
    // "None." appears only after a measurement; before one the box stays empty.
    WarningsLabel->setText(lines.isEmpty() ? (measured ? QStringLiteral("None.") : QString())
                                           : lines.join(QLatin1Char('\n')));
    // OK is enabled only for a usable proposal. MeasureToneSetting still checks Usable itself
    // after the dialog closes.
    OkButton->setEnabled(p.Usable);
}

// Unlike ShowResult, this tests Frames rather than Rate for a measurement. A one-channel file
// heads its column "Mono" and hides the right column. A column shows figures only where its index
// is below the measured channel count.
void TMeasureToneDialog::ShowFigures() {
    const TToneMeasurement& m = FTone.Measurement;
    const bool measured = FTone.Error.empty() && m.Frames > 0;
    const bool mono = m.Channels == 1;
    FHeadings[0]->setText(mono ? QStringLiteral("Mono") : QStringLiteral("Left"));
    FHeadings[1]->setVisible(!mono);
    const QString none = QStringLiteral("\u2013");
    for (int c = 0; c < 2; ++c) {
        for (int r = 0; r < FigureRows; ++r)
            FFigures[r][c]->setVisible(!(mono && c == 1));
        const TChannelTone& t = m.Channel[c];
        const bool here = measured && c < static_cast<int>(m.Channels);
        auto dbfs = [&](double Db) {
            // Levels at or below SilentDbfs read "silent" instead of a figure.
            return Db <= SilentDbfs ? QStringLiteral("silent") : Number(Db, 1) + " dBFS";
        };
        // A dash means nothing was measured for the column. "no tone" means the channel was
        // measured but held none.
        FFigures[FrequencyRow][c]->setText(!here    ? none
                                           : t.Tone ? Number(t.FrequencyHz, 1) + " Hz"
                                                    : QStringLiteral("no tone"));
        FFigures[RmsRow][c]->setText(here ? dbfs(t.RmsDbfs) : none);
        FFigures[PeakRow][c]->setText(here ? dbfs(t.PeakDbfs) : none);
        // The two spreads show only for a channel with a tone; otherwise a dash.
        FFigures[LevelSpreadRow][c]->setText(here && t.Tone ? Number(t.LevelSpreadDb, 2) + " dB"
                                                            : none);
        FFigures[FrequencySpreadRow][c]->setText(
            here && t.Tone ? Number(t.FrequencySpread, 2) + " %" : none);
        FFigures[ClippingRow][c]->setText(!here ? none
                                          : t.Clips()
                                              ? QStringLiteral("%1 samples").arg(t.ClippedSamples)
                                              : QStringLiteral("none"));
        // The reference level needs the channel within the calibration's count and a level found
        // for it. That level is rounded to tenths as on the slider.
        const TChannelLevel& l = FCalibration.Channel[c];
        FFigures[LevelRow][c]->setText(here && c < static_cast<int>(FCalibration.Channels) &&
                                               l.Found
                                           ? Tenths(GridTenths(l.GridDb))
                                           : none);
    }
}

// Searches before the dialog is shown, so it opens with figures. The rule is written back whether
// the user accepts or cancels. Cancel, or OK without a usable proposal, gives nullopt.
std::optional<TSliderBalance> MeasureToneSetting(TPlatform& Platform, const QString& FileName,
                                                 TDecodeMode Mode, TToneRule& Rule,
                                                 QWidget* Parent) {
    TMeasureToneDialog dialog(FileName, Mode, Rule, Parent);
    dialog.Search();
    const bool accepted = Platform.RunModal(dialog);
    Rule = dialog.Rule();
    if (!accepted || !dialog.Proposal().Usable)
        return std::nullopt;
    return dialog.Proposal().Setting;
}

namespace {
const QString RecordedKey = QStringLiteral("ToneMeasurement/Recorded");
const QString ToneLevelKey = QStringLiteral("ToneMeasurement/ToneLevelDb");
} // namespace

TToneRule ReadToneRule(const QSettings& Settings) {
    TToneRule rule;
    if (const auto recording =
            ToneRecordingByName(Settings.value(RecordedKey).toString().toStdString()))
        rule.Recording = *recording;
    bool number = false;
    const double level = Settings.value(ToneLevelKey).toString().toDouble(&number);
    // On the tone level box's steps and within its range.
    if (number && std::isfinite(level) && std::fabs(level) <= MaxToneLevelDb)
        rule.ToneLevelDb = std::round(level * 10.0) / 10.0;
    return rule;
}

// Stores the recording by its name rather than by its position, and the level with one decimal, so
// -6 is written as "-6.0".
void WriteToneRule(QSettings& Settings, const TToneRule& Rule) {
    const std::string_view name = ToneRecordingInfo(Rule.Recording).Name;
    Settings.setValue(RecordedKey,
                      QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    // As text with a point, whatever the desktop's separator.
    Settings.setValue(ToneLevelKey, QString::number(Rule.ToneLevelDb, 'f', 1));
}
