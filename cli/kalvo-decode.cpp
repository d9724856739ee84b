// kalvo-decode: decodes HighCom-encoded WAV files from the command line with
// the same run as the desktop program, so both write the same bytes.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "DecodeJob.h"
#include "FormatCheck.h"
#include "SameFile.h"

namespace {

std::atomic<bool> Interrupted{false};

extern "C" void OnInterrupt(int) {
    Interrupted.store(true);
}

bool IsDirectory(const std::string& Path) {
    struct stat st;
    return ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EndsWithNoCase(const std::string& s, const std::string& suffix) {
    if (s.size() < suffix.size())
        return false;
    return std::equal(suffix.rbegin(), suffix.rend(), s.rbegin(),
                      [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

// The WAV files of a folder, in name order; our own "_dec" outputs are left out
// so that decoding a folder twice does not decode its results.
std::vector<std::string> WavFilesIn(const std::string& Dir) {
    std::vector<std::string> files;
    if (DIR* d = ::opendir(Dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name[0] == '.' || !EndsWithNoCase(name, ".wav") || EndsWithNoCase(name, "_dec.wav"))
                continue;
            const std::string path = (Dir.back() == '/' ? Dir : Dir + "/") + name;
            if (!IsDirectory(path))
                files.push_back(path);
        }
        ::closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string BaseName(const std::string& Path) {
    const size_t slash = Path.find_last_of('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// Progress of the files being decoded, drawn as one line on a terminal.
class TProgressLine {
public:
    explicit TProgressLine(bool Enabled) : FEnabled(Enabled) {}

    void Update(size_t Job, const std::string& Name, double Fraction, double AudioSeconds,
                double WallSeconds) {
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
    void Done(size_t Job) {
        if (!FEnabled)
            return;
        std::lock_guard lock(FMutex);
        FActive.erase(Job);
        Clear();
    }
    // Prints a finished line, keeping the progress line below it.
    void Print(std::FILE* Stream, const std::string& Line) {
        std::lock_guard lock(FMutex);
        Clear();
        std::fputs(Line.c_str(), Stream);
        std::fputc('\n', Stream);
        std::fflush(Stream);
        if (FEnabled && !FActive.empty())
            Draw();
    }

private:
    struct TState {
        std::string Name;
        double Fraction, Audio, Wall;
    };
    void Clear() {
        if (FEnabled)
            std::fputs("\r\033[K", stderr);
    }
    void Draw() {
        std::string line;
        for (const auto& [job, s] : FActive) {
            const double speed = s.Wall > 0 ? s.Audio / s.Wall : 0;
            const double left = s.Fraction > 0 ? s.Wall * (1.0 - s.Fraction) / s.Fraction : 0.0;
            char buf[256];
            std::snprintf(buf, sizeof buf, "%s%s %3.0f%% %.0fx realtime, %.0f s left",
                          line.empty() ? "" : " | ", s.Name.c_str(), 100.0 * s.Fraction, speed,
                          std::ceil(left));
            line += buf;
        }
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
        std::fflush(stderr);
    }

    bool FEnabled;
    std::mutex FMutex;
    std::map<size_t, TState> FActive;
    std::chrono::steady_clock::time_point FLastDraw{};
};

bool WriteMetersCsv(const std::string& Path, const std::vector<TDecodeJob>& Jobs,
                    const std::vector<TJobReport>& Reports) {
    std::ofstream csv(Path, std::ios::trunc);
    if (!csv)
        return false;
    csv << "file,time_s,bar1_db,bar2_db,bar3_db,bar4_db\n";
    for (size_t j = 0; j < Jobs.size(); ++j) {
        for (const TMeterRow& row : Reports[j].Meters) {
            char t[32];
            std::snprintf(t, sizeof t, "%.3f", row.Time);
            std::string file = Jobs[j].Input;
            if (file.find_first_of(",\"\n") != std::string::npos) {
                std::string quoted = "\"";
                for (char c : file)
                    quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
                file = quoted + "\"";
            }
            csv << file << ',' << t;
            for (const std::string& bar : row.Bars)
                csv << ',' << bar;
            csv << '\n';
        }
    }
    csv.flush();
    return static_cast<bool>(csv);
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Decodes WAV files recorded through the HighCom noise-reduction compander.\n"
                 "Writes each decoded file in the input's sample format.",
                 "kalvo-decode"};
    std::vector<std::string> inputs;
    int32_t mode = 1;
    double levelDb = -10.0;
    std::string output, outputDir, metersCsv;
    bool force = false, quiet = false;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());

    const std::map<std::string, int32_t> modes = {{"early", 0}, {"later", 1}, {"ii", 2},
                                                  {"0", 0},     {"1", 1},     {"2", 2}};
    app.add_option("INPUT", inputs, "WAV files or folders of WAV files to decode")->required();
    std::string modeName = "later";
    app.add_option("-m,--mode", modeName,
                   "early = HighCom (early version), later = HighCom (later version), "
                   "ii = HighCom II (Nakamichi); also 0, 1, 2")
        ->type_name("early|later|ii")
        ->default_str("later");
    app.add_option("-l,--level", levelDb, "reference level in dB, -20 to 0 in steps of 0.1")
        ->type_name("DB")
        ->default_val(-10.0);
    auto* outOpt = app.add_option("-o,--output", output, "output file (one input only)");
    app.add_option("-d,--output-dir", outputDir, "folder for the outputs")
        ->check(CLI::ExistingDirectory)
        ->excludes(outOpt);
    app.add_flag("-f,--force", force, "replace existing outputs");
    app.add_option("-j,--jobs", jobs, "files decoded at once (default: number of cores)")
        ->check(CLI::Range(1u, 256u));
    app.add_option("--meters", metersCsv, "write each block's meter readings to this CSV file");
    app.add_flag("-q,--quiet", quiet, "print only errors");
    app.set_version_flag("--version", KALVO_VERSION);
    CLI11_PARSE(app, argc, argv);

    std::string lowerMode = modeName;
    std::transform(lowerMode.begin(), lowerMode.end(), lowerMode.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (const auto m = modes.find(lowerMode); m != modes.end()) {
        mode = m->second;
    } else {
        std::fprintf(stderr, "kalvo-decode: mode %s is not one of early, later, ii, 0, 1, 2\n",
                     modeName.c_str());
        return 2;
    }

    // The window's slider moves in 0.1 dB steps; the same steps give the same bytes.
    const long tenths = std::lround(levelDb * 10.0);
    if (!(levelDb >= -20.0 && levelDb <= 0.0) || std::fabs(levelDb * 10.0 - tenths) > 1e-6) {
        std::fprintf(stderr, "kalvo-decode: level %g dB is not between -20 and 0 in steps of 0.1\n",
                     levelDb);
        return 2;
    }

    std::vector<std::string> files;
    for (const std::string& in : inputs) {
        if (IsDirectory(in)) {
            const auto found = WavFilesIn(in);
            if (found.empty())
                std::fprintf(stderr, "kalvo-decode: no WAV files in folder %s\n", in.c_str());
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.push_back(in);
        }
    }
    if (!output.empty() && files.size() != 1) {
        std::fprintf(stderr,
                     "kalvo-decode: --output takes exactly one input file (given %zu); "
                     "use --output-dir for several\n",
                     files.size());
        return 2;
    }

    std::vector<TDecodeJob> planned;
    std::vector<TJobReport> reports(files.size());
    std::vector<bool> refusedEarly(files.size(), false);
    for (size_t i = 0; i < files.size(); ++i) {
        TDecodeJob job;
        job.Input = files[i];
        job.Mode = mode;
        job.LevelTenths = static_cast<int32_t>(tenths);
        job.Force = force;
        job.RecordMeters = !metersCsv.empty();
        if (!output.empty())
            job.Output = output;
        else if (!outputDir.empty())
            job.Output = (outputDir.back() == '/' ? outputDir : outputDir + "/") +
                         DefaultOutputName(BaseName(files[i]));
        else
            job.Output = DefaultOutputName(files[i]);
        // No output may be an input or another job's output.
        for (size_t k = 0; k < files.size() && !refusedEarly[i]; ++k) {
            if (job.Output == files[k] || SameFile(job.Output, files[k])) {
                reports[i].Message = "Output would overwrite an input file: " + job.Output;
                refusedEarly[i] = true;
            }
        }
        for (size_t k = 0; k < i && !refusedEarly[i]; ++k) {
            if (!refusedEarly[k] && planned[k].Output == job.Output) {
                reports[i].Message =
                    "Output already written by " + planned[k].Input + ": " + job.Output;
                refusedEarly[i] = true;
            }
        }
        if (refusedEarly[i])
            reports[i].Outcome = TJobOutcome::Refused;
        planned.push_back(job);
    }

    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);

    TProgressLine progress(!quiet && ::isatty(STDERR_FILENO));
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next.fetch_add(1)) < planned.size();) {
            if (refusedEarly[i] || Interrupted.load())
                continue;
            const auto start = std::chrono::steady_clock::now();
            const std::string name = BaseName(planned[i].Input);
            reports[i] = RunDecodeJob(planned[i], Interrupted, [&](double f, double audio) {
                const double wall =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                progress.Update(i, name, f, audio, wall);
            });
            progress.Done(i);
            const TJobReport& r = reports[i];
            if (r.NonFinite > 0)
                progress.Print(stderr, planned[i].Input + ": " + std::to_string(r.NonFinite) +
                                           " float samples were not numbers (NaN or infinity) "
                                           "and were read as 0");
            char line[512];
            const double speed = r.WallSeconds > 0 ? r.AudioSeconds / r.WallSeconds : 0;
            switch (r.Outcome) {
            case TJobOutcome::Decoded:
                if (!quiet) {
                    std::snprintf(
                        line, sizeof line, "%s -> %s: Done, %.1f s of audio, %.0fx realtime",
                        planned[i].Input.c_str(), planned[i].Output.c_str(), r.AudioSeconds, speed);
                    progress.Print(stdout, line);
                }
                break;
            case TJobOutcome::Aborted:
                progress.Print(stderr,
                               planned[i].Input + ": aborted; " +
                                   (r.KeptOldOutput
                                        ? planned[i].Output + " left as it was"
                                        : planned[i].Output + " holds the first " +
                                              std::to_string(std::lround(r.AudioSeconds)) + " s"));
                break;
            case TJobOutcome::Failed:
                progress.Print(
                    stderr,
                    planned[i].Input + ": " + r.Message +
                        (r.KeptOldOutput ? "; " + planned[i].Output + " left as it was" : ""));
                break;
            case TJobOutcome::Refused:
                progress.Print(stderr, r.Message);
                break;
            }
        }
    };
    for (size_t i = 0; i < planned.size(); ++i)
        if (refusedEarly[i])
            progress.Print(stderr, reports[i].Message);
    std::vector<std::thread> pool;
    const size_t threads = std::min<size_t>(jobs, std::max<size_t>(1, planned.size()));
    for (size_t t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    worker();
    for (auto& t : pool)
        t.join();

    size_t decoded = 0, refused = 0, failed = 0, notStarted = 0;
    for (size_t i = 0; i < reports.size(); ++i) {
        switch (reports[i].Outcome) {
        case TJobOutcome::Decoded:
            ++decoded;
            break;
        case TJobOutcome::Refused:
            ++refused;
            break;
        default:
            // A job that never started because of Ctrl-C has an empty message.
            if (reports[i].Message.empty() && Interrupted.load())
                ++notStarted;
            else
                ++failed;
            break;
        }
    }
    bool metersOk = true;
    if (!metersCsv.empty()) {
        metersOk = WriteMetersCsv(metersCsv, planned, reports);
        if (!metersOk)
            std::fprintf(stderr, "kalvo-decode: cannot write meter readings to %s\n",
                         metersCsv.c_str());
    }
    if (!quiet || decoded != files.size()) {
        std::fprintf(stderr, "%zu decoded, %zu refused, %zu failed", decoded, refused, failed);
        if (notStarted)
            std::fprintf(stderr, ", %zu not started", notStarted);
        std::fputc('\n', stderr);
    }
    if (Interrupted.load())
        return 130;
    return decoded == files.size() && metersOk ? 0 : 1;
}
