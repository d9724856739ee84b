/*
 * Drives the tone-measuring dialog and the level controls beside the slider through the main
 * window, checking the figures the dialog shows, what OK or Cancel leaves on the slider, the
 * balance box and the engine, and the kept measuring rule. The helpers in the anonymous namespace
 * build 16-bit WAV files from programme and a 1 kHz line-up tone, optionally passed through the
 * encoder, and convert the dialog's "x.y dB" texts to integer tenths and gains. Each dialog test
 * installs a modal hook via MeasureTone, lets a lambda act as the user, then inspects the window.
 * Several tests also run a decode in the window and require its output to be byte-identical to the
 * command-line decoder run on the same input. init and cleanup set the C locale around each test
 * and drop the settings file.
 */
#include "MeasureTone.h"
#include "ALProgressBar.h"
#include "ChannelLevels.h"
#include "Main.h"
#include "highcomcalc.h"
#include "highcomencoder.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>
#include <QtTest>

#include <cmath>

#include "Calibration.h"
#include "OwnRecord.h"
#include "SignalWav.h"
#include "TestSignal.h"
#include "WindowFixture.h"
#include "programme.h"

namespace {

// Concatenates the pieces in the order given; a piece of length zero adds nothing, so a stretch of
// zero seconds leaves no gap.
std::vector<double> Join(std::initializer_list<std::vector<double>> Pieces) {
    std::vector<double> all;
    for (const auto& p : Pieces)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A 1 kHz line-up tone with its peak at Dbfs, recorded flat or, with a mode,
// through the compander on a tape made at the reference level Dbfs.
std::vector<double> LineUpTone(uint32_t Rate, double Dbfs, double Seconds,
                               std::optional<int> EncodeMode) {
    // The flat tone is the result when no mode is given; otherwise the same samples are fed
    // through the encoder.
    std::vector<double> x = SineTone(Rate, 1000.0, Dbfs, Seconds);
    if (!EncodeMode)
        return x;
    // The encoder runs on one channel with its level set to the tone's own peak, so the tape's
    // reference level equals Dbfs; the second channel's buffers are passed as null, and the output
    // has exactly as many samples as the input.
    THighComEncoder enc;
    enc.Configure(static_cast<int32_t>(Rate), 1, *EncodeMode);
    enc.SetLevel(Dbfs);
    std::vector<double> e(x.size());
    enc.Process(x.data(), nullptr, e.data(), nullptr, static_cast<uint32_t>(x.size()));
    return e;
}

// Programme, then a 1 kHz line-up tone at a peak level per channel (no
// right level: mono), then programme again; 16-bit.
TBytes LineUpWav(uint32_t Rate, double LeftDbfs, std::optional<double> RightDbfs,
                 double Before = 1.5, double ToneSeconds = 6.0, double After = 0.0,
                 std::optional<int> EncodeMode = std::nullopt) {
    // The programme before and after the tone is built with different final arguments; when After
    // is 0.0 the trailing piece adds nothing.
    const TProgramme a = MakeProgramme(Rate, Before, 7), b = MakeProgramme(Rate, After, 8);
    const std::vector<double> left =
        Join({a.Left, LineUpTone(Rate, LeftDbfs, ToneSeconds, EncodeMode), b.Left});
    // Without a right level only the left channel is written, so the programme's right channel is
    // dropped and the file is mono.
    if (!RightDbfs)
        return SignalWavBytes(PcmFormat(Rate, 1, 16), left);
    const std::vector<double> right =
        Join({a.Right, LineUpTone(Rate, *RightDbfs, ToneSeconds, EncodeMode), b.Right});
    return SignalWavBytes(PcmFormat(Rate, 2, 16), left, right);
}

// "-9.7 dB" as the dialog writes it (C locale) -> tenths.
int Tenths(const QString& Text) {
    return static_cast<int>(std::lround(Text.section(' ', 0, 0).toDouble() * 10.0));
}

// The inverse of Tenths for the number part, always one decimal: -97 gives "-9.7", 0 gives "0.0";
// positive values carry no plus sign.
QString Db(int Tenths) {
    return QString::number(Tenths / 10.0, 'f', 1);
}

// Tenths of a dB to an amplitude factor, as the engine's levels are compared: -120 gives
// 10^(-0.6), about 0.251; -100 gives about 0.316.
double Gain(int Tenths) {
    return std::pow(10.0, Tenths / 10.0 / 20.0);
}

} // namespace

// Uses the fixture's forms, files in FDir, the settings file and the FPlatform hooks that count
// modals and pumps; FLocale holds the default locale as it was when the test object was built, so
// cleanup can restore it.
class TMeasureToneTest : public TWindowFixture {
    Q_OBJECT

    QLocale FLocale;

    // Runs the command-line decoder quietly, writing to Out, and waits up to 60 s; a timeout or
    // non-zero exit only logs its stderr, and whatever Read finds at Out is still returned, so
    // callers check that the result is not empty.
    TBytes Decode(const QStringList& Args, const QString& Out) {
        QProcess p;
        p.start(KALVO_DECODE_EXE, QStringList{"-q", "-f", "-o", Out} + Args);
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            qWarning() << "kalvo-decode" << Args << p.readAllStandardError();
        return Read(Out);
    }

