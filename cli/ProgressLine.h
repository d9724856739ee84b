#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

// Progress of the files being worked on, drawn as one line on a terminal and
// cut to its width so that it never wraps. Finished lines are printed above
// it. Every method may be called from any job's thread.
class TProgressLine {
public:
    // Draws only when Enabled (standard error is a terminal and not quiet).
    explicit TProgressLine(bool Enabled) : FEnabled(Enabled) {}

    void Update(size_t Job, const std::string& Name, double Fraction, double AudioSeconds,
                double WallSeconds);
    void Done(size_t Job);
    // Prints a finished line, keeping the progress line below it, with any
    // control character escaped (see ShownLine). A stream that cannot be
    // written (a closed pipe) is passed over.
    void Print(std::FILE* Stream, const std::string& Line);

    // The text of one job's progress, as drawn; a Fraction of NaN is a
    // stream of unknown length.
    static std::string Describe(const std::string& Name, double Fraction, double AudioSeconds,
                                double WallSeconds);
    // Text cut to at most Columns terminal columns, at a character boundary.
    static std::string FitColumns(const std::string& Text, size_t Columns);

private:
    struct TState {
        std::string Name;
        double Fraction, Audio, Wall;
    };
    void Clear();
    void Draw();

    bool FEnabled;
    std::mutex FMutex;
    std::map<size_t, TState> FActive;
    std::chrono::steady_clock::time_point FLastDraw{};
};
