#pragma once

#include <memory>
#include <string>

#include "ByteSource.h"
#include "WavFileIn.h"

// Opens an input as every front end does: the file opens ("-" is standard
// input), its header parses, the format check and the conversion's layout
// check pass. Empty when the reader is ready for its blocks, otherwise the
// refusal, naming the file. The one decision on an input: whatever passes
// here, a run takes. Set the reader's properties (KeepMetadata, ...) first.
std::string OpenCheckedInput(TWavFileIn& In, const std::string& Path);
// The same for a source at hand (memory, a test's stream); Name stands for
// it in the messages.
std::string OpenCheckedInput(TWavFileIn& In, std::unique_ptr<TByteSource> Source,
                             const std::string& Name);
// How messages name the input at Path: "standard input" for "-".
std::string InputName(const std::string& Path);