    // Opens the dialog from the window's button; Act plays the user.
    void MeasureTone(TForm1& F, const std::function<void(TMeasureToneDialog&)>& Act) {
        // The hook holds Act by reference, which lives only for this call, so it is cleared after
        // the click; a failed QVERIFY inside the hook leaves only the lambda, and the failure is
        // still recorded.
        FPlatform->OnModal = [&Act](QDialog& D) {
            auto* dialog = qobject_cast<TMeasureToneDialog*>(&D);
            QVERIFY(dialog);
            Act(*dialog);
        };
        // The click opens the dialog modally, so the hook and Act have finished by the time it
        // returns.
        F.MeasureToneButton->click();
        FPlatform->OnModal = nullptr;
    }

    static QString Warnings(const TMeasureToneDialog& D) { return D.WarningsLabel->text(); }

private slots:
    // The dialog formats its figures in the default locale; the C locale keeps a dot as the
    // decimal point, which the expected strings and Tenths rely on.
    void init() { QLocale::setDefault(QLocale::c()); }
    void cleanup() {
        QLocale::setDefault(FLocale);
        // Clearing the path lets the next test's forms fall back to the default settings instead
        // of a file left by ruleIsKeptAcrossRestarts.
        FSettingsFile.clear();
    }

    // The balance definition: right level minus left, the slider halfway,
    // a half tenth going up.
    void balanceSplitsAroundTheSlider_data() {
        QTest::addColumn<int>("Slider");
        QTest::addColumn<int>("Balance");
        QTest::addColumn<int>("Left");
        QTest::addColumn<int>("Right");
        // Each row gives the slider and balance in tenths and the channel levels they must split
        // into. With an odd balance the odd tenth goes upward: slider -100, balance 5 gives right
        // -100+3 = -97 and left -100-2 = -102; with balance -1 at -200 the left rises to -199.
        QTest::newRow("none") << -100 << 0 << -100 << -100;
        QTest::newRow("even") << -100 << 4 << -102 << -98;
        QTest::newRow("odd, right higher") << -100 << 5 << -102 << -97;
        QTest::newRow("odd, left higher") << -100 << -5 << -97 << -102;
        QTest::newRow("one tenth") << -200 << -1 << -199 << -200;
        // The channel levels may leave the slider's range: at slider 0 the widest balance puts the
        // right channel at +30 tenths.
        QTest::newRow("widest") << 0 << 60 << -30 << 30;
        QTest::newRow("widest, left") << -65 << -60 << -35 << -95;
    }

    void balanceSplitsAroundTheSlider() {
        QFETCH(int, Slider);
        QFETCH(int, Balance);
        QFETCH(int, Left);
        QFETCH(int, Right);
        // Checks the split and then that SliderBalanceFor turns the pair back into exactly the
        // same slider and balance.
        QCOMPARE(ChannelLevelTenths(Slider, Balance), (TChannelTenths{Left, Right}));
        const TSliderBalance back = SliderBalanceFor({Left, Right});
        QCOMPARE(back.SliderTenths, Slider);
        QCOMPARE(back.BalanceTenths, Balance);
    }

    // Every pair of levels on the slider within the balance's reach has a
    // setting that gives exactly that pair, with the slider between them;
    // swapping the channels keeps the slider and turns the balance round.
    void everyLevelPairHasASetting() {
        // Walks every left level on the slider and every right level within the balance's reach of
        // it, clipped to the slider's -200 to 0 tenths.
        int pairs = 0;
        for (int l = -200; l <= 0; ++l)
            for (int r = std::max(-200, l - MaxBalanceTenths);
                 r <= std::min(0, l + MaxBalanceTenths); ++r) {
                const TSliderBalance s = SliderBalanceFor({l, r});
                const TSliderBalance swapped = SliderBalanceFor({r, l});
                // A pair passes only if its setting reproduces it exactly, the balance is right
                // minus left, the slider lies between the two and within half a tenth of their
                // mean, and swapping the channels keeps the slider and negates the balance.
                const bool ok =
                    ChannelLevelTenths(s.SliderTenths, s.BalanceTenths) == TChannelTenths{l, r} &&
                    s.BalanceTenths == r - l && s.SliderTenths >= std::min(l, r) &&
                    s.SliderTenths <= std::max(l, r) &&
                    std::abs(2 * s.SliderTenths - (l + r)) <= 1 &&
                    swapped.SliderTenths == s.SliderTenths &&
                    swapped.BalanceTenths == -s.BalanceTenths;
                if (!ok)
                    QFAIL(qPrintable(QString("left %1, right %2").arg(l).arg(r)));
                ++pairs;
            }
        // The count assumes a reach of 60 tenths: 201 left levels with 121 right levels each, less
        // the triangle of 1+2+...+60 = 1830 pairs clipped at each end, gives 24321 - 3660 = 20661.
        QCOMPARE(pairs, 201 * 121 - 2 * (60 * 61 / 2));
    }

