#pragma once

#include <string>

// Standard input, output and error as every command treats them.

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, before
// the command opens anything else: a file opened later would otherwise take
// the free number, and a result line or another thread's message would land
// in it. Call it first in main.
void OpenStandardDescriptors();
// Standard output was closed when the command started (it is /dev/null now).
bool StandardOutputWasClosed();

// Why a stream of audio may not go to standard output, or empty: not onto a
// terminal, and not into a file opened for appending that holds something
// (writing the stream would empty it).
std::string StandardOutputAudioRefusal();

// How messages name an output: "standard output" for "-".
std::string OutputName(const std::string& Path);

// Whether Path is standard output: "-", or the file standard output is open on.
bool IsStandardOutput(const std::string& Path);

// Flushes what was printed to standard output as a command's result (a
// measurement, a comparison). False with the reason when it did not reach
// it: a write error (a full disk, a pipe whose reader has gone) or standard
// output closed from the start.
bool PrintedResultReached(std::string& Why);
