#pragma once

#include <memory>
#include <string>
#include <vector>

#include "BandLevels.h"
#include "GainHistory.h"

// The pictures a command-line run writes (--plot, --batch-report), drawn
// without a display.

// Makes drawing possible in a program without a window (fonts, images): on
// the main thread, before the first picture, and kept until the last is
// written (the returned handle; drawing ends when it goes). A run that draws
// nothing never calls it, and so costs nothing.
std::shared_ptr<void> EnablePictures();

// Writes the whole picture of a decode to each of Paths, and its gain
// history's thumbnail to Thumbnail (when not empty), each through the gate
// of the files a run makes (WriteGeneratedFile): whole or not at all, never
// through a link, replacing only a picture of ours unless Force. Empty, or
// the first failure's text naming the file.
std::string WriteDecodePictures(const TGainHistory& History, const TSpectra& Spectra,
                                uint32_t SampleRate, const std::string& Title,
                                const std::vector<std::string>& Paths, const std::string& Thumbnail,
                                bool Force);

// Whether the file at Path is a picture this program drew (it says so in
// the PNG's own text), which a later run may replace.
bool IsOwnPicture(const std::string& Path);