    // Measure Tone works on a chosen input before a run: not without one,
    // not after a refused one, not during a run, not after it (the run took
    // the files), and again once the input is chosen anew.
    void measureToneOnlyWithAnInputAndNoRun() {
        auto f = NewForm();
        // The button and the menu action must agree, so both are checked together.
        auto available = [&f] {
            return f->MeasureToneButton->isEnabled() && f->MeasureTone1->isEnabled();
        };
        auto unavailable = [&f] {
            return !f->MeasureToneButton->isEnabled() && !f->MeasureTone1->isEnabled();
        };
        QCOMPARE(f->MeasureToneButton->text(), QString("Measure Tone\u2026"));
        QCOMPARE(f->MeasureTone1->text().remove('&'), QString("Measure Tone\u2026"));
        QVERIFY(unavailable());
        // The same stereo tone file is reused below: chosen first, then replaced by a missing
        // file, then chosen again.
        const QString in = Write("avail.wav", LineUpWav(44100, -12.0, -12.0, 0.5, 2.5));
        ChooseInput(*f, in);
        QVERIFY(available());
        // Choosing a file that does not exist must disable Measure Tone again, not leave the
        // earlier input's state.
        ChooseInput(*f, FDir.filePath("missing.wav"));
        QVERIFY(unavailable());
        ChooseInput(*f, in);
        ChooseOutput(*f, FDir.filePath("avail_dec.wav"));
        QVERIFY(available());
        bool duringRun = true;
        // OnPump fires while the run processes events; every call checks that both controls are
        // disabled, and triggering the action then must open no dialog, which Modals == 0 confirms
        // after the run.
        FPlatform->Pumps = 0;
        FPlatform->OnPump = [&](int) {
            duringRun = duringRun && unavailable();
            f->MeasureTone1->trigger(); // does nothing now
        };
        f->StartButton->click();
        FPlatform->OnPump = nullptr;
        QVERIFY(duringRun);
        QCOMPARE(FPlatform->Modals, 0);
        QCOMPARE(f->DoneLabel->text(), QString("Done"));
        // After the run Measure Tone stays off until the input is chosen once more.
        QVERIFY(unavailable());
        ChooseInput(*f, in);
        QVERIFY(available());
        f->MeasureTone1->trigger();
        QCOMPARE(FPlatform->Modals, 1);
    }

    // A tone found by the search on a tape made at -12.0 dB: its figures, the
    // level the tape was made at, whether the tone was recorded through the
    // compander or flat (and chosen so), and on OK the slider at that level,
    // the engine too; decoding then gives what `kalvo-decode --level tone`
    // gives. Cancel leaves slider and balance as they were.
    void toneFound_data() {
        // Mode picks the decoding mode and, unless Flat, the mode the tone was encoded with; Ok
        // chooses between the dialog's OK and Cancel.
        QTest::addColumn<int>("Mode");
        QTest::addColumn<int>("Channels");
        QTest::addColumn<uint32_t>("Rate");
        QTest::addColumn<bool>("Flat");
        QTest::addColumn<bool>("Ok");
        QTest::newRow("later, stereo, OK") << 1 << 2 << 44100u << false << true;
        QTest::newRow("early, mono, flat, OK") << 0 << 1 << 48000u << true << true;
        QTest::newRow("II, stereo, OK") << 2 << 2 << 48000u << false << true;
        QTest::newRow("II, stereo, flat, OK") << 2 << 2 << 44100u << true << true;
        QTest::newRow("II, stereo, Cancel") << 2 << 2 << 44100u << false << false;
    }

    void toneFound() {
        QFETCH(int, Mode);
        QFETCH(int, Channels);
        QFETCH(uint32_t, Rate);
        QFETCH(bool, Flat);
        QFETCH(bool, Ok);
        auto f = NewForm();
        // The tone starts after 1.5 s of programme and lasts 6.0 s, at -12.0 dBFS on every
        // channel.
        const QString in = Write(
            "found.wav", LineUpWav(Rate, -12.0, Channels == 2 ? std::optional(-12.0) : std::nullopt,
                                   1.5, 6.0, 0.0, Flat ? std::nullopt : std::optional(Mode)));
        ChooseInput(*f, in);
        f->ModeItems[Mode]->click();
        // A balance of 0.7 dB is set first, so OK must reset it to 0 and Cancel must leave its 7
        // tenths.
        f->BalanceBox->setValue(0.7);
        int proposed = 0;
        MeasureTone(*f, [&](TMeasureToneDialog& d) {
            // The tone begins at 1.5 s, so the stretch the search finds starts at 0:01 and some
            // tenths; the start and length checks allow the search to trim up to 0.2 s at the
            // front and 0.5 s overall.
            QVERIFY2(d.StretchLabel->text().startsWith("Tone found at 0:01."),
                     qPrintable(d.StretchLabel->text()));
            QVERIFY(d.StartBox->value() >= 1.5 && d.StartBox->value() <= 1.7);
            QVERIFY(d.LengthBox->value() >= 5.5 && d.LengthBox->value() <= 6.0);
            QCOMPARE(d.ChannelHeading(0)->text(),
                     Channels == 1 ? QString("Mono") : QString("Left"));
            // A mono file shows one channel, headed Mono, and hides the second channel's level
            // figure.
            QCOMPARE(d.Figure(TMeasureToneDialog::LevelRow, 1)->isHidden(), Channels == 1);
            // The dialog offers the compander as the recording regardless of how the file was
            // made, so a flat tape needs the flat button clicked.
            QVERIFY(d.findChild<QRadioButton*>("Recorded_encoded")->isChecked());
            if (Flat)
                d.findChild<QRadioButton*>("Recorded_flat")->click();
            for (int c = 0; c < Channels; ++c) {
                QCOMPARE(d.Figure(TMeasureToneDialog::FrequencyRow, c)->text(),
                         QString("1000.0 Hz"));
                if (Flat) {
                    // For a flat sine the RMS lies about 3.01 dB under the peak, so a -12.0 dBFS
                    // peak reads as -15.0 dBFS RMS; these figures are only checked for the flat
                    // tone, since the encoded tone is changed by the compander.
                    QCOMPARE(d.Figure(TMeasureToneDialog::RmsRow, c)->text(),
                             QString("-15.0 dBFS"));
                    QCOMPARE(d.Figure(TMeasureToneDialog::PeakRow, c)->text(),
                             QString("-12.0 dBFS"));
                }
                QCOMPARE(d.Figure(TMeasureToneDialog::ClippingRow, c)->text(), QString("none"));
            }
            proposed = Tenths(d.Figure(TMeasureToneDialog::LevelRow, 0)->text());
            // Both ways of recording must lead back to the -12.0 dB the tape was made at.
            QCOMPARE(proposed, -120);
            QCOMPARE(d.ProposalLabel->text(),
                     QString("Proposed reference level: %1 dB").arg(Db(proposed)));
            QCOMPARE(Warnings(d), QString("None."));
            QVERIFY(d.OkButton->isEnabled());
            (Ok ? d.OkButton : d.CancelButton)->click();
        });
        QCOMPARE(FPlatform->Modals, 1);
        if (!Ok) {
            // -100 is the new form's slider value, so Cancel changed nothing.
            QCOMPARE(f->LevelBar->value(), -100);
            QCOMPARE(f->BalanceTenths(), 7);
            return;
        }
        QCOMPARE(f->LevelBar->value(), proposed);
        QCOMPARE(f->Label10->text(), Db(proposed) + " dB");
        QCOMPARE(f->BalanceTenths(), 0);
        // The engine's gains follow the slider: -120 tenths gives about 0.251 for both channels,
        // since the balance is 0.
        QCOMPARE(f->HighComCalc1().Level(), Gain(proposed));
        QCOMPARE(f->HighComCalc1().LevelRight(), Gain(proposed));

        const QString out = FDir.filePath("found_dec.wav");
        ChooseOutput(*f, out);
        Run(*f);
        QCOMPARE(f->DoneLabel->text(), QString("Done"));
        // The command line reads the tone itself and is told how it was recorded; the window's
        // output must match it byte for byte.
        const TBytes cli = Decode({"-m", QString::number(Mode), "--level", "tone",
                                   "--tone-recorded", Flat ? "flat" : "encoded", in},
                                  FDir.filePath("found_cli.wav"));
        QVERIFY(!cli.empty());
        QVERIFY(Read(out) == cli);
    }

