/*
 * Drives the decoder's main window through Qt Test and checks what it shows, what it enables and
 * the bytes it writes. Each private slot gets a fresh form from the fixture, chooses inputs and
 * outputs, sets the mode and level, runs or aborts a decode, and then asserts on labels, colours,
 * geometry and output files. Helpers in the anonymous namespace build inputs (ToneWav,
 * LoudStartWav, DamagedFlac), walk RIFF chunks (FindData, DescribesData, SampleDifference) and
 * read what labels show (ShownToolTip, WholeText, TextExtent). Seen and ControlsOffTheirState
 * compare the widgets with the states ControlStatesOf derives from the window's State(). Several
 * runs are compared byte for byte with the command-line decoder started through QProcess.
 */
#include "Main.h"
#include "ALProgressBar.h"
#include "About.h"
#include "Platform.h"
#include "SignalReader.h"
#include "WavFileIn.h"
#include "highcomcalc.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolButton>
#include <QtTest>

#include <cmath>
#include <deque>
#include <functional>
#include <numbers>

#include "ControlStates.h"
#include "FlacBuilder.h"
#include "WavBytes.h"
#include "WindowFixture.h"
#include "programme.h"

namespace {

// 16-bit WAV bytes of programme material, Gain times louder (clipped).
TBytes ToneWav(uint32_t Rate, uint16_t Channels, double Seconds, uint32_t Seed = 3,
               double Gain = 4.0) {
    // Both channels are scaled and handed to SignalWavBytes even when Channels is 1, so a mono
    // file is built from the same programme as a stereo one.
    TProgramme p = MakeProgramme(Rate, Seconds, Seed);
    // Looping over pointers to the two vectors lets one body scale each channel in place.
    for (std::vector<double>* channel : {&p.Left, &p.Right})
        for (double& v : *channel)
            v *= Gain;
    // The format is always 16-bit PCM at the given rate and channel count; only Seed and Gain
    // change the samples.
    return SignalWavBytes(PcmFormat(Rate, Channels, 16), p.Left, p.Right);
}

// Like ToneWav, but loud from the first sample, where a gain left over from
// an earlier run would show: its first tenth of a second is a 1 kHz tone at
// half of full scale.
TBytes LoudStartWav(uint32_t Rate, uint16_t Channels, double Seconds, uint32_t Seed) {
    // The rest of the programme is left as MakeProgramme made it; only the opening samples are
    // replaced.
    TProgramme p = MakeProgramme(Rate, Seconds, Seed);
    // Rate / 10 samples is a tenth of a second, for example 4800 samples at 48000 Hz; the second
    // bound keeps a programme shorter than that in range.
    for (size_t i = 0; i < Rate / 10 && i < p.Left.size(); ++i)
        p.Left[i] = p.Right[i] = 0.5 * std::cos(2 * std::numbers::pi * 1000.0 * i / Rate);
    return SignalWavBytes(PcmFormat(Rate, Channels, 16), p.Left, p.Right);
}

// Where the data chunk of a WAV file starts and the size it states: the
// writer may put other chunks (a reserve for a larger header, metadata)
// before it.
struct TDataAt {
    // False means no "data" chunk header was found before the bytes ran out; Offset and Size are
    // then 0.
    bool Found = false;
    // Offset points past the 8-byte chunk header, at the first sample byte.
    size_t Offset = 0;
    uint32_t Size = 0;
};
// The size read is the one the chunk header states, so a file cut short can report more bytes than
// it holds.
TDataAt FindData(const TBytes& B) {
    // Chunks start after the 12-byte RIFF header (id, size, form type), and each has an 8-byte
    // header of id and size; a chunk whose header would pass the end stops the walk.
    for (size_t at = 12; at + 8 <= B.size();) {
        const uint32_t size = Read32(B, at + 4);
        // The first four bytes of the chunk are compared with the four letters of "data"; the
        // string's terminator is not part of the range.
        if (std::equal(B.begin() + std::ptrdiff_t(at), B.begin() + std::ptrdiff_t(at + 4), "data"))
            return {true, at + 8, size};
        // Chunk bodies are padded to an even length, so a chunk stating 5 bytes moves the walk on
        // by 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    // No data chunk at all yields the default: Found false, Offset 0, Size 0.
    return {};
}

// A whole file of Data bytes of samples: found, and the RIFF size says so.
bool DescribesData(const TBytes& B, uint32_t Data) {
    const TDataAt d = FindData(B);
    // The RIFF size at byte 4 counts everything after its own 8 bytes of id and size, so it must
    // equal the file size less 8; the size check also requires every stated sample byte to be
    // present.
    return d.Found && d.Size == Data && B.size() >= d.Offset + Data && Read32(B, 4) == B.size() - 8;
}

// A FLAC stream of a stereo tone damaged in its frames: it passes the input
// check and fails only when the run reaches the damage. (A stream merely cut
// short ends early, which is no error.)
TBytes DamagedFlac() {
    // 22050 stereo frames stored interleaved, two values per frame.
    std::vector<int32_t> samples(2 * 22050);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int32_t>(8000 * std::sin(0.06 * static_cast<double>(i / 2)));
    TBytes flac = FlacStream(TFlacLayout{}, samples);
    // FlacAudioStart marks where the frames begin, so the damage lands in the audio and the
    // stream's header still reads as valid.
    const size_t audio = FlacAudioStart(flac);
    // The flipped byte sits 60 % of the way through the frames, so a run decodes part of the
    // stream before it reaches the damage.
    flac[audio + (flac.size() - audio) * 6 / 10] ^= 0x5A;
    return flac;
}

// Where two 16-bit WAV files of the same layout differ, for a failure message.
std::string SampleDifference(const TBytes& A, const TBytes& B) {
    // Files of different sizes are reported by size alone; the sample walk below assumes equal
    // lengths.
    if (A.size() != B.size())
        return "sizes " + std::to_string(A.size()) + " and " + std::to_string(B.size());
    int largest = 0;
    size_t first = A.size();
    // Both files are read at A's data offset, which holds only while they share a layout, as the
    // callers' decoded outputs do.
    const size_t data = FindData(A).Offset;
    for (size_t i = data; i + 1 < A.size(); i += 2) {
        // Each sample is a little-endian 16-bit value, sign-extended through int16_t.
        const int a = static_cast<int16_t>(A[i] | A[i + 1] << 8);
        const int b = static_cast<int16_t>(B[i] | B[i + 1] << 8);
        // first keeps A.size() as a marker for no difference yet, so only the earliest differing
        // index is recorded.
        if (a != b && first == A.size())
            first = (i - data) / 2;
        largest = std::max(largest, std::abs(a - b));
    }
    // "same samples" can also be returned when the headers differ but every sample pair matches.
    return first == A.size() ? "same samples"
                             : "first difference at sample " + std::to_string(first) + ", up to " +
                                   std::to_string(largest) + " LSB";
}

// Reads WindowText from the label's palette in its current colour group, which is what the tests
// set to red for a message.
QColor TextColor(const QLabel* L) {
    return L->palette().color(QPalette::WindowText);
}

// The colour a label's text is drawn in, greyed or not.
QColor ShownColor(const QLabel* L) {
    // The colour group is chosen from the label's enabled state, so a red message on a greyed
    // label is caught by comparing the disabled colour.
    return L->palette().color(L->isEnabled() ? QPalette::Active : QPalette::Disabled,
                              QPalette::WindowText);
}

// What a tooltip reads: Qt takes a text that may be markup as markup.
QString ShownToolTip(const QWidget* W) {
    const QString tip = W->toolTip();
    // Qt::mightBeRichText is only a heuristic; a tip that it takes as markup is converted to plain
    // text below, as a tooltip would render it.
    if (!Qt::mightBeRichText(tip))
        return tip;
    // Loading the tip into a QTextDocument and reading it back as plain text drops tags and
    // resolves entities.
    QTextDocument doc;
    doc.setHtml(tip);
    return doc.toPlainText();
}

// A label's whole text: a shortened one carries it in its tooltip.
QString WholeText(const QLabel* L) {
    // An empty tooltip means the label was not shortened, so its own text is the whole text.
    return L->toolTip().isEmpty() ? L->text() : ShownToolTip(L);
}

// A text's extent in a label's font, wrapped to the label's width if it wraps.
QRect TextExtent(const QLabel* L) {
    // Metrics come from the label's own font, so the extent matches what the label draws.
    const QFontMetrics fm(L->font());
    // A wrapping label is measured in a box of its width and a height large enough to be
    // effectively unbounded; a single-line label is one line of its advance width.
    return L->wordWrap()
               ? fm.boundingRect(QRect(0, 0, L->width(), 10000), Qt::TextWordWrap, L->text())
               : QRect(0, 0, fm.horizontalAdvance(L->text()), fm.height());
}

// The controls' states as the window shows them, group by group; Split
// names the groups whose members differ.
TControlStates Seen(const TForm1& F, QStringList& Split) {
    // group returns its first member's state and appends Name to Split once for each member that
    // differs from it, so a group can be named more than once.
    auto group = [&Split](const char* Name, std::initializer_list<bool> Members) {
        // Every call below passes at least two members, so dereferencing begin() always has a
        // value.
        const bool first = *Members.begin();
        for (bool m : Members)
            if (m != first)
                Split << Name;
        return first;
    };
    TControlStates c;
    // The button and the menu item for choosing an input should always agree.
    c.InputChoosers =
        group("InputChoosers", {F.InputFileButton->isEnabled(), F.Open1->isEnabled()});
    // The output choices, to a file or to the speaker, are one group of buttons and menu items.
    c.OutputChoosers =
        group("OutputChoosers", {F.OutPutFileButton->isEnabled(), F.Save1->isEnabled(),
                                 F.OutPutSoundButton->isEnabled(), F.Speaker1->isEnabled()});
    c.SampleFormatBox = F.SampleFormatBox->isEnabled();
    c.SampleFormatLabel = F.SampleFormatLabel->isEnabled();
    c.Start = F.StartButton->isEnabled();
    // Start reads as aborting only when its text is "Abort" and its active button text is red; one
    // without the other splits the group.
    c.StartAborts = group("StartAborts",
                          {F.StartButton->text() == "Abort",
                           F.StartButton->palette().color(QPalette::Active, QPalette::ButtonText) ==
                               QColor(Qt::red)});
    c.ModeGroup = F.ModeGroup->isEnabled();
    c.MeasureTone =
        group("MeasureTone", {F.MeasureToneButton->isEnabled(), F.MeasureTone1->isEnabled()});
    c.Balance = F.BalanceBox->isEnabled();
    c.PositionSlider = F.PositionSlider->isEnabled();
    // While listening, the A/B button, slider and position label are shown and the run progress
    // bar is hidden, so the hidden bar counts as a member that is on.
    c.ListenShown = group("ListenShown", {!F.ABButton->isHidden(), !F.PositionSlider->isHidden(),
                                          !F.PositionLabel->isHidden(), F.RunProgress->isHidden()});
    // The A/B button reading "B" is taken to mean the input is what is playing.
    c.ABShowsInput = F.ABButton->text() == "B";
    c.DeviceNamed = !F.SoundDeviceLabel->text().isEmpty();
    // The extra pair of meters and their captions appear together in mode II.
    c.BandMetersShown =
        group("BandMetersShown", {!F.ALProgressBar2->isHidden(), !F.ALProgressBar4->isHidden(),
                                  !F.Label11->isHidden(), !F.Label12->isHidden()});
    c.StatusShown = !F.DoneLabel->isHidden();
    c.InputName = F.InputFileLabel->isEnabled();
    c.OutputName = F.OutputFileLabel->isEnabled();
    c.DeviceName = F.SoundDeviceLabel->isEnabled();
    return c;
}

// Where the window's controls are not what its state gives them.
QString ControlsOffTheirState(const TForm1& F) {
    QStringList split;
    // ControlDifferences compares the states read from the widgets with those derived from the
    // window's State(); its text is empty when they agree.
    const QString d = ControlDifferences(Seen(F, split), ControlStatesOf(F.State()));
    // Split groups are listed first, so a mismatch inside a group is reported even when its first
    // member matches the state.
    return (split.isEmpty() ? QString() : "split: " + split.join(", ") + "; ") + d;
}

} // namespace

// Test class whose private slots Qt Test runs in order, each slot with a _data slot taking its
// rows; FDir, FPlatform, NewForm, Write, Read and the Choose and Run helpers come from
// TWindowFixture.
class TMainTest : public TWindowFixture {
    Q_OBJECT

