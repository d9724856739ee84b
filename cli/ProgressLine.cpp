/*
 * Draws one progress line on standard error for jobs that run at once, led by the batch's place
 * and time left when a batch is set. TProgressLine keeps each job's last state under one mutex,
 * redraws at most every 100 ms, and wipes the line before a finished line is printed above it.
 * TBatchPace turns fractions and byte sizes into the estimate of time left; Describe and
 * FitColumns make and trim the text that Draw writes.
 */
#include "ProgressLine.h"

#include <cmath>
#include <cwchar>
#include <sys/ioctl.h>
#include <unistd.h>

#include "ShownName.h"

namespace {

// The width of the terminal behind standard error, or 80 when ioctl fails or reports 0 columns.
size_t TerminalColumns() {
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    return 80;
}

} // namespace

// FTotal starts as the sum of all sizes; a single size of 0 clears FKnown for good, so the batch
// never shows time left.
TBatchPace::TBatchPace(std::vector<uint64_t> Sizes) : FSizes(std::move(Sizes)) {
    for (const uint64_t size : FSizes) {
        FTotal += static_cast<double>(size);
        FKnown = FKnown && size > 0;
    }
}

void TBatchPace::Update(size_t File, double Fraction) {
    if (File < FSizes.size())
        FActive[File] = std::isnan(Fraction) ? 0.0 : std::fmin(std::fmax(Fraction, 0.0), 1.0);
}

void TBatchPace::Ended(size_t File) {
    if (File >= FSizes.size())
        return;
    const auto it = FActive.find(File);
    const double size = static_cast<double>(FSizes[File]);
    // The work done on the file is its fraction times its size, 0 if it never got an update: size
    // 1000 at 0.4 adds 400 to FWorked and takes the other 600 out of FTotal.
    const double done = it == FActive.end() ? 0.0 : it->second * size;
    FWorked += done;
    FTotal -= size - done;
    if (it != FActive.end())
        FActive.erase(it);
}

std::string TBatchPace::About(double Seconds) {
    char buf[48];
    // Under 59.5 s, whole seconds rounded up and at least 1; otherwise rounded minutes, split into
    // hours from 60 on: 3900 s is 65 min, "about 1 h 5 min", and 7200 s is "about 2 h".
    const double minutes = std::round(Seconds / 60.0);
    if (Seconds < 59.5)
        std::snprintf(buf, sizeof buf, "about %.0f s", std::fmax(1.0, std::ceil(Seconds)));
    else if (minutes < 60)
        std::snprintf(buf, sizeof buf, "about %.0f min", minutes);
    else if (std::fmod(minutes, 60.0) == 0)
        std::snprintf(buf, sizeof buf, "about %.0f h", minutes / 60.0);
    else
        std::snprintf(buf, sizeof buf, "about %.0f h %.0f min", std::floor(minutes / 60.0),
                      std::fmod(minutes, 60.0));
    return buf;
}

std::string TBatchPace::Text(double ElapsedSeconds) const {
    if (FSizes.size() < 2 || FActive.empty())
        return {};
    // The place is the highest-numbered file under way, counted from 1.
    std::string text = "file " + std::to_string(FActive.rbegin()->first + 1) + " of " +
                       std::to_string(FSizes.size());
    // Bytes done are the ended files' work plus the done part of each file under way.
    double done = FWorked;
    for (const auto& [file, fraction] : FActive)
        done += fraction * static_cast<double>(FSizes[file]);
    // The pace of one file that has not ended says little of the batch's.
    if (FKnown && FWorked > 0 && done > 0 && ElapsedSeconds > 0)
        text += ", " + About(ElapsedSeconds * std::fmax(FTotal - done, 0.0) / done) + " left";
    return text;
}