    // Nothing to propose: OK stays disabled, the dialog says why, the
    // warnings say what was found, and the slider keeps its level. A level
    // beyond the slider is shown as it is, never clamped.
    void noUsableLevel_data() {
        QTest::addColumn<QByteArray>("Kind");
        QTest::addColumn<QString>("Why");
        QTest::addColumn<QString>("Warning");
        // LevelSide tells whether a level figure is shown and on which side of the slider's -200
        // to 0 tenths it must lie.
        QTest::addColumn<int>("LevelSide");    // -1 below the slider, +1 above, 0 none shown
        QTest::addColumn<double>("ToneLevel"); // set in the dialog
        QTest::newRow("programme only")
            << QByteArray("programme") << "No level to propose: no steady tone was found."
            << "No steady tone of at least 2.0 s" << 0 << 0.0;
        QTest::newRow("tone too quiet")
            << QByteArray("quiet") << "outside the slider's -20.0 \u2026 0.0 dB."
            << "below the slider's lowest, -20.0 dB" << -1 << 0.0;
        QTest::newRow("tone too loud for 6 dB under the reference")
            << QByteArray("loud") << "outside the slider's -20.0 \u2026 0.0 dB."
            << "above the slider's highest, 0.0 dB" << 1 << -6.0;
        QTest::newRow("channels 7.5 dB apart")
            << QByteArray("apart") << "7.5 dB apart, more than the balance's 6.0 dB."
            << "The channels differ by 7.5 dB" << 0 << 0.0;
        // The gone row only needs some file to choose; it is deleted before the dialog opens, and
        // the dialog must still say no level can be proposed.
        QTest::newRow("file gone") << QByteArray("gone") << "No level to propose."
                                   << "" << 0 << 0.0;
    }

    void noUsableLevel() {
        QFETCH(QByteArray, Kind);
        QFETCH(QString, Why);
        QFETCH(QString, Warning);
        QFETCH(int, LevelSide);
        QFETCH(double, ToneLevel);
        TBytes wav;
        // Programme alone has no tone; quiet puts a -30 dBFS tone below the slider; loud is a mono
        // -1 dBFS tone; the remaining kinds get channels at -6.0 and -13.5 dBFS, 7.5 dB apart,
        // more than the 6.0 dB the balance reaches.
        if (Kind == "programme") {
            const TProgramme p = MakeProgramme(44100, 4.0, 3);
            wav = SignalWavBytes(PcmFormat(44100, 2, 16), p.Left, p.Right);
        } else if (Kind == "quiet") {
            wav = LineUpWav(44100, -30.0, -30.0, 0.5, 4.0);
        } else if (Kind == "loud") {
            wav = LineUpWav(44100, -1.0, std::nullopt, 0.5, 4.0);
        } else {
            wav = LineUpWav(44100, -6.0, -13.5, 0.5, 4.0);
        }
        auto f = NewForm();
        const QString in = Write("unusable.wav", wav);
        ChooseInput(*f, in);
        // Removing the file after choosing it makes the dialog fail to read it.
        if (Kind == "gone")
            QVERIFY(QFile::remove(in));
        MeasureTone(*f, [&](TMeasureToneDialog& d) {
            // The tone level is set in the dialog first, so the loud row's -6.0 pushes its
            // proposed level above the slider's top.
            d.ToneLevelBox->setValue(ToneLevel);
            QVERIFY(!d.OkButton->isEnabled());
            QVERIFY2(d.ProposalLabel->text().endsWith(Why), qPrintable(d.ProposalLabel->text()));
            QCOMPARE(d.ProposalLabel->palette().color(QPalette::WindowText), QColor(Qt::red));
            QVERIFY2(Warnings(d).contains(Warning), qPrintable(Warnings(d)));
            if (Kind == "gone") {
                QVERIFY2(d.StretchLabel->text().contains(in), qPrintable(d.StretchLabel->text()));
                QCOMPARE(d.StretchLabel->palette().color(QPalette::WindowText), QColor(Qt::red));
            }
            if (LevelSide != 0) {
                const int level = Tenths(d.Figure(TMeasureToneDialog::LevelRow, 0)->text());
                // The level is shown as measured, past the slider's end, and the proposal text
                // quotes that same value.
                QVERIFY2(LevelSide < 0 ? level < -200 : level > 0, qPrintable(Db(level)));
                QVERIFY(d.ProposalLabel->text().contains(Db(level) + " dB"));
            }
            // The disabled OK must not accept, so the slider, balance and engine below keep their
            // starting values.
            d.OkButton->click(); // disabled: does nothing
        });
        QCOMPARE(FPlatform->Modals, 1);
        QCOMPARE(f->LevelBar->value(), -100);
        QCOMPARE(f->BalanceTenths(), 0);
        QCOMPARE(f->HighComCalc1().Level(), Gain(-100));
        QCOMPARE(f->HighComCalc1().LevelRight(), Gain(-100));
    }

