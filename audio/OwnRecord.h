#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AudioFormat.h"
#include "Metadata.h"
#include "OutputMetadata.h"

// What an output says of the run that wrote it, so that a later decision
// about the file (pass it over, finish it, refuse it) reads the file itself,
// never its name or length alone. It travels as a "kalv" chunk behind the
// data of a WAV output (written last, when all of it is known) and as a
// "kalv" application block of a FLAC output, one JSON object padded with
// spaces to a fixed room, so that the final form takes the place of the one
// planned (a pipe's stated size, a FLAC header rewritten at the end).
//
// The input is named by its audio format, its frames and a fingerprint of
// its audio; the run by its step, mode and levels; the output by its sample
// format, the frames written and whether that is all the input gave.
struct TOwnRecord {
    std::string Version;
    std::string Step = "decode";     // "decode" or "encode"
    int32_t Mode = 1;                // the mode's value
    int32_t LeftTenths = 0;          // reference levels in 0.1 dB
    int32_t RightTenths = 0;         // the left one again for a mono input
    std::string LevelSource = "set"; // "set" or "tone"
    TAudioFormat Input;              // Frames: UnknownFrames for a stream
    // The input's TAudioFingerprint: Text() once it was read to its end;
    // HeadText() of the bytes read, which a part names the input by.
    std::string Fingerprint;
    std::string HeadHash;
    uint64_t HeadBytes = 0;
    TAudioFormat Output;                   // its sample format
    uint64_t Frames = 0;                   // written
    bool Complete = false;                 // the whole input, decoded to its end
    uint64_t Clipped = 0;                  // samples the integer packing clipped
    std::optional<double> ClipPeakDb;      // the largest of them, dBFS
    std::optional<TBextLoudness> Loudness; // the output's, when measured
};

// The room a record takes; one that needs more takes what it needs.
inline constexpr size_t OwnRecordRoom = 1024;

// The record as it is stored.
std::string OwnRecordText(const TOwnRecord& Record);
// A stored record read back; nothing when Text is not one of ours.
std::optional<TOwnRecord> ParseOwnRecord(std::string_view Text);
// The record in an output's metadata (its chunk, or its FLAC application
// block), or nothing.
std::optional<TOwnRecord> OwnRecordOf(const TMetadata& M);
// Whether a FLAC application block body is a record (so never copied on).
bool IsOwnRecordBlock(const std::vector<uint8_t>& Body);

// A fingerprint of an input's audio: 64-bit FNV-1a over its sample format,
// the number of its sample bytes (WAV layout, as the reader hands them out)
// and the first and the last mebibyte of them. A second capture of the same
// tape differs at both ends; tags edited later change nothing; the same
// audio gives the same fingerprint from a file, a pipe or another container.
class TAudioFingerprint {
public:
    static constexpr size_t EndBytes = size_t{1} << 20;
    void Begin(const TAudioFormat& Format);
    void Add(const uint8_t* Bytes, size_t Count);
    // Counts bytes that lie between the two ends without their content (the
    // head must be full, and what follows must reach the end).
    void Skip(uint64_t Count);
    // 16 hex digits.
    std::string Text() const;
    // The same of the format and the head alone, and how many bytes that is.
    std::string HeadText() const;
    uint64_t HeadBytes() const { return FHead.size(); }

private:
    TAudioFormat FFormat;
    uint64_t FTotal = 0;
    std::vector<uint8_t> FHead;
    std::vector<uint8_t> FRing; // the last EndBytes, FRing[FTotal % EndBytes] the oldest
};

// The fingerprint of the audio file at Path: a WAV's two ends are read where
// they lie, a FLAC is decoded to its end. Empty for what is not a regular
// audio file, or a stop (Interrupt) while it is read.
std::string AudioFingerprint(const std::string& Path, const std::atomic<bool>* Interrupt = nullptr);
// HeadText of the first Bytes of the file's audio (at most a mebibyte); empty
// when it has fewer.
std::string AudioHeadHash(const std::string& Path, uint64_t Bytes);

// A mode as the records' words name it: "HighCom II", "HighCom (later version)".
std::string ModeWords(int32_t Mode);
// "HighCom II at -6.5 dB", "HighCom (later version) at -7.0 dB left, -6.0 dB
// right": a record's settings in words.
std::string SettingsText(int32_t Mode, int32_t LeftTenths, int32_t RightTenths);