    QLocale FLocale;

private slots:
    // FLocale is default-constructed and so holds the default locale from when the class was
    // built; restoring it after each test undoes the setDefault calls the locale tests make.
    void cleanup() { QLocale::setDefault(FLocale); }

    // Pins the freshly built window: titles, default texts, which controls are on, meter positions
    // and a few geometries, all before any file is chosen.
    void lookAfterStart() {
        auto f = NewForm();
        QCOMPARE(f->windowTitle(), QString("Kalvo Audio Decoder"));
        QCOMPARE(f->Panel1->size(), QSize(896, 497));
        QCOMPARE(f->InputFileLabel->text(), QString("no file selected"));
        QCOMPARE(f->OutputFileLabel->text(), QString("no file selected"));
        QVERIFY(f->WavParamsLabel->text().isEmpty());
        QVERIFY(f->TimeLabel->text().isEmpty());
        QVERIFY(f->DoneLabel->isHidden());
        QCOMPARE(f->StartButton->text(), QString("Start"));
        QVERIFY(!f->StartButton->isEnabled());
        QVERIFY(!f->OutPutFileButton->isEnabled());
        QVERIFY(!f->Save1->isEnabled());
        // The speaker is an output as the file is: shown, chosen once there is an input.
        QVERIFY(!f->OutPutSoundButton->isHidden() && !f->Label13->isHidden());
        QVERIFY(!f->OutPutSoundButton->isEnabled() && !f->Speaker1->isEnabled());
        QVERIFY(f->ABButton->isHidden() && f->PositionSlider->isHidden());
        QVERIFY(!f->RunProgress->isHidden());
        // Of the three mode buttons, the middle one is chosen at start, matching DecodeMode() 1.
        QVERIFY(f->ModeItems[1]->isChecked());
        QCOMPARE(f->DecodeMode(), 1);
        QVERIFY(f->ALProgressBar2->isHidden() && f->ALProgressBar4->isHidden());
        QVERIFY(f->Label11->isHidden() && f->Label12->isHidden());
        // In the starting mode only the two -14 meters are shown; mode II's extra meters stay
        // hidden.
        QCOMPARE(f->ALProgressBar1->Position(), -14);
        QCOMPARE(f->ALProgressBar3->Position(), -14);
        QCOMPARE(f->LevelBar->value(), -100);
        // One form for the level, from the start as after a move.
        QCOMPARE(f->Label10->text(), QString("-10.0 dB"));
        QCOMPARE(f->Label3->text(), QString("Audio Format")); // WAV or FLAC
        QCOMPARE(f->VersionText(), QString("0.9.2"));
        // The default input name is only a proposal; no file is open and Start stays off.
        QCOMPARE(f->InputFileName(), QString("input.wav"));
        QCOMPARE(f->ALProgressBar1->geometry(), QRect(448, 224, 337, 17));
        QCOMPARE(f->StartButton->geometry(), QRect(64, 408, 65, 33));
        QCOMPARE(f->RunProgress->value(), 0);
    }

    void inputMessages_data() {
        QTest::addColumn<QByteArray>("Bytes");
        QTest::addColumn<QString>("Message");
        QTest::addColumn<QString>("Params");
        // Builds a minimal WAV of a fmt chunk and 64 bytes of data; the arguments are format tag,
        // channels, rate, block align and bits per sample.
        auto wav = [](uint16_t Tag, uint16_t Ch, uint32_t Rate, uint16_t Align, uint16_t Bits) {
            const TBytes b = Riff(
                {Chunk("fmt ", FmtBody(Tag, Ch, Rate, Align, Bits)), Chunk("data", Pattern(64))});
            return QByteArray(reinterpret_cast<const char*>(b.data()),
                              static_cast<qsizetype>(b.size()));
        };
        auto bytes = [](const TBytes& b) {
            return QByteArray(reinterpret_cast<const char*>(b.data()),
                              static_cast<qsizetype>(b.size()));
        };
        // A RIFF with no chunks, whose form type at bytes 8 to 11 is overwritten with "WAVX" so
        // only that check fails.
        TBytes notWave = Riff({});
        std::copy_n("WAVX", 4, notWave.begin() + 8);
        // Empty bytes mean the test writes no file, so the path does not exist.
        QTest::newRow("cannot open") << QByteArray() << "Cannot open: "
                                     << "";
        QTest::newRow("no RIFF") << QByteArray(64, 'x') << "No RIFF File: "
                                 << "";
        QTest::newRow("no WAVE") << bytes(notWave) << "No WAV File: "
                                 << "";
        QTest::newRow("no fmt") << bytes(Riff({Chunk("data", Pattern(8))}))
                                << "No fmt chunk in WAV File: "
                                << "";
        QTest::newRow("no data") << bytes(Riff({Chunk("fmt ", FmtBody(1, 1, 44100, 2, 16))}))
                                 << "No data chunk in WAV File: "
                                 << "";
        // Rows from here on pass the RIFF checks and are refused on the fmt contents; rows with an
        // empty message must be accepted and show Params.
        QTest::newRow("64-bit float") << wav(3, 1, 44100, 8, 64) << "Not supported audio format: "
                                      << "";
        QTest::newRow("6 channels at 22050 Hz")
            << wav(1, 6, 22050, 12, 16) << "Not supported number of audio channels: "
            << "";
        QTest::newRow("22050 Hz") << wav(1, 1, 22050, 2, 16) << "Not supported sampling rate: "
                                  << "";
        // Layouts the conversion cannot read are refused here, not when the run starts.
        QTest::newRow("8-bit") << wav(1, 1, 44100, 1, 8)
                               << "Error: Samples of 8 bit or less not supported"
                               << "";
        QTest::newRow("no channels")
            << wav(1, 0, 44100, 2, 16) << "Error: Only 1 or 2 channels supported"
            << "";
        // The accepted rows give the parameter line's layout, with its double spaces, for integer
        // and float samples.
        QTest::newRow("16-bit stereo")
            << wav(1, 2, 44100, 4, 16) << ""
            << "fs = 44100  ch = 2   16 bit/sample  total 4 byte/sample  integer";
        QTest::newRow("float mono")
            << wav(3, 1, 96000, 4, 32) << ""
            << "fs = 96000  ch = 1   32 bit/sample  total 4 byte/sample  float";
        QTest::newRow("192 kHz")
            << wav(1, 2, 192000, 6, 24) << ""
            << "fs = 192000  ch = 2   24 bit/sample  total 6 byte/sample  integer";
        QTest::newRow("32 kHz")
            << wav(1, 1, 32000, 2, 16) << ""
            << "fs = 32000  ch = 1   16 bit/sample  total 2 byte/sample  integer";
    }