    // Channels recorded at different levels: a level each, the slider
    // between them and the balance apart; the engine gets exactly the two
    // levels, and the decode is what `kalvo-decode --level tone` and
    // `--level L,R` give.
    void channelsDiffer_data() {
        QTest::addColumn<int>("Mode");
        QTest::addColumn<double>("RightDbfs");
        QTest::newRow("II, right 1.5 dB lower") << 2 << -13.5;
        QTest::newRow("later, right 2.3 dB higher") << 1 << -9.7;
    }

    void channelsDiffer() {
        QFETCH(int, Mode);
        QFETCH(double, RightDbfs);
        auto f = NewForm();
        const QString in = Write("apart.wav", LineUpWav(48000, -12.0, RightDbfs));
        ChooseInput(*f, in);
        f->ModeItems[Mode]->click();
        int left = 0, right = 0;
        MeasureTone(*f, [&](TMeasureToneDialog& d) {
            left = Tenths(d.Figure(TMeasureToneDialog::LevelRow, 0)->text());
            right = Tenths(d.Figure(TMeasureToneDialog::LevelRow, 1)->text());
            // The measured difference may miss the intended one by 2 tenths: for a right channel
            // at -13.5 dBFS the expected difference is (-13.5 + 12.0) x 10 = -15 tenths, at -9.7
            // dBFS it is +23.
            QVERIFY2(std::abs((right - left) - std::lround((RightDbfs + 12.0) * 10)) <= 2,
                     qPrintable(QString("%1 %2").arg(left).arg(right)));
            const TSliderBalance s = SliderBalanceFor({left, right});
            // Db writes no plus sign, so one is added when the right channel is higher, matching
            // the dialog's text.
            const QString balance = (right > left ? "+" : "") + Db(right - left);
            QCOMPARE(d.ProposalLabel->text(),
                     QString("Proposed reference level: %1 dB with a balance of %2 dB\n"
                             "(left %3 dB, right %4 dB)")
                         .arg(Db(s.SliderTenths), balance, Db(left), Db(right)));
            QVERIFY2(Warnings(d).contains("The channels differ by"), qPrintable(Warnings(d)));
            QVERIFY(d.OkButton->isEnabled());
            d.OkButton->click();
        });
        // The slider takes the split's midpoint setting while the balance and channel levels keep
        // the two measured levels exactly.
        const TSliderBalance s = SliderBalanceFor({left, right});
        QCOMPARE(f->LevelBar->value(), s.SliderTenths);
        QCOMPARE(f->BalanceTenths(), right - left);
        QCOMPARE(f->ChannelLevels(), (TChannelTenths{left, right}));
        // Each channel's engine gain comes from its own measured level, not from the slider.
        QCOMPARE(f->HighComCalc1().Level(), Gain(left));
        QCOMPARE(f->HighComCalc1().LevelRight(), Gain(right));
        QCOMPARE(f->ChannelLevelsLabel->text(), QString("L %1  R %2 dB").arg(Db(left), Db(right)));

        const QString out = FDir.filePath("apart_dec.wav");
        ChooseOutput(*f, out);
        Run(*f);
        QCOMPARE(f->DoneLabel->text(), QString("Done"));
        const QString mode = QString::number(Mode);
        // The same file is decoded twice, once letting the command line measure the tone and once
        // with the two levels given by hand.
        const TBytes tone = Decode({"-m", mode, "--level", "tone", in}, FDir.filePath("t.wav"));
        const TBytes pair =
            Decode({"-m", mode, "--level", Db(left) + "," + Db(right), in}, FDir.filePath("p.wav"));
        QVERIFY(!tone.empty());
        QVERIFY(Read(out) == tone);
        // The same levels set by hand: the same file but for its record's
        // last chunk, which says where the levels came from.
        const TBytes window = Read(out);
        // The record's last chunk is its 8-byte chunk header plus OwnRecordRoom bytes; every byte
        // before it must agree, and the files must still differ within it.
        const size_t record = 8 + OwnRecordRoom;
        QCOMPARE(pair.size(), window.size());
        QVERIFY(window.size() > record);
        QVERIFY(std::equal(pair.begin(), pair.end() - record, window.begin()));
        QVERIFY(pair != window);
    }

