#include "ProgressLine.h"

#include <cmath>
#include <cwchar>
#include <sys/ioctl.h>
#include <unistd.h>

#include "ShownName.h"

namespace {

size_t TerminalColumns() {
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    return 80;
}

} // namespace

std::string TProgressLine::Describe(const std::string& Name, double Fraction, double AudioSeconds,
                                    double WallSeconds) {
    // Whole percents rounded down: 100 % only when the file is done, and a
    // file that is done has no time left to show.
    const double percent = std::floor(100.0 * std::fmin(std::fmax(Fraction, 0.0), 1.0));
    const double speed = WallSeconds > 0 ? AudioSeconds / WallSeconds : 0;
    char buf[96];
    if (std::isnan(Fraction)) {
        // A stream: its length is not known before its end.
        std::snprintf(buf, sizeof buf, " %.1f s %.0fx realtime", AudioSeconds, speed);
    } else if (percent >= 100.0 || Fraction <= 0) {
        std::snprintf(buf, sizeof buf, " %3.0f%% %.0fx realtime", percent, speed);
    } else {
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
        const size_t n = std::mbrtowc(&wc, Text.data() + pos, Text.size() - pos, &state);
        size_t len = 1, width = 1;
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
            state = {}; // a byte the locale cannot read takes one column, as '?'
        } else {
            len = n == 0 ? 1 : n;
            const int w = ::wcwidth(wc);
            width = w < 0 ? 1 : static_cast<size_t>(w);
        }
        if (used + width > Columns)
            break;
        used += width;
        pos += len;
    }
    return Text.substr(0, pos);
}

void TProgressLine::Update(size_t Job, const std::string& Name, double Fraction,
                           double AudioSeconds, double WallSeconds) {
    if (!FEnabled)
        return;
    std::lock_guard lock(FMutex);
    FActive[Job] = {Name, Fraction, AudioSeconds, WallSeconds};
    const auto now = std::chrono::steady_clock::now();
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
    Clear();
}

void TProgressLine::Print(std::FILE* Stream, const std::string& Line) {
    std::lock_guard lock(FMutex);
    Clear();
    std::fputs(ShownLine(Line).c_str(), Stream);
    std::fputc('\n', Stream);
    std::fflush(Stream);
    std::clearerr(Stream);
    if (FEnabled && !FActive.empty())
        Draw();
}

void TProgressLine::Clear() {
    if (FEnabled)
        std::fputs("\r\033[K", stderr);
}

void TProgressLine::Draw() {
    std::string line;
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