    void inputMessages() {
        QFETCH(QByteArray, Bytes);
        QFETCH(QString, Message);
        QFETCH(QString, Params);
        auto f = NewForm();
        // The file is named after the row's tag, so each row gets a file of its own in the fixture
        // folder.
        const QString path = FDir.filePath(QTest::currentDataTag() + QString(".wav"));
        // The "cannot open" row writes nothing, which is how it gets a missing file.
        if (!Bytes.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(Bytes);
        }
        ChooseInput(*f, path);
        // An accepted file shows its path, enables the output choosers and leaves the reader open,
        // with the label not red.
        if (Message.isEmpty()) {
            QCOMPARE(f->InputFileLabel->text(), path);
            QCOMPARE(f->WavParamsLabel->text(), Params);
            QVERIFY(f->OutPutFileButton->isEnabled() && f->Save1->isEnabled());
            QVERIFY(f->WavfileIn1().IsOpen());
            QVERIFY(TextColor(f->InputFileLabel) != QColor(Qt::red));
        } else {
            // The refusal names the file, then says what it holds.
            const QString shown = WholeText(f->InputFileLabel);
            QVERIFY2(shown.startsWith(Message) && shown.contains(path), qPrintable(shown));
            QCOMPARE(TextColor(f->InputFileLabel), QColor(Qt::red));
            QVERIFY(f->WavParamsLabel->text().isEmpty());
            QVERIFY(!f->OutPutFileButton->isEnabled());
            QVERIFY(!f->WavfileIn1().IsOpen());
            QVERIFY(!f->StartButton->isEnabled());
        }
        // The choice went through the platform's open dialog in every row, accepted or refused,
        // and its title is fixed.
        QCOMPARE(FPlatform->OpenDialogs.back().Title, QString("Read from file"));
    }

    // A refusal is read whole on the file's row and the rows below that are
    // empty then, not only in its tooltip; a name too long for that loses its
    // middle, never the reason.
    void refusalReadWhole_data() {
        // Row says which file label carries the refusal: the input's for a refused format, the
        // output's for a folder that does not exist.
        QTest::addColumn<QString>("Row");
        QTest::addColumn<int>("Stem"); // the file name's, in characters before ".wav"
        // A stem of 5 fits unshortened; 226 forces shortening; 60 on the output row stays under
        // the 100 that the check below treats as the limit for unshortened names.
        QTest::newRow("input at 22050 Hz") << "input" << 5;
        QTest::newRow("input at 22050 Hz, a name of 230") << "input" << 226;
        QTest::newRow("output in no folder, a name of 64") << "output" << 60;
    }

    void refusalReadWhole() {
        QFETCH(QString, Row);
        QFETCH(int, Stem);
        auto f = NewForm();
        // Stereo 16-bit at 22050 Hz, which the input checks refuse, as the inputMessages rows
        // show.
        const TBytes wav =
            Riff({Chunk("fmt ", FmtBody(1, 2, 22050, 4, 16)), Chunk("data", Pattern(64))});
        const QString name = QString(Stem, 'n') + ".wav";
        QString whole, reason;
        const QLabel* label = f->InputFileLabel;
        const QWidget* below = f->OutputFileLabel;
        if (Row == "input") {
            // The expected text comes from OpenCheckedInput on a separate reader, so the label
            // must carry exactly what the check reports for the same file.
            const QString in = Write(name, wav);
            ChooseInput(*f, in);
            TWavFileIn reader;
            whole = QString::fromStdString(OpenCheckedInput(reader, in.toStdString()));
            // The reason is everything from " (22050 Hz: " on; it must survive any shortening of
            // the name before it.
            reason = whole.mid(whole.indexOf(" (22050 Hz: "));
            QVERIFY2(reason.size() > 40 && reason.endsWith(" are accepted)"), qPrintable(whole));
        } else {
            // A valid input is chosen first, since the output choosers stay off without one.
            ChooseInput(*f, Write("short.wav", ToneWav(44100, 2, 0.1)));
            const QString out = FDir.filePath("no such folder/") + name;
            ChooseOutput(*f, out);
            whole = "Cannot access: " + out;
            // For the output row the reason is the tail of the file name, its last 12 characters.
            reason = name.right(12);
            label = f->OutputFileLabel;
            below = f->Label13;
        }
        QCOMPARE(WholeText(label), whole);
        const QString shown = label->text();
        // Under 100 characters of stem the label must show the message unchanged.
        if (Stem < 100) {
            QCOMPARE(shown, whole);
        } else {
            // A shortened label holds U+2026, the ellipsis, where the middle was cut.
            QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
            // The kept head runs through the message's start and the first four characters of the
            // fixture folder's path.
            QVERIFY2(shown.startsWith(whole.left(whole.indexOf(FDir.path()) + 4)),
                     qPrintable(shown));
            QVERIFY2(shown.endsWith(reason), qPrintable(shown));
        }
        QCOMPARE(TextColor(label), QColor(Qt::red));
        const QRect extent = TextExtent(label);
        // The drawn text must fit inside the label, and the label inside the panel and above the
        // next row, so nothing is clipped or overlapped.
        QVERIFY(extent.width() <= label->width() && extent.height() <= label->height());
        QVERIFY(label->x() + label->width() <= f->Panel1->width());
        QVERIFY2(label->y() + label->height() <= below->y(),
                 qPrintable(QString("to %1, the next row at %2")
                                .arg(label->y() + label->height())
                                .arg(below->y())));
    }

    // Choosing the same input again keeps the chosen output and Start; a name that differs only in
    // case counts as another input and clears the output.
    void sameAndDifferentName() {
        auto f = NewForm();
        const QString lower = Write("tape.wav", ToneWav(44100, 1, 0.2));
        const QString upper = Write("TAPE.wav", ToneWav(44100, 1, 0.2));
        ChooseInput(*f, lower);
        ChooseOutput(*f, FDir.filePath("out.wav"));
        QVERIFY(f->StartButton->isEnabled());
        ChooseInput(*f, lower);
        QCOMPARE(f->OutputFileLabel->text(), FDir.filePath("out.wav"));
        QVERIFY(f->StartButton->isEnabled());
        ChooseInput(*f, upper);
        QCOMPARE(f->OutputFileLabel->text(), QString("no file selected"));
        QVERIFY(!f->StartButton->isEnabled());
    }

    void cancellingDialogs() {
        auto f = NewForm();
        // One queued answer: the first trigger chooses a missing file, and the second finds no
        // answer, which the platform treats as cancelling.
        FPlatform->OpenAnswers.push_back(FDir.filePath("missing.wav"));
        f->Open1->trigger();
        QCOMPARE(TextColor(f->InputFileLabel), QColor(Qt::red));
        // Cancelling clears the red message but keeps the last name as the proposal for the next
        // dialog.
        f->Open1->trigger(); // cancelled
        QVERIFY(TextColor(f->InputFileLabel) != QColor(Qt::red));
        QCOMPARE(f->InputFileName(), FDir.filePath("missing.wav"));
        QVERIFY(f->WavParamsLabel->text().isEmpty() && f->DoneLabel->text().isEmpty());

        ChooseInput(*f, Write("in.wav", ToneWav(48000, 2, 0.2)));
        ChooseOutput(*f, FDir.filePath("out.wav"));
        QVERIFY(f->StartButton->isEnabled());
        // Cancelling the save dialog drops the chosen output, so Start goes off.
        f->Save1->trigger(); // cancelled
        QVERIFY(!f->StartButton->isEnabled());
    }