    // The user gives the stretch: a stretch of programme has no tone, the
    // tone's own stretch gives a level, a short one is flagged, and
    // Search Again returns to the search's stretch.
    void measureAGivenStretch() {
        auto f = NewForm();
        // Programme for 3.0 s, the tone from 3.0 to 8.0 s, then 2.0 s of programme.
        const QString in = Write("given.wav", LineUpWav(44100, -12.0, -12.0, 3.0, 5.0, 2.0));
        ChooseInput(*f, in);
        MeasureTone(*f, [&](TMeasureToneDialog& d) {
            const double found = d.StartBox->value();
            QVERIFY(found >= 3.0 && found <= 3.2);
            // A stretch from 0.2 s for 2.0 s lies wholly in the opening programme, so it must find
            // no tone.
            d.StartBox->setValue(0.2);
            d.LengthBox->setValue(2.0);
            d.MeasureButton->click();
            QCOMPARE(d.StretchLabel->text(),
                     QString("Measured from 0:00.2 for 2.0 s: no tone there."));
            QVERIFY(!d.OkButton->isEnabled());
            QCOMPARE(d.ProposalLabel->text(),
                     QString("No level to propose: the stretch holds no tone."));
            QVERIFY2(Warnings(d).contains("No steady tone in the stretch of 2.0 s from 0.2 s"),
                     qPrintable(Warnings(d)));
            QCOMPARE(d.Figure(TMeasureToneDialog::FrequencyRow, 0)->text(), QString("no tone"));

            // Typed in, then Enter: Enter measures, it does not accept.
            d.show();
            QVERIFY(QTest::qWaitForWindowExposed(&d));
            d.StartBox->setFocus();
            d.StartBox->selectAll();
            // The selection is replaced by 4, so the stretch runs from 4.0 s for 3.0 s, inside the
            // tone.
            QTest::keyClicks(d.StartBox, "4");
            d.LengthBox->setValue(3.0);
            QTest::keyClick(d.StartBox, Qt::Key_Return);
            // Return measures the stretch instead of accepting: result() stays Rejected and the
            // dialog text reports the new stretch.
            QCOMPARE(d.result(), int(QDialog::Rejected));
            QCOMPARE(d.StretchLabel->text(), QString("Measured from 0:04.0 for 3.0 s."));
            QVERIFY(d.OkButton->isEnabled());
            QCOMPARE(Warnings(d), QString("None."));

            // A 0.6 s stretch still lies inside the tone; it is measured and flagged as short.
            d.LengthBox->setValue(0.6);
            d.MeasureButton->click();
            QVERIFY2(Warnings(d).contains("The stretch is 0.6 s long"), qPrintable(Warnings(d)));

            // Search Again restores the start the search found at first, overriding the typed
            // stretch.
            d.SearchButton->click();
            QCOMPARE(d.StartBox->value(), found);
            QVERIFY(d.StretchLabel->text().startsWith("Tone found at 0:03."));
            QVERIFY(d.OkButton->isEnabled());
            d.OkButton->click();
        });
        // Only a loose range is checked, since the level depends on which stretch was measured
        // last before OK.
        QVERIFY(f->LevelBar->value() > -120 && f->LevelBar->value() < -80);
    }

    // The rule is chosen in the dialog and applied to the stretch already
    // read (the file may be gone by then); the window keeps the choice for
    // the next tape. A flat tone 6 dB under the reference at -12 dBFS says -6.0.
    void ruleChoiceRecalibratesAndIsKept() {
        auto f = NewForm();
        const QString in = Write("flat.wav", LineUpWav(48000, -12.0, -12.0));
        ChooseInput(*f, in);
        MeasureTone(*f, [&](TMeasureToneDialog& d) {
            // The file is deleted before the rule changes, so the new figures can only come from
            // samples the dialog has already read.
            QVERIFY(QFile::remove(in));
            d.findChild<QRadioButton*>("Recorded_flat")->click();
            // A flat tone at -12 dBFS is taken as the reference itself here; with a tone level of
            // -6.0 the proposal becomes -12 - (-6) = -6.0.
            QCOMPARE(d.Figure(TMeasureToneDialog::LevelRow, 0)->text(), QString("-12.0 dB"));
            d.ToneLevelBox->setValue(-6.0);
            QCOMPARE(d.Figure(TMeasureToneDialog::LevelRow, 0)->text(), QString("-6.0 dB"));
            QCOMPARE(d.ProposalLabel->text(), QString("Proposed reference level: -6.0 dB"));
            QCOMPARE(d.Rule().Recording, TToneRecording::Flat);
            d.CancelButton->click();
        });
        // Cancel leaves the slider at -100, but the second opening shows the rule chosen before it
        // was kept anyway.
        QCOMPARE(f->LevelBar->value(), -100);
        MeasureTone(*f, [&](TMeasureToneDialog& d) {
            QVERIFY(d.findChild<QRadioButton*>("Recorded_flat")->isChecked());
            QCOMPARE(d.ToneLevelBox->value(), -6.0);
            d.CancelButton->click();
        });
    }