std::string TProgressLine::Describe(const std::string& Name, double Fraction, double AudioSeconds,
                                    double WallSeconds) {
    // Whole percents rounded down: 100 % only when the file is done, and a
    // file that is done has no time left to show.
    const double percent = std::floor(100.0 * std::fmin(std::fmax(Fraction, 0.0), 1.0));
    // Speed is audio seconds per wall second, or 0 before any wall time has passed.
    const double speed = WallSeconds > 0 ? AudioSeconds / WallSeconds : 0;
    char buf[96];
    if (std::isnan(Fraction)) {
        // A stream: its length is not known before its end.
        std::snprintf(buf, sizeof buf, " %.1f s %.0fx realtime", AudioSeconds, speed);
    } else if (percent >= 100.0 || Fraction <= 0) {
        std::snprintf(buf, sizeof buf, " %3.0f%% %.0fx realtime", percent, speed);
    } else {
        // The pace so far is assumed to hold: 0.25 done after 10 s leaves 30 s.
        const double left = WallSeconds * (1.0 - Fraction) / Fraction;
        std::snprintf(buf, sizeof buf, " %3.0f%% %.0fx realtime, %.0f s left", percent, speed,
                      std::ceil(left));
    }
    return ShownName(Name) + buf;
}

std::string TProgressLine::FitColumns(const std::string& Text, size_t Columns) {
    std::mbstate_t state{};
    size_t used = 0, pos = 0;
    while (pos < Text.size()) {
        wchar_t wc = 0;
        // Steps through Text one multibyte character at a time in the current locale, summing the
        // columns wcwidth gives.
        const size_t n = std::mbrtowc(&wc, Text.data() + pos, Text.size() - pos, &state);
        size_t len = 1, width = 1;
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
            state = {}; // a byte the locale cannot read takes one column, as '?'
        } else {
            // A return of 0 is an embedded NUL of one byte; a negative wcwidth, as for a control
            // character, counts one column.
            len = n == 0 ? 1 : n;
            const int w = ::wcwidth(wc);
            width = w < 0 ? 1 : static_cast<size_t>(w);
        }
        // Stops before the character that would pass Columns, so a wide character is never cut in
        // half.
        if (used + width > Columns)
            break;
        used += width;
        pos += len;
    }
    return Text.substr(0, pos);
}

void TProgressLine::SetBatch(std::vector<uint64_t> Sizes) {
    std::lock_guard lock(FMutex);
    // The batch clock restarts here: the time-left estimate counts elapsed time from this call.
    FPace = std::make_unique<TBatchPace>(std::move(Sizes));
    FStart = std::chrono::steady_clock::now();
}

void TProgressLine::Update(size_t Job, const std::string& Name, double Fraction,
                           double AudioSeconds, double WallSeconds) {
    if (!FEnabled)
        return;
    std::lock_guard lock(FMutex);
    FActive[Job] = {Name, Fraction, AudioSeconds, WallSeconds};
    if (FPace)
        FPace->Update(Job, Fraction);
    const auto now = std::chrono::steady_clock::now();
    // Drawing is throttled to 10 times a second, but the state above is stored first, so the next
    // draw shows the latest.
    if (now - FLastDraw < std::chrono::milliseconds(100))
        return;
    FLastDraw = now;
    Draw();
}

void TProgressLine::Done(size_t Job) {
    if (!FEnabled)
        return;
    std::lock_guard lock(FMutex);
    FActive.erase(Job);
    if (FPace)
        FPace->Ended(Job);
    // Only wipes the line; the next Update or Print draws the jobs still under way.
    Clear();
}

void TProgressLine::Print(std::FILE* Stream, const std::string& Line) {
    std::lock_guard lock(FMutex);
    // The progress text is wiped so the finished line replaces it, and the progress line is drawn
    // again below.
    Clear();
    std::fputs(ShownLine(Line).c_str(), Stream);
    std::fputc('\n', Stream);
    std::fflush(Stream);
    // The error flag is cleared so that a failed write, such as to a closed pipe, does not stop
    // later ones being tried.
    std::clearerr(Stream);
    if (FEnabled && !FActive.empty())
        Draw();
}

void TProgressLine::Clear() {
    // Carriage return, then erase to the end of the line.
    if (FEnabled)
        std::fputs("\r\033[K", stderr);
}

void TProgressLine::Draw() {
    // The batch's place first: a line cut to the terminal keeps it.
    std::string line =
        FPace
            ? FPace->Text(
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count())
            : std::string();
    // Jobs follow in order of their index, joined by " | ".
    for (const auto& [job, s] : FActive) {
        if (!line.empty())
            line += " | ";
        line += Describe(s.Name, s.Fraction, s.Audio, s.Wall);
    }
    // One column short of the width: a full last column wraps on some terminals.
    const size_t columns = TerminalColumns();
    line = FitColumns(line, columns > 1 ? columns - 1 : 1);
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    std::clearerr(stderr);
}