    // Each control is set from the window's state, at every step of a
    // decode, a listen's choice and a mode change.
    void controlsFollowTheState() {
        auto f = NewForm();
        QStringList steps;
        // The phase must match at once, while control mismatches are only collected so every
        // step's differences come out in one message at the end.
        auto check = [&](const QString& Step, TWindowPhase Phase) {
            QCOMPARE(f->State().Phase, Phase);
            const QString off = ControlsOffTheirState(*f);
            if (!off.isEmpty())
                steps << Step + ": " + off;
        };
        check("new", TWindowPhase::Idle);
        ChooseInput(*f, Write("state.wav", ToneWav(44100, 1, 0.3)));
        check("input", TWindowPhase::Idle);
        f->ModeItems[2]->click();
        check("mode II", TWindowPhase::Idle);
        ChooseOutput(*f, FDir.filePath("state_dec.wav"));
        check("output", TWindowPhase::Idle);
        // OnPump is called with a running count of pumps during the run: at the first, the window
        // is decoding; at the second, a click on Start (now Abort) must bring it to Stopping.
        FPlatform->OnPump = [&](int n) {
            if (n == 1)
                check("decoding", TWindowPhase::Decoding);
            if (n == 2) {
                f->StartButton->click();
                check("stopping", TWindowPhase::Stopping);
            }
        };
        // The click returns only after the run has ended, having pumped events on the way.
        f->StartButton->click();
        // Clearing the hook keeps later pumps from calling back into this test's checks.
        FPlatform->OnPump = nullptr;
        check("after the run", TWindowPhase::Idle);
        // The run took the files, so the input is chosen again before the speaker can be chosen as
        // output.
        ChooseInput(*f, FDir.filePath("state.wav"));
        f->OutPutSoundButton->click();
        check("speaker", TWindowPhase::Idle);
        f->ABButton->click();
        check("B", TWindowPhase::Idle);
        QVERIFY2(steps.isEmpty(), qPrintable(steps.join("\n")));
    }

    // A run takes the files; the next output file again has its sample format to choose.
    void sampleFormatAfterARun() {
        auto f = NewForm();
        const QString in = Write("again.wav", ToneWav(44100, 2, 0.2));
        ChooseInput(*f, in);
        ChooseOutput(*f, FDir.filePath("first_dec.wav"));
        // Run is the fixture's helper for a run to its end.
        Run(*f);
        ChooseInput(*f, in);
        ChooseOutput(*f, FDir.filePath("second_dec.wav"));
        QVERIFY(f->StartButton->isEnabled());
        // The sample format box is on again, since it belongs to the output file, which is new.
        QVERIFY(f->SampleFormatBox->isEnabled() && f->SampleFormatLabel->isEnabled());
    }

    // A refused input leaves nothing to decode: the outputs cannot be chosen
    // for it, as its tone cannot be measured and Start stays off.
    void refusedInputAfterATakenOne() {
        auto f = NewForm();
        ChooseInput(*f, Write("good.wav", ToneWav(44100, 2, 0.2)));
        QVERIFY(f->OutPutFileButton->isEnabled());
        // A missing file after a valid one must undo what the valid one enabled, not just show
        // red.
        ChooseInput(*f, FDir.filePath("missing.wav"));
        QCOMPARE(TextColor(f->InputFileLabel), QColor(Qt::red));
        for (bool on : {f->OutPutFileButton->isEnabled(), f->Save1->isEnabled(),
                        f->OutPutSoundButton->isEnabled(), f->Speaker1->isEnabled(),
                        f->MeasureToneButton->isEnabled(), f->StartButton->isEnabled()})
            QVERIFY(!on);
    }

    void overwriteQuestion_data() {
        QTest::addColumn<bool>("Ok");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }

    void overwriteQuestion() {
        QFETCH(bool, Ok);
        auto f = NewForm();
        ChooseInput(*f, Write("in.wav", ToneWav(44100, 2, 0.2)));
        // An existing file of 500 known bytes, so the test can tell whether the answer touched it.
        const QString out = Write("existing.wav", Pattern(500));
        // The third argument answers the overwrite question that choosing an existing file asks.
        ChooseOutput(*f, out, Ok);
        QCOMPARE(FPlatform->Questions, QStringList{"OK to overwrite existing.wav ?"});
        if (Ok) {
            QCOMPARE(f->OutputFileLabel->text(), out);
            QVERIFY(f->StartButton->isEnabled());
            // OK truncates the file to zero bytes at once, before any run.
            QCOMPARE(QFileInfo(out).size(), qint64(0)); // created at once
        } else {
            QCOMPARE(f->OutputFileLabel->text(), QString("no file selected"));
            QVERIFY(f->OutputFileName().isEmpty());
            QVERIFY(!f->StartButton->isEnabled());
            // Cancel leaves the old bytes in place and no output chosen.
            QCOMPARE(Read(out), Pattern(500));
        }
    }

    void outputThatIsTheInput() {
        auto f = NewForm();
        const TBytes wav = ToneWav(44100, 1, 0.2);
        const QString in = Write("self.wav", wav);
        // A symbolic link to the input, so the output check must see through the name to the same
        // file.
        QFile::link(in, FDir.filePath("alias.wav"));
        ChooseInput(*f, in);
        // Both the input's own path and the link are refused, shown in red, without an overwrite
        // question, and the input keeps its bytes.
        for (const QString& out : {in, FDir.filePath("alias.wav")}) {
            ChooseOutput(*f, out);
            QVERIFY(f->OutputFileLabel->text().endsWith(out));
            QCOMPARE(TextColor(f->OutputFileLabel), QColor(Qt::red));
            QVERIFY(!f->StartButton->isEnabled());
            QVERIFY(FPlatform->Questions.isEmpty());
            QCOMPARE(Read(in), wav);
        }
    }

    // The dialog proposes the input's name with "_dec" beside the input,
    // however long its path; only a name that would pass the system's
    // NAME_MAX bytes gives way.
    void defaultOutputName_data() {
        QTest::addColumn<int>("Stem"); // of the input's name: Stem times "n", then ".wav"
        QTest::addColumn<int>("Kept"); // of it in the proposal
        // folder counts the fixture path and its trailing slash.
        const auto folder = static_cast<int>(FDir.path().size()) + 1;
        // For whole paths of 239, 240 and 255 characters the stem is what is left after the folder
        // and ".wav", and the proposal keeps all of it.
        for (const int length : {239, 240, 255})
            QTest::newRow(qPrintable(QString("a path of %1").arg(length)))
                << length - folder - 4 << length - folder - 4;
        // A 255-character name is a 251-character stem and ".wav"; keeping 247 of it gives 247 + 8
        // for "_dec.wav" = 255 bytes, within NAME_MAX.
        QTest::newRow("a name of 255") << 251 << 247;
    }

    void defaultOutputName() {
        QFETCH(int, Stem);
        QFETCH(int, Kept);
        auto f = NewForm();
        const QString name = FDir.path() + "/" + QString(Stem, 'n') + ".wav";
        ChooseInput(*f, name); // need not exist; the name is taken all the same
        // A null answer cancels the save dialog; only the name it was opened with is checked.
        FPlatform->SaveAnswers.push_back(std::nullopt);
        // The slot is called directly rather than through the menu item.
        f->FileOpenOutExecute();
        QVERIFY(!FPlatform->SaveDialogs.empty());
        const QString expected = FDir.path() + "/" + QString(Kept, 'n') + "_dec.wav";
        QCOMPARE(FPlatform->SaveDialogs.back().FileName, expected);
        QCOMPARE(FPlatform->SaveDialogs.back().Title, QString("save to file"));
    }

    // The output's container follows its name and its sample format the
    // choice beside it; a float output into FLAC is refused before the run.
    void outputContainerAndSampleFormat_data() {
        QTest::addColumn<QString>("Name");
        QTest::addColumn<int>("Choice");
        QTest::addColumn<QByteArray>("Magic");
        QTest::addColumn<int>("FormatTag");
        QTest::addColumn<int>("Bits");
        // Choice is an index into the sample format box: 0 keeps the input's 16-bit integer, 2
        // gives 24-bit integer and 4 gives 32-bit float (tag 3).
        QTest::newRow("WAV, same") << "out.wav" << 0 << QByteArray("RIFF") << 1 << 16;
        QTest::newRow("WAV, 24-bit") << "out.wav" << 2 << QByteArray("RIFF") << 1 << 24;
        QTest::newRow("WAV, float") << "out.wav" << 4 << QByteArray("RIFF") << 3 << 32;
        // An upper-case ".FLAC" still picks the FLAC container.
        QTest::newRow("FLAC, same") << "out.FLAC" << 0 << QByteArray("fLaC") << 1 << 16;
        // An empty magic marks the refused row: float samples into a FLAC output.
        QTest::newRow("FLAC, float") << "out.flac" << 4 << QByteArray() << 0 << 0;
    }