    // The rule outlives the program: the next start of the window offers it,
    // and measures by it; a kept part that cannot be read gives way to the
    // default, the rest still counts.
    void ruleIsKeptAcrossRestarts_data() {
        QTest::addColumn<bool>("ByHand"); // the rule written into the file, not chosen
        QTest::addColumn<QString>("Recorded");
        QTest::addColumn<QString>("ToneLevel");
        QTest::addColumn<QString>("Offered"); // the choice offered after a restart
        QTest::addColumn<double>("OfferedLevel");
        QTest::addColumn<QString>("Proposed"); // for a flat tone at -12 dBFS
        // Each row gives the rule kept, the rule offered after a restart and, for a flat tone at
        // -12 dBFS, the proposal as the peak less the tone level: -12 - (-6.5) = -5.5, or -12.0
        // when the level falls back to 0.0. An empty Proposed skips the check.
        QTest::newRow("flat, -6.5 dB") << false << "flat"
                                       << "-6.5"
                                       << "flat" << -6.5 << "-5.5";
        QTest::newRow("through the compander, +3 dB") << false << "encoded"
                                                      << "3"
                                                      << "encoded" << 3.0 << "";
        // A level that does not parse gives way to 0.0 while the flat recording still counts; an
        // unknown recording gives way to encoded while its level counts.
        QTest::newRow("a level that is no number") << true << "flat"
                                                   << "-6,5 dB"
                                                   << "flat" << 0.0 << "-12.0";
        QTest::newRow("an unknown recording") << true << "sideways"
                                              << "-6"
                                              << "encoded" << -6.0 << "";
        QTest::newRow("a level past the box") << true << "flat"
                                              << "-31"
                                              << "flat" << 0.0 << "-12.0";
    }

    void ruleIsKeptAcrossRestarts() {
        QFETCH(bool, ByHand);
        QFETCH(QString, Recorded);
        QFETCH(QString, ToneLevel);
        QFETCH(QString, Offered);
        QFETCH(double, OfferedLevel);
        QFETCH(QString, Proposed);
        // Each row writes its own settings file, named by its data tag, so no row sees another's
        // rule.
        FSettingsFile = FDir.filePath(QString("settings-%1.ini").arg(QTest::currentDataTag()));
        const QString in = Write("kept.wav", LineUpWav(48000, -12.0, -12.0));
        // ByHand writes the keys straight into the INI file; otherwise a first form sets the rule
        // in the dialog and cancels, which still keeps it.
        if (ByHand) {
            QSettings kept(FSettingsFile, QSettings::IniFormat);
            kept.setValue("ToneMeasurement/Recorded", Recorded);
            kept.setValue("ToneMeasurement/ToneLevelDb", ToneLevel);
        } else {
            auto f = NewForm();
            ChooseInput(*f, in);
            MeasureTone(*f, [&](TMeasureToneDialog& d) {
                d.findChild<QRadioButton*>("Recorded_" + Recorded)->click();
                d.ToneLevelBox->setValue(ToneLevel.toDouble());
                d.CancelButton->click();
            });
        }
        // A fresh form stands for the next start of the program, reading only what was kept in the
        // settings file.
        auto f = NewForm();
        ChooseInput(*f, in);
        MeasureTone(*f, [&](TMeasureToneDialog& d) {
            QVERIFY(d.findChild<QRadioButton*>("Recorded_" + Offered)->isChecked());
            QCOMPARE(d.ToneLevelBox->value(), OfferedLevel);
            QCOMPARE(d.Rule().Recording,
                     Offered == "flat" ? TToneRecording::Flat : TToneRecording::Encoded);
            // A flat tone gives its peak less the offset.
            if (!Proposed.isEmpty())
                QCOMPARE(d.ProposalLabel->text(),
                         QString("Proposed reference level: %1 dB").arg(Proposed));
            d.CancelButton->click();
        });
    }

    // With a balance the window decodes each channel at its own level,
    // exactly as `kalvo-decode --level L,R`; a mono file has no balance and
    // decodes at the slider's level.
    void balanceDecodesAsTheCommandLinesLevelPair_data() {
        QTest::addColumn<int>("Channels");
        QTest::addColumn<int>("Mode");
        QTest::addColumn<int>("Slider");
        QTest::addColumn<double>("Balance");
        QTest::addColumn<QString>("Level");
        QTest::addColumn<QString>("Shown");
        // The splits follow the slider-and-balance rule: slider -100 with balance 5 tenths gives
        // left -102, right -97; slider -65 with -3 gives left -63, right -66; a zero balance gives
        // one level and no per-channel label.
        QTest::newRow("right up 0.5, II") << 2 << 2 << -100 << 0.5 << "-10.2,-9.7"
                                          << "L -10.2  R -9.7 dB";
        QTest::newRow("left up 0.3, later") << 2 << 1 << -65 << -0.3 << "-6.3,-6.6"
                                            << "L -6.3  R -6.6 dB";
        QTest::newRow("1.2 apart, early") << 2 << 0 << -150 << 1.2 << "-15.6,-14.4"
                                          << "L -15.6  R -14.4 dB";
        QTest::newRow("back to none") << 2 << 1 << -80 << 0.0 << "-8.0"
                                      << "";
        QTest::newRow("mono ignores it") << 1 << 1 << -80 << 2.0 << "-8.0"
                                         << "";
    }

