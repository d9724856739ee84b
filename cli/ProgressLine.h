#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Where a batch stands: the files under way and, at the pace of the bytes
// done so far, the time the rest will take.
class TBatchPace {
public:
    // The size of each file of the batch in bytes; 0 where it is not known
    // (a stream, a FIFO).
    explicit TBatchPace(std::vector<uint64_t> Sizes);

    // The fraction of file File done (NaN: a stream of unknown length).
    void Update(size_t File, double Fraction);
    // File ended, whatever its end (done, failed, refused, passed over): the
    // part of it that was done counts as work, the rest leaves the batch.
    void Ended(size_t File);
    // "file 12 of 300, about 25 min left" after ElapsedSeconds of the batch,
    // the place being the last file under way. No time while no file that
    // was worked on has ended, nor where a size is not known; nothing for a
    // batch of one file or while no file is under way.
    std::string Text(double ElapsedSeconds) const;
    // "about 40 s", "about 25 min", "about 2 h 5 min".
    static std::string About(double Seconds);

private:
    std::vector<uint64_t> FSizes;
    std::map<size_t, double> FActive; // file -> fraction done
    double FTotal = 0, FWorked = 0;   // bytes of the batch, and of the ended files, worked
    bool FKnown = true;
};

// Progress of the files being worked on, drawn as one line on a terminal and
// cut to its width so that it never wraps. Finished lines are printed above
// it. Every method may be called from any job's thread.
class TProgressLine {
public:
    // Draws only when Enabled (standard error is a terminal and not quiet).
    explicit TProgressLine(bool Enabled) : FEnabled(Enabled) {}

    // A batch of several files: its place and pace lead the line. Job is
    // the file's place in Sizes.
    void SetBatch(std::vector<uint64_t> Sizes);

    void Update(size_t Job, const std::string& Name, double Fraction, double AudioSeconds,
                double WallSeconds);
    // The job ended, or its file was passed over or refused.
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
    std::unique_ptr<TBatchPace> FPace;
    std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
};