    void outputContainerAndSampleFormat() {
        QFETCH(QString, Name);
        QFETCH(int, Choice);
        QFETCH(QByteArray, Magic);
        QFETCH(int, FormatTag);
        QFETCH(int, Bits);
        auto f = NewForm();
        ChooseInput(*f, Write("in.wav", ToneWav(44100, 2, 0.3)));
        const QString out = FDir.filePath(Name);
        ChooseOutput(*f, out);
        f->SampleFormatBox->setCurrentIndex(Choice);
        f->StartButton->click();
        // The refusal comes from the Start click itself, shown red in the status row, and no run
        // is left going.
        if (Magic.isEmpty()) {
            QVERIFY2(f->DoneLabel->text().contains("FLAC"), qPrintable(f->DoneLabel->text()));
            QCOMPARE(TextColor(f->DoneLabel), QColor(Qt::red));
            QCOMPARE(f->StartButton->text(), QString("Start"));
            QVERIFY(!f->Flags().Running);
            return;
        }
        QCOMPARE(f->DoneLabel->text(), QString("Done"));
        const TBytes result = Read(out);
        // More than a bare 44-byte WAV header, so there are samples to read.
        QVERIFY(result.size() > 44);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(result.data()), 4), Magic);
        // Whatever the container, the reader sees the chosen format.
        TWavFileIn back;
        // The output is read back with the same checked open the window uses, whichever container
        // it is.
        QVERIFY(OpenCheckedInput(back, out.toStdString()).empty());
        QCOMPARE(int(back.FormatTag()), FormatTag);
        QCOMPARE(int(back.BitsPerSample()), Bits);
        // 0.3 s at 44100 Hz is 13230 frames of two channels, so a 24-bit output holds 13230 × 2 ×
        // 3 = 79380 bytes.
        QCOMPARE(back.DataBytes(), uint64_t{13230} * 2 * uint64_t(Bits / 8));
    }

    // At a table rate and at rates the analog designs add: eleven blocks of
    // 0.1 s each time.
    void runToTheEndWritesWhatTheCommandLineWrites_data() {
        // 44100 is taken as a table rate; 88200 and 192000 are among those the analog designs add.
        QTest::addColumn<int>("Rate");
        for (const int rate : {44100, 88200, 192000})
            QTest::newRow(std::to_string(rate).c_str()) << rate;
    }

    void runToTheEndWritesWhatTheCommandLineWrites() {
        QFETCH(int, Rate);
        auto f = NewForm();
        const QString name = QString("run%1").arg(Rate);
        // 1.05 s of input, which at 0.1 s a block needs eleven blocks, the last one half full.
        const QString in = Write(name + ".wav", ToneWav(static_cast<uint32_t>(Rate), 2, 1.05));
        const QString out = FDir.filePath(name + "_dec.wav");
        ChooseInput(*f, in);
        // Mode II and a level of -65 tenths match the command line's "-m ii" and "-l -6.5" below.
        f->ModeItems[2]->click();
        f->LevelBar->setValue(-65);
        ChooseOutput(*f, out);
        // The pump count is reset so it counts only this run's blocks.
        FPlatform->Pumps = 0;
        f->StartButton->click();
        QCOMPARE(f->DoneLabel->text(), QString("Done"));
        QVERIFY(!f->DoneLabel->isHidden());
        // Minutes, seconds and tenths.
        QVERIFY2(QRegularExpression("^elapsed \\d+:\\d\\d[.,]\\d$")
                     .match(f->TimeLabel->text())
                     .hasMatch(),
                 qPrintable(f->TimeLabel->text()));
        QCOMPARE(f->StartButton->text(), QString("Start"));
        // After the run Start is off, since the run took the files.
        QVERIFY(!f->StartButton->isEnabled());
        QVERIFY(f->ModeGroup->isEnabled());
        QVERIFY(!f->OutPutFileButton->isEnabled() && !f->Save1->isEnabled());
        QVERIFY(f->InputFileButton->isEnabled() && f->Open1->isEnabled());
        QVERIFY(!f->InputFileLabel->isEnabled() && !f->OutputFileLabel->isEnabled());
        // Greyed: the disabled look differs from the active one.
        for (const QWidget* w :
             {static_cast<QWidget*>(f->InputFileLabel), static_cast<QWidget*>(f->StartButton)}) {
            const QPalette& pal = w->palette();
            QVERIFY(pal.color(QPalette::Disabled, w->foregroundRole()) !=
                    pal.color(QPalette::Active, w->foregroundRole()));
        }
        // An ended run leaves AbortRequested set along with EndOfInput, not only an aborted one.
        QVERIFY(!f->Flags().Running && f->Flags().AbortRequested && f->Flags().EndOfInput);
        // One pump per block: the eleven blocks of 1.05 s.
        QCOMPARE(FPlatform->Pumps, 11);
        // The meters show the engine's last readings.
        char buf[32];
        // The expected caption is derived from rectifier 3's gain less 0.8 dB, as the window's
        // caption for this meter is expected to be.
        const double reading = f->HighComCalc1().Rectifier(3).GainDb() - 0.8;
        QCOMPARE(f->Label12->text(),
                 QString::fromStdString(std::string(MeterCaption(reading, buf))));
        // The meter position is the reading cut toward zero by the int cast, held at no less than
        // -24: a reading of -3.7 gives -3.
        QCOMPARE(f->ALProgressBar4->Position(), std::max(-24, static_cast<int>(reading)));

        const QString cli = FDir.filePath(name + "_cli.wav");
        QProcess p;
        // KALVO_DECODE_EXE names the command-line build; "-q" keeps it quiet and "-o" names its
        // output.
        p.start(KALVO_DECODE_EXE, {"-q", "-m", "ii", "-l", "-6.5", "-o", cli, in});
        // The wait is limited to a minute; a decoder that hangs fails the test.
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        // The window's output must match the command line's byte for byte.
        QCOMPARE(Read(out), Read(cli));
    }

    void abortDuringTheThirdBlock() {
        auto f = NewForm();
        ChooseInput(*f, Write("abort.wav", ToneWav(48000, 2, 1.0)));
        const QString out = FDir.filePath("abort_dec.wav");
        ChooseOutput(*f, out);
        bool choosersLocked = true;
        FPlatform->Pumps = 0;
        // Every pump checks the running look; once any pump sees it otherwise, choosersLocked
        // stays false.
        FPlatform->OnPump = [&](int n) {
            choosersLocked =
                choosersLocked && f->StartButton->text() == "Abort" &&
                f->StartButton->palette().color(QPalette::ButtonText) == QColor(Qt::red) &&
                !f->InputFileButton->isEnabled() && !f->Open1->isEnabled() &&
                !f->OutPutFileButton->isEnabled() && !f->Save1->isEnabled() &&
                !f->ModeGroup->isEnabled();
            // The abort is clicked at the third pump.
            if (n == 3)
                f->StartButton->click();
        };
        f->StartButton->click();
        QVERIFY(choosersLocked);
        QCOMPARE(f->DoneLabel->text(), QString("aborted"));
        const TBytes result = Read(out);
        // 0.1 s at 48000 Hz is 4800 frames of 4 bytes each in 16-bit stereo, so three whole blocks
        // are 57600 bytes: the block being decoded when Abort is clicked is still written.
        const uint32_t threeBlocks = 3 * 4800 * 4;
        QVERIFY(DescribesData(result, threeBlocks));
        QCOMPARE(f->StartButton->text(), QString("Start"));
        QVERIFY(f->InputFileButton->isEnabled());
    }

    void closingDuringARunAbortsThenCloses() {
        auto f = NewForm();
        f->show();
        ChooseInput(*f, Write("close.wav", ToneWav(44100, 1, 1.0)));
        const QString out = FDir.filePath("close_dec.wav");
        ChooseOutput(*f, out);
        FPlatform->Pumps = 0;
        // The close is asked for at the second pump, while the run is still inside its loop.
        FPlatform->OnPump = [&](int n) {
            if (n == 2)
                f->close();
        };
        f->StartButton->click();
        // The click returns with the window still shown: the close waits until the run has
        // stopped.
        QVERIFY2(f->isVisible(), "not closed under the running block");
        QCOMPARE(f->DoneLabel->text(), QString("aborted"));
        // QTRY_VERIFY keeps processing events until the deferred close takes effect.
        QTRY_VERIFY(!f->isVisible());
        const TBytes result = Read(out);
        // Two blocks of 4410 mono 16-bit frames, 2 × 4410 × 2 = 17640 bytes, and a header that
        // states them.
        QVERIFY(DescribesData(result, uint32_t{2 * 4410 * 2}));
    }

    // An input cut short (its data chunk states more than the file holds):
    // the status says how far it went instead of "Done".
    void cutShortInputSaysSoInsteadOfDone() {
        auto f = NewForm();
        TBytes wav = ToneWav(44100, 2, 1.0);
        // Halving the file keeps the header, so the data chunk still states the full second while
        // only about half of it is present.
        wav.resize(wav.size() / 2);
        ChooseInput(*f, Write("cut.wav", wav));
        ChooseOutput(*f, FDir.filePath("cut_dec.wav"));
        f->StartButton->click();
        QVERIFY2(f->DoneLabel->text().startsWith("input ends early: "),
                 qPrintable(f->DoneLabel->text()));
        // The message ends with the length the header stated, 1.0 s.
        QVERIFY2(f->DoneLabel->text().endsWith(" of 1.0 s"), qPrintable(f->DoneLabel->text()));
        QCOMPARE(f->StartButton->text(), QString("Start"));
    }

    void runErrorLeavesAValidFileAndTheEndedLook() {
        auto f = NewForm();
        ChooseInput(*f, Write("damaged.flac", DamagedFlac()));
        const QString out = FDir.filePath("damaged_dec.wav");
        ChooseOutput(*f, out);
        f->StartButton->click();
        // The damage is met only during the run, so the error shows in the status row, not on the
        // input label.
        QVERIFY2(f->DoneLabel->text().startsWith("Error: "), qPrintable(f->DoneLabel->text()));
        QVERIFY(f->TimeLabel->text().isEmpty());
        QCOMPARE(f->StartButton->text(), QString("Start"));
        // The reader is closed after the error, so the file is not held open.
        QVERIFY(!f->WavfileIn1().IsOpen());
        // The header describes the samples that were decoded before the damage.
        const TBytes result = Read(out);
        const TDataAt d = FindData(result);
        // Whatever was decoded before the damage is in the file, and the header's data size and
        // RIFF size agree with it.
        QVERIFY(d.Found && d.Size > 0 && DescribesData(result, d.Size));
    }

    void levelLabel_data() {
        QTest::addColumn<int>("Position");
        QTest::addColumn<QString>("Text");
        QTest::newRow("-200") << -200 << "-20.0 dB";
        QTest::newRow("-5") << -5 << "-0.5 dB";
        QTest::newRow("0") << 0 << "0.0 dB";
        QTest::newRow("-137") << -137 << "-13.7 dB";
    }

    void levelLabel() {
        QFETCH(int, Position);
        QFETCH(QString, Text);
        auto f = NewForm();
        f->LevelBar->setValue(Position);
        QCOMPARE(f->Label10->text(), Text);
        // Level is linear gain: the position in tenths of a dB, over 20, as a power of ten, so
        // -200 is -20 dB, a factor of 0.1.
        QCOMPARE(f->HighComCalc1().Level(), std::pow(10.0, Position / 10.0 / 20.0));
    }

    void modeTwoShowsFourMeters() {
        auto f = NewForm();
        f->ModeItems[2]->click();
        QCOMPARE(f->DecodeMode(), 2);
        QVERIFY(!f->ALProgressBar2->isHidden() && !f->ALProgressBar4->isHidden());
        QVERIFY(!f->Label11->isHidden() && !f->Label12->isHidden());
        // Mode II's extra meters start at -24, not at the -14 of the other pair.
        QCOMPARE(f->ALProgressBar2->Position(), -24);
        f->ModeItems[0]->click();
        QCOMPARE(f->DecodeMode(), 0);
        QVERIFY(f->ALProgressBar2->isHidden() && f->ALProgressBar4->isHidden());
        QVERIFY(f->Label11->isHidden() && f->Label12->isHidden());
        // Back in mode 0 the extra meters hide and the two shown ones read -14.
        QCOMPARE(f->ALProgressBar1->Position(), -14);
        QCOMPARE(f->ALProgressBar3->Position(), -14);
    }

    void helpFromF1AndTheMenu() {
        auto f = NewForm();
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.get()));
        // F1 on the window, Ctrl+Shift+F1 on the level bar and the help menu item each ask for
        // help once, so three opens are recorded.
        QTest::keyClick(f.get(), Qt::Key_F1);
        QTest::keyClick(f->LevelBar, Qt::Key_F1, Qt::ShiftModifier | Qt::ControlModifier);
        f->Help2->trigger();
        QCOMPARE(FPlatform->Opened.size(), size_t{3});
        for (const QUrl& u : FPlatform->Opened)
            QCOMPARE(u, f->HelpTarget());
        // The help target is a local file under the program's help folder.
        QVERIFY(f->HelpTarget().isLocalFile());
        QVERIFY(f->HelpTarget().toLocalFile().endsWith("/help/helpostrelkalvodecoder.htm"));
        f->ShowHighComHomepage1->trigger();
        // The homepage item opens a page by URL; only its path is checked.
        QCOMPARE(FPlatform->Opened.back().path(), QString("/Compandors.htm"));
    }

    void aboutShowsTheVersion() {
        auto f = NewForm();
        TAboutBox box(f.get());
        // The box is given to the form, which shows it from the About item.
        f->SetAboutBox(&box);
        f->About1->trigger();
        QVERIFY(box.isVisible());
        // The box is not modal, so the window stays usable while it is open.
        QVERIFY(!box.isModal());
        QCOMPARE(box.Version->text(), QString("Version 0.9.2"));
    }

    void droppingAFileChoosesIt() {
        auto f = NewForm();
        const QString in = Write("dropped.wav", ToneWav(44100, 2, 0.2));
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(in)});
        // As a real drag does: the enter is accepted, then the drop comes.
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(f->Panel1, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(f->Panel1, &drop);
        // Dropping the file chooses it as choosing it in the dialog does, enabling the output
        // choosers.
        QCOMPARE(f->InputFileName(), in);
        QCOMPARE(f->InputFileLabel->text(), in);
        QVERIFY(f->OutPutFileButton->isEnabled());
    }

    // A run starts as the first run of a new window does, whatever ran
    // before it: a loud run cut short leaves nothing in the next one.
    void runAfterAnAbortedRunGivesTheSameBytes_data() {
        QTest::addColumn<int>("ModeA");
        QTest::addColumn<int>("ModeB");
        // Each row runs mode ModeA, aborted, then ModeB; rows pair equal modes and modes that
        // differ.
        QTest::newRow("early after early") << 0 << 0;
        QTest::newRow("later after later") << 1 << 1;
        QTest::newRow("II after II") << 2 << 2;
        QTest::newRow("later after early") << 0 << 1;
        QTest::newRow("II after later") << 1 << 2;
    }

    void runAfterAnAbortedRunGivesTheSameBytes() {
        QFETCH(int, ModeA);
        QFETCH(int, ModeB);
        // Seed 5 at eight times the gain makes the aborted run loud, so its gain state would be
        // far from a fresh one.
        const QString a = Write("loud.wav", ToneWav(48000, 2, 1.0, 5, 8.0));
        // The next input is loud from its first sample, where gain left over from the aborted run
        // would change the output.
        const QString b = Write("next.wav", LoudStartWav(48000, 2, 0.5, 11));

        auto f = NewForm();
        ChooseInput(*f, a);
        f->ModeItems[ModeA]->click();
        ChooseOutput(*f, FDir.filePath("a_dec.wav"));
        // The second argument to Run aborts the run at that pump, as the "aborted" status
        // confirms.
        Run(*f, 2);
        QCOMPARE(f->DoneLabel->text(), QString("aborted"));
        ChooseInput(*f, b);
        f->ModeItems[ModeB]->click();
        ChooseOutput(*f, FDir.filePath("after_dec.wav"));
        Run(*f);
        QCOMPARE(f->DoneLabel->text(), QString("Done"));

        // A new window decodes the same input in the same mode, as the reference for a first run.
        auto alone = NewForm();
        ChooseInput(*alone, b);
        alone->ModeItems[ModeB]->click();
        ChooseOutput(*alone, FDir.filePath("alone_dec.wav"));
        Run(*alone);

        const QString cli = FDir.filePath("next_cli_dec.wav");
        QProcess p;
        // The command line is given ModeB as a number and the same input; its output is the second
        // reference.
        p.start(KALVO_DECODE_EXE, {"-q", "-f", "-m", QString::number(ModeB), "-o", cli, b});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);

        const TBytes after = Read(FDir.filePath("after_dec.wav"));
        // 0.5 s at 48000 Hz is 24000 frames of 4 bytes, 96000 bytes, all of which the run after
        // the abort writes.
        QVERIFY(DescribesData(after, 24000 * 4));
        const TBytes fresh = Read(FDir.filePath("alone_dec.wav"));
        // On a mismatch the message says where the samples first differ and by how much.
        QVERIFY2(after == fresh, SampleDifference(after, fresh).c_str());
        QVERIFY2(after == Read(cli), SampleDifference(after, Read(cli)).c_str());
    }

    // File names are names: no part of one is taken as markup, in labels,
    // tooltips or messages.
    void namesShownAsTheyStand_data() {
        QTest::addColumn<QString>("Name");
        QTest::addColumn<bool>("Exists");
        // Rows hold names with tags and an entity; one is missing, so the message shown around it
        // is checked too.
        QTest::newRow("underline tag") << "<u>tape.wav" << true;
        QTest::newRow("entity") << "a &amp; b.wav" << true;
        QTest::newRow("bold missing") << "<b>gone.wav" << false;
        // The long row puts the file in a 60-character subfolder, so the name is shortened as well
        // as containing markup.
        QTest::newRow("long, with tags")
            << QString("%1/<i>side A & B.wav").arg(QString(60, 'd')) << true;
    }

    void namesShownAsTheyStand() {
        QFETCH(QString, Name);
        QFETCH(bool, Exists);
        auto f = NewForm();
        // The name's folder is made first, which matters for the long row's subfolder.
        QDir(FDir.path()).mkpath(QFileInfo(FDir.filePath(Name)).path());
        const QString in = Exists ? Write(Name, ToneWav(44100, 1, 0.1)) : FDir.filePath(Name);
        ChooseInput(*f, in);
        const QString expected =
            Exists ? in : "Cannot open: " + in + " (No such file or directory)";
        QCOMPARE(WholeText(f->InputFileLabel), expected);
        if (Exists) {
            // The output name carries markup too: a strike tag and an entity.
            const QString out = QFileInfo(in).path() + "/<s>out &lt; co.wav";
            ChooseOutput(*f, out);
            QCOMPARE(WholeText(f->OutputFileLabel), out);
        }
        // Every label in the window is set to plain text, not just the two file labels.
        for (const QLabel* l : f->findChildren<QLabel*>())
            QVERIFY2(l->textFormat() == Qt::PlainText, qPrintable(l->objectName()));
    }

    // The desktop's overwrite question: the name as it stands, and a box wide
    // enough for its title.
    void overwriteQuestionOnTheDesktop_data() {
        QTest::addColumn<bool>("Ok");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }

    void overwriteQuestionOnTheDesktop() {
        QFETCH(bool, Ok);
        // The application name is the message box's title; it is saved here and restored after the
        // question.
        const QString appName = QCoreApplication::applicationName();
        QCoreApplication::setApplicationName("Ostrel Kalvo Audio Decoder");
        const QString text = "OK to overwrite <u>tape.wav ?";
        QString shown, title;
        Qt::TextFormat format = Qt::AutoText;
        int width = 0;
        // The single shot fires inside the box's modal loop, reads the box and clicks the row's
        // answer; without a box it does nothing, and the comparisons below fail.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            shown = box->text();
            format = box->textFormat();
            title = box->windowTitle();
            width = box->width();
            box->button(Ok ? QMessageBox::Ok : QMessageBox::Cancel)->click();
        });
        // TQtPlatform is used directly here, not FPlatform, so a real QMessageBox is shown.
        TQtPlatform platform;
        const bool answer = platform.Confirm(nullptr, text);
        QCoreApplication::setApplicationName(appName);
        QCOMPARE(answer, Ok);
        QCOMPARE(shown, text);
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(title, QString("Ostrel Kalvo Audio Decoder"));
        // The box must be at least as wide as TitleBarWidth says its title needs.
        QVERIFY2(width >= TitleBarWidth(title), qPrintable(QString::number(width)));
    }

    void levelBarFromTheKeyboard_data() {
        QTest::addColumn<int>("Key");
        QTest::addColumn<int>("Position");
        // From the starting -100, arrows move one tenth of a dB, the page keys ten, and Home and
        // End go to -200 and 0.
        QTest::newRow("Right") << int(Qt::Key_Right) << -99;
        QTest::newRow("Up") << int(Qt::Key_Up) << -99;
        QTest::newRow("Left") << int(Qt::Key_Left) << -101;
        QTest::newRow("Down") << int(Qt::Key_Down) << -101;
        QTest::newRow("Page Up") << int(Qt::Key_PageUp) << -90;
        QTest::newRow("Page Down") << int(Qt::Key_PageDown) << -110;
        QTest::newRow("Home") << int(Qt::Key_Home) << -200;
        QTest::newRow("End") << int(Qt::Key_End) << 0;
    }

    void levelBarFromTheKeyboard() {
        QFETCH(int, Key);
        QFETCH(int, Position);
        // The C locale gives the label a point, matching QString::number below; cleanup restores
        // the default.
        QLocale::setDefault(QLocale::c());
        auto f = NewForm();
        QTest::keyClick(f->LevelBar, static_cast<Qt::Key>(Key));
        QCOMPARE(f->LevelBar->value(), Position);
        QCOMPARE(f->Label10->text(), QString::number(Position / 10.0, 'f', 1) + " dB");
        QCOMPARE(f->HighComCalc1().Level(), std::pow(10.0, Position / 10.0 / 20.0));
    }

    void tabReachesTheLevelBar() {
        auto f = NewForm();
        f->show();
        f->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.get()));
        f->InputFileButton->setFocus(Qt::TabFocusReason);
        // At most 12 tabs from the input button; reaching the level bar stops the loop early.
        for (int i = 0; i < 12 && QApplication::focusWidget() != f->LevelBar; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f->LevelBar));
        QTest::keyClick(f->LevelBar, Qt::Key_Right);
        // The bar reached by Tab takes keys, moving one step from -100.
        QCOMPARE(f->LevelBar->value(), -99);
    }

    // Labels follow the desktop's decimal separator; the engine's captions
    // (and with them the command line's files) keep the point.
    void decimalSeparatorOfTheDesktop_data() {
        QTest::addColumn<QLocale>("Locale");
        QTest::addColumn<int>("Position");
        QTest::addColumn<QString>("Text");
        // German uses a comma, for -9.9, -20 and 0 alike; the C row keeps the point.
        QTest::newRow("German -9.9") << QLocale(QLocale::German) << -99 << "-9,9 dB";
        QTest::newRow("German -20") << QLocale(QLocale::German) << -200 << "-20,0 dB";
        QTest::newRow("German 0") << QLocale(QLocale::German) << 0 << "0,0 dB";
        QTest::newRow("C -9.9") << QLocale::c() << -99 << "-9.9 dB";
    }

    void decimalSeparatorOfTheDesktop() {
        QFETCH(QLocale, Locale);
        QFETCH(int, Position);
        QFETCH(QString, Text);
        QLocale::setDefault(Locale);
        auto f = NewForm();
        f->LevelBar->setValue(Position);
        QCOMPARE(f->Label10->text(), Text);

        ChooseInput(*f, Write("comma.wav", ToneWav(44100, 2, 0.5)));
        f->ModeItems[2]->click();
        ChooseOutput(*f, FDir.filePath("comma_dec.wav"));
        Run(*f);
        char buf[32];
        // The same reading as in the command-line comparison test; the caption the engine makes
        // from it keeps its point in every locale.
        const double reading = f->HighComCalc1().Rectifier(3).GainDb() - 0.8;
        const std::string_view caption = MeterCaption(reading, buf);
        QVERIFY(caption.find('.') != std::string_view::npos);
        QString expected = QString::fromStdString(std::string(caption));
        // Only the label turns the point into the locale's decimal separator.
        expected.replace('.', Locale.decimalPoint());
        QCOMPARE(f->Label12->text(), expected);
        // These labels also follow the locale after the run.
        for (const QLabel* l : {f->Label7, f->Label8, f->Label11})
            QVERIFY2(l->text().contains(Locale.decimalPoint()), qPrintable(l->text()));
    }

    // A run error is read whole, on one or two lines, inside the status row:
    // not under the progress bar, the level controls or the window's edge.
    void runErrorIsReadable_data() {
        QTest::addColumn<QByteArray>("Input");
        QTest::addColumn<QString>("Output");
        QTest::addColumn<QString>("Error");
        auto bytes = [](const TBytes& b) {
            return QByteArray(reinterpret_cast<const char*>(b.data()),
                              static_cast<qsizetype>(b.size()));
        };
        const TBytes stereo = ToneWav(44100, 2, 0.2);
        // An empty error means only the "Error: " start is checked, for a damaged stream whose
        // exact message is not fixed here.
        QTest::newRow("damaged FLAC") << bytes(DamagedFlac()) << "out.wav"
                                      << "";
        // Writing to /dev/full fails with no space left on the device.
        QTest::newRow("full disk") << bytes(stereo) << "/dev/full"
                                   << "Error: Cannot write output file: No space left on device";
    }

    void runErrorIsReadable() {
        QFETCH(QByteArray, Input);
        QFETCH(QString, Output);
        QFETCH(QString, Error);
        // A device path that does not exist skips the row instead of failing it.
        if (!QFileInfo::exists(Output) && Output.startsWith('/'))
            QSKIP("no such device here");
        auto f = NewForm();
        const QString in = FDir.filePath("error.wav");
        {
            QFile file(in);
            // The FLAC bytes are stored under a .wav name, and Start is still expected to come on
            // for them.
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(Input);
        }
        ChooseInput(*f, in);
        ChooseOutput(*f, Output.startsWith('/') ? Output : FDir.filePath(Output));
        QVERIFY(f->StartButton->isEnabled());
        Run(*f);
        const QLabel* done = f->DoneLabel;
        QVERIFY2(done->text().startsWith("Error: "), qPrintable(done->text()));
        if (!Error.isEmpty())
            QCOMPARE(done->text(), Error);
        // An empty tooltip means the status label was not shortened.
        QVERIFY(done->toolTip().isEmpty()); // nothing left out
        const QRect text = TextExtent(done).translated(done->pos());
        // The +1 lets a height one pixel short of a whole number of line spacings count as that
        // many lines.
        const int lines = (text.height() + 1) / QFontMetrics(done->font()).lineSpacing();
        QVERIFY2(lines <= 2, qPrintable(QString::number(lines)));
        // The whole text lies inside the label, the label inside the panel, and the label clear of
        // the progress bar, Start and the level controls.
        QVERIFY(done->geometry().contains(text));
        QVERIFY(QRect(QPoint(0, 0), f->Panel1->size()).contains(done->geometry()));
        for (const QWidget* w :
             {static_cast<QWidget*>(f->RunProgress), static_cast<QWidget*>(f->StartButton),
              static_cast<QWidget*>(f->LevelBar), static_cast<QWidget*>(f->Label9),
              static_cast<QWidget*>(f->Label10)})
            QVERIFY2(!done->geometry().intersects(w->geometry()), qPrintable(w->objectName()));
    }

    // A message in a file label after a run is red and not greyed, though
    // the run greyed the labels.
    void messagesAfterARunAreRed_data() {
        QTest::addColumn<QString>("Input");
        QTest::addColumn<QString>("Output");
        QTest::addColumn<QString>("Message");
        QTest::newRow("input cannot open") << "missing.wav"
                                           << ""
                                           << "Cannot open: ";
        QTest::newRow("output cannot be made") << "again.wav"
                                               << "no/such/folder.wav"
                                               << "Cannot access: ";
        QTest::newRow("output is the input") << "again.wav"
                                             << "again.wav"
                                             << "The output cannot be the input file: ";
    }

    void messagesAfterARunAreRed() {
        QFETCH(QString, Input);
        QFETCH(QString, Output);
        QFETCH(QString, Message);
        auto f = NewForm();
        // The input is written once and chosen, so a run can grey both file labels before the
        // messages are checked.
        Write("again.wav", ToneWav(44100, 1, 0.2));
        ChooseInput(*f, FDir.filePath("again.wav"));
        ChooseOutput(*f, FDir.filePath("first_dec.wav"));
        Run(*f);
        // After the run both labels are greyed, the state a message must change.
        QVERIFY(!f->InputFileLabel->isEnabled() && !f->OutputFileLabel->isEnabled());

        ChooseInput(*f, FDir.filePath(Input));
        QLabel* label = f->InputFileLabel;
        // An empty output means the message is on the input label; otherwise the output is chosen
        // and its label carries it.
        if (!Output.isEmpty()) {
            ChooseOutput(*f, FDir.filePath(Output));
            label = f->OutputFileLabel;
        }
        QVERIFY2(label->text().startsWith(Message), qPrintable(label->text()));
        // The label is enabled again and red in its active colour group, not shown in the greyed
        // colour.
        QVERIFY(label->isEnabled());
        QCOMPARE(ShownColor(label), QColor(Qt::red));
    }

    // The window keeps its designed size, so its panel never sits in a corner
    // of a larger window.
    void windowKeepsItsSize() {
        auto f = NewForm();
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.get()));
        const QSize designed = f->size();
        QCOMPARE(f->Panel1->size(), QSize(896, 497));
        // Equal minimum and maximum sizes fix the window at its designed size.
        QCOMPARE(f->minimumSize(), designed);
        QCOMPARE(f->maximumSize(), designed);
        // A larger resize is refused and the panel still fills the window to its bottom-right
        // pixel.
        f->resize(designed + QSize(400, 300));
        QCOMPARE(f->size(), designed);
        QCOMPARE(f->Panel1->geometry().bottomRight(),
                 QPoint(designed.width() - 1, designed.height() - 1));
    }

    // "Done" or "aborted" and the elapsed time read as two items on one row,
    // with a gap of at least the status font's height between them.
    void statusAndTimeAreTwoItems_data() {
        QTest::addColumn<int>("AbortAtPump");
        QTest::addColumn<QString>("Status");
        // An abort pump of 0 lets the run end with "Done"; 2 aborts it at the second pump.
        QTest::newRow("Done") << 0 << "Done";
        QTest::newRow("aborted") << 2 << "aborted";
    }

    void statusAndTimeAreTwoItems() {
        QFETCH(int, AbortAtPump);
        QFETCH(QString, Status);
        auto f = NewForm();
        ChooseInput(*f, Write("two.wav", ToneWav(44100, 1, 0.5)));
        ChooseOutput(*f, FDir.filePath("two_dec.wav"));
        Run(*f, AbortAtPump);
        const QLabel* done = f->DoneLabel;
        const QLabel* time = f->TimeLabel;
        QCOMPARE(done->text(), Status);
        QVERIFY(time->text().startsWith("elapsed "));
        // Status and time share one row, the same y.
        QCOMPARE(time->y(), done->y());
        const int doneEnd = done->x() + TextExtent(done).width();
        // The gap from the end of the status text to the time label is at least the status font's
        // pixel size.
        QVERIFY2(time->x() - doneEnd >= done->font().pixelSize(),
                 qPrintable(QString("gap %1").arg(time->x() - doneEnd)));
        QVERIFY(!time->geometry().intersects(done->geometry()));
        // The time text ends before the level bar.
        QVERIFY(time->x() + TextExtent(time).width() < f->LevelBar->x());
    }

    // A long path loses its middle, not its file name; the tooltip holds it
    // whole.
    void longPathShortenedInTheMiddle() {
        auto f = NewForm();
        QString folder = FDir.path();
        // Eight long folder names make a path far wider than the labels.
        for (int i = 0; i < 8; ++i)
            folder += QString("/folder number %1 of a deep tree").arg(i);
        QVERIFY(QDir().mkpath(folder));
        const QString in = folder + "/the tape.wav";
        {
            QFile file(in);
            QVERIFY(file.open(QIODevice::WriteOnly));
            const TBytes b = ToneWav(44100, 1, 0.1);
            file.write(reinterpret_cast<const char*>(b.data()), static_cast<qint64>(b.size()));
        }
        ChooseInput(*f, in);
        ChooseOutput(*f, folder + "/the tape_dec.wav");
        for (const QLabel* l : {f->InputFileLabel, f->OutputFileLabel}) {
            QVERIFY2(l->text().contains(QChar(0x2026)), qPrintable(l->text()));
            // The shortened text keeps the start of the path, its first four characters, and ends
            // with the file name.
            QVERIFY2(l->text().startsWith(FDir.path().left(4)), qPrintable(l->text()));
            QVERIFY2(l->text().endsWith(QFileInfo(WholeText(l)).fileName()), qPrintable(l->text()));
            QVERIFY(l->x() + l->width() <= f->Panel1->width());
        }
        // Both labels carry the whole path in their tooltips.
        QCOMPARE(WholeText(f->InputFileLabel), in);
        QCOMPARE(WholeText(f->OutputFileLabel), folder + "/the tape_dec.wav");
    }

    void nameFilters_data() {
        QTest::addColumn<QString>("Filter");
        QTest::addColumn<QString>("Qt");
        // Pipe-separated description and pattern pairs become Qt filters joined by ";;"; a
        // description's own "(*.*)" or "[*.*]" is replaced by "(*)".
        QTest::newRow("open dialog") << "WAV sound files|*.wav|all files (*.*)|*.*"
                                     << "WAV sound files (*.wav);;all files (*)";
        QTest::newRow("save dialog") << "WAV sound files [*.wav]|*.wav|all files [*.*]|*.*"
                                     << "WAV sound files (*.wav);;all files (*)";
        // Patterns joined by ";" are not added again to a description that already lists them.
        QTest::newRow("two patterns") << "sound (*.wav *.WAV)|*.wav;*.WAV"
                                      << "sound (*.wav *.WAV)";
        // Brackets that are not a pattern stay in the description, and the pattern follows in
        // parentheses.
        QTest::newRow("other brackets kept") << "take [1]|*.wav"
                                             << "take [1] (*.wav)";
    }

    void nameFilters() {
        QFETCH(QString, Filter);
        QFETCH(QString, Qt);
        QCOMPARE(QtNameFilters(Filter), Qt);
    }

    // The About box says "For help press F1": it does what it says.
    void f1InTheAboutBoxOpensHelp() {
        auto f = NewForm();
        TAboutBox box(f.get());
        f->SetAboutBox(&box);
        f->About1->trigger();
        QVERIFY(box.isVisible());
        // F1 sent to a widget outside the box and the window opens nothing.
        QWidget elsewhere;
        QTest::keyClick(&elsewhere, Qt::Key_F1);
        QVERIFY(FPlatform->Opened.empty());
        // F1 in the About box opens the same help target as the window's F1.
        QTest::keyClick(&box, Qt::Key_F1);
        QCOMPARE(FPlatform->Opened.size(), size_t{1});
        QCOMPARE(FPlatform->Opened.front(), f->HelpTarget());
    }

    // Where the desktop has no program for the help page, the program shows
    // it in a window of its own, one window however often it is asked for.
    void helpWithoutADocumentOpener_data() {
        QTest::addColumn<bool>("HasOpener");
        QTest::newRow("opener") << true;
        QTest::newRow("no opener") << false;
    }

    void helpWithoutADocumentOpener() {
        QFETCH(bool, HasOpener);
        auto f = NewForm();
        f->show();
        // The platform reports whether the desktop has a program for the page; both requests are
        // recorded as opens either way.
        FPlatform->HasOpener = HasOpener;
        QTest::keyClick(f.get(), Qt::Key_F1);
        f->Help2->trigger();
        QCOMPARE(FPlatform->Opened.size(), size_t{2});
        if (HasOpener) {
            // With an opener the program shows no window of its own.
            QVERIFY(!f->HelpWindow || !f->HelpWindow->isVisible());
            return;
        }
        QVERIFY(f->HelpWindow && f->HelpWindow->isVisible());
        // Two requests still give one help window with one browser.
        QCOMPARE(f->findChildren<QTextBrowser*>().size(), qsizetype{1});
        QCOMPARE(f->HelpBrowser->source(), f->HelpTarget());
        // The browser shows the help file's text, found by a phrase it contains.
        QVERIFY(
            f->HelpBrowser->document()->toPlainText().contains("Decoding a file, step by step"));
    }
};

// QTEST_MAIN builds the test application and runs the slots; the moc include below is needed
// because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TMainTest)
#include "MainTest.moc"