    void balanceDecodesAsTheCommandLinesLevelPair() {
        QFETCH(int, Channels);
        QFETCH(int, Mode);
        QFETCH(int, Slider);
        QFETCH(double, Balance);
        QFETCH(QString, Level);
        QFETCH(QString, Shown);
        auto f = NewForm();
        const TProgramme p = MakeProgramme(44100, 1.5, 21);
        const QString in =
            Write("pair.wav", SignalWavBytes(PcmFormat(44100, static_cast<uint16_t>(Channels), 16),
                                             p.Left, p.Right));
        // The balance is moved before the input is chosen; for a mono input the box is disabled
        // and the expected level is the slider's alone.
        f->BalanceBox->setValue(1.7); // moved before the input, then set
        ChooseInput(*f, in);
        QCOMPARE(f->BalanceBox->isEnabled(), Channels == 2);
        f->ModeItems[Mode]->click();
        // The slider and then the balance are set after choosing the mode, and the label must
        // already show the split they give.
        f->LevelBar->setValue(Slider);
        f->BalanceBox->setValue(Balance);
        QCOMPARE(f->ChannelLevelsLabel->text(), Shown);
        const QString out = FDir.filePath("pair_dec.wav");
        ChooseOutput(*f, out);
        Run(*f);
        QCOMPARE(f->DoneLabel->text(), QString("Done"));
        // The window's decode is compared byte for byte with the command line given either the
        // level pair or, for no balance or mono, the single level.
        const TBytes cli =
            Decode({"-m", QString::number(Mode), "--level", Level, in}, FDir.filePath("c.wav"));
        QVERIFY(!cli.empty());
        QVERIFY(Read(out) == cli);
    }

    // The balance reads with its sign, keeps to 0.1 dB steps and to +-6.0 dB.
    void balanceBoxReadsAndTakes_data() {
        QTest::addColumn<QString>("Typed");
        QTest::addColumn<int>("Tenths");
        QTest::addColumn<QString>("Text");
        QTest::newRow("plus") << "+1.2" << 12 << "+1.2 dB";
        QTest::newRow("minus") << "-0.4" << -4 << "-0.4 dB";
        QTest::newRow("zero") << "0" << 0 << "0.0 dB";
        // A typed 9 lies past the box's range and is refused, so the balance stays at the new
        // form's 0.
        QTest::newRow("too far") << "9" << 0 << "0.0 dB"; // refused as typed
        QTest::newRow("edge") << "-6" << -60 << "-6.0 dB";
    }

    void balanceBoxReadsAndTakes() {
        QFETCH(QString, Typed);
        QFETCH(int, Tenths);
        QFETCH(QString, Text);
        auto f = NewForm();
        // The box's own line edit holds the displayed text, including the plus sign for positive
        // values.
        QLineEdit* edit = f->BalanceBox->findChild<QLineEdit*>();
        QVERIFY(edit);
        f->BalanceBox->selectAll();
        QTest::keyClicks(f->BalanceBox, Typed);
        // Return commits the typed text, so BalanceTenths reflects it before the text is compared.
        QTest::keyClick(f->BalanceBox, Qt::Key_Return);
        QCOMPARE(f->BalanceTenths(), Tenths);
        QCOMPARE(edit->text(), Text);
        // One step up adds one tenth but stops at MaxBalanceTenths: +1.2 becomes +1.3, -6.0
        // becomes -5.9.
        QTest::keyClick(f->BalanceBox, Qt::Key_Up);
        QCOMPARE(f->BalanceTenths(), std::min(Tenths + 1, MaxBalanceTenths));
    }

    // The new controls sit in the panel beside the slider, clear of each other
    // and of the controls that were there, with their texts whole.
    void levelControlsFitBesideTheSlider() {
        auto f = NewForm();
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.get()));
        // The lowest slider with the widest balance gives left -170 and right -230 tenths, the
        // longest channel label, so the fit is checked at its widest text.
        f->LevelBar->setValue(-200);
        f->BalanceBox->setValue(-6.0);
        QCOMPARE(f->ChannelLevelsLabel->text(), QString("L -17.0  R -23.0 dB"));
        // Child geometries are in the panel's own coordinates, so the panel's rectangle starts at
        // 0,0.
        const QRect panel(QPoint(0, 0), f->Panel1->size());
        const QList<QWidget*> mine = {f->MeasureToneButton, f->BalanceLabel, f->BalanceBox,
                                      f->ChannelLevelsLabel};
        const QList<QWidget*> others = {f->Label9, f->LevelBar,       f->Label10,
                                        f->Label8, f->ALProgressBar4, f->Label12};
        for (QWidget* w : mine) {
            QVERIFY2(panel.contains(w->geometry()), qPrintable(w->objectName()));
            // Every new control is checked against every other control, new or old, skipping only
            // itself.
            for (QWidget* o : mine + others)
                QVERIFY2(w == o || !w->geometry().intersects(o->geometry()),
                         qPrintable(w->objectName() + " / " + o->objectName()));
        }
        const QFontMetrics button(f->MeasureToneButton->font());
        // The button text must fit with at least 12 pixels left over for the button's frame.
        QVERIFY(button.horizontalAdvance(f->MeasureToneButton->text()) + 12 <=
                f->MeasureToneButton->width());
        QVERIFY2(f->BalanceBox->sizeHint().width() <= f->BalanceBox->width(),
                 qPrintable(QString::number(f->BalanceBox->sizeHint().width())));
        // The balance label must end strictly before the box begins.
        QVERIFY(f->BalanceLabel->x() + f->BalanceLabel->width() < f->BalanceBox->x());
        QVERIFY(f->ChannelLevelsLabel->x() + f->ChannelLevelsLabel->width() <= panel.width());
    }
};

// QTEST_MAIN builds the application object and runs every private slot in turn; the moc include is
// needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TMeasureToneTest)
#include "MeasureToneTest.moc"
