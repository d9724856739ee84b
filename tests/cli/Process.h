#pragma once

// Runs the command-line programs for their tests: output and errors through
// pipes, exit status as the shell gives it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "WavBytes.h"

struct TProcess {
    int Exit = -1;
    std::string Out, Err;
};

// How a program is started: a limit on the size of the files it writes,
// standard output as a pipe whose reader has gone, and what it reads on
// standard input (through a pipe; /dev/null when not given).
struct TSpawnSetup {
    rlim_t FileSizeLimit = RLIM_INFINITY;
    bool ClosedStdout = false;
    const std::string* Stdin = nullptr; // kept by the caller until Finish
    // Descriptors 1 and 2 closed outright (the shell's 1>&- and 2>&-).
    bool NoStdout = false, NoStderr = false;
    // Standard output into this file instead of the pipe: emptied (>), or
    // appended to (>>) with AppendStdout.
    std::string StdoutFile = {};
    // Standard input from this file (a FIFO: opened as the shell's < opens it).
    std::string StdinFile = {};
    bool AppendStdout = false;
    // Run as the unprivileged user "nobody" when the tests run as root, so
    // that file permissions apply to the program.
    bool Unprivileged = false;
};

// The user and group a program runs as with TSpawnSetup::Unprivileged.
inline constexpr uid_t NobodyId = 65534;

// A running program whose output and errors arrive through pipes (so that a
// file-size limit applies to its files only).
struct TChild {
    pid_t Pid = -1;
    std::thread OutReader, ErrReader, InWriter;
    std::string Out, Err;
};

inline void Drain(int Fd, std::string& Into) {
    char buf[4096];
    for (ssize_t n; (n = ::read(Fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        Into.append(buf, static_cast<size_t>(n));
    }
    ::close(Fd);
}

// Starts Program with Args.
inline std::unique_ptr<TChild> SpawnProgram(const std::string& Program,
                                            const std::vector<std::string>& Args,
                                            TSpawnSetup Setup = {}) {
    std::vector<std::string> argv = {Program};
    argv.insert(argv.end(), Args.begin(), Args.end());
    int out[2], err[2], in[2] = {-1, -1};
    if (::pipe(out) != 0 || ::pipe(err) != 0 || (Setup.Stdin && ::pipe(in) != 0))
        ADD_FAILURE() << "pipe";
    // A program that stops reading early must not end the test.
    if (Setup.Stdin)
        std::signal(SIGPIPE, SIG_IGN);
    auto child = std::make_unique<TChild>();
    child->Pid = ::fork();
    if (child->Pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        const int stdinFd = Setup.Stdin                ? in[0]
                            : !Setup.StdinFile.empty() ? ::open(Setup.StdinFile.c_str(), O_RDONLY)
                                                       : ::open("/dev/null", O_RDONLY);
        ::dup2(stdinFd, STDIN_FILENO);
        for (const int fd : {out[0], out[1], err[0], err[1], in[0], in[1], stdinFd})
            if (fd > STDERR_FILENO)
                ::close(fd);
        if (!Setup.StdoutFile.empty()) {
            const int fd =
                ::open(Setup.StdoutFile.c_str(),
                       O_WRONLY | O_CREAT | (Setup.AppendStdout ? O_APPEND : O_TRUNC), 0644);
            ::dup2(fd, STDOUT_FILENO);
            ::close(fd);
        }
        if (Setup.NoStdout)
            ::close(STDOUT_FILENO);
        if (Setup.NoStderr)
            ::close(STDERR_FILENO);
        if (Setup.Unprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(NobodyId) != 0 || ::setuid(NobodyId) != 0))
            ::_exit(127);
        if (Setup.ClosedStdout) {
            int gone[2];
            if (::pipe(gone) == 0) {
                ::dup2(gone[1], STDOUT_FILENO);
                ::close(gone[0]);
                ::close(gone[1]);
            }
        }
        const rlimit limit{Setup.FileSizeLimit, Setup.FileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::vector<char*> raw;
        for (auto& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (Setup.Stdin) {
        ::close(in[0]);
        child->InWriter = std::thread([fd = in[1], bytes = *Setup.Stdin] {
            for (size_t done = 0; done < bytes.size();) {
                const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
            ::close(fd);
        });
    }
    child->OutReader = std::thread(Drain, out[0], std::ref(child->Out));
    child->ErrReader = std::thread(Drain, err[0], std::ref(child->Err));
    return child;
}

inline TProcess Finish(std::unique_ptr<TChild> Child) {
    TProcess p;
    int status = 0;
    ::waitpid(Child->Pid, &status, 0);
    Child->OutReader.join();
    Child->ErrReader.join();
    if (Child->InWriter.joinable())
        Child->InWriter.join();
    p.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    p.Out = std::move(Child->Out);
    p.Err = std::move(Child->Err);
    return p;
}

inline TProcess RunProgram(const std::string& Program, const std::vector<std::string>& Args,
                           TSpawnSetup Setup = {}) {
    return Finish(SpawnProgram(Program, Args, Setup));
}

inline std::string Slurp(const std::string& Path) {
    const TBytes b = TTempDir::Read(Path);
    return std::string(b.begin(), b.end());
}

// The names in a folder, hidden ones too.
// The records of a --report file.
inline std::vector<nlohmann::json> Records(const std::string& Path) {
    std::vector<nlohmann::json> records;
    std::istringstream lines(Slurp(Path));
    for (std::string line; std::getline(lines, line);)
        records.push_back(nlohmann::json::parse(line));
    return records;
}

inline std::vector<std::string> Listing(const std::string& Dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Whether the shell finds Tool (test-only tools such as sox).
inline bool HaveTool(const std::string& Tool) {
    return RunProgram("/bin/sh", {"-c", "command -v " + Tool}).Exit == 0;
}

// What md5sum says of Bytes (written to a file in Dir).
inline std::string Md5sum(const TTempDir& Dir, const TBytes& Bytes) {
    const std::string path = Dir.Write("md5sum.in", Bytes);
    const TProcess p = RunProgram("/usr/bin/md5sum", {path});
    EXPECT_EQ(p.Exit, 0) << p.Err;
    return p.Out.substr(0, 32);
}

inline bool Contains(const std::string& Text, const std::string& Part) {
    return Text.find(Part) != std::string::npos;
}
