/*
 * Sorts an input by its first four bytes into the container that will read it, and words the
 * refusal for an input it does not take. ProbeContainer tries the fixed IDs in order;
 * OtherContainerText names a few other known starts, or else prints the bytes in hex.
 */
#include "ContainerProbe.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "WavHeader.h"

using WavHeader::IdIs;

TProbedContainer ProbeContainer(const uint8_t* First) {
    if (IdIs(First, "RIFF"))
        return TProbedContainer::Riff;
    if (IdIs(First, "RF64"))
        return TProbedContainer::Rf64;
    if (IdIs(First, "BW64"))
        return TProbedContainer::Bw64;
    if (IdIs(First, "fLaC"))
        return TProbedContainer::Flac;
    // Only three bytes are compared, because an ID3v2 tag's ID is three characters long.
    if (std::memcmp(First, "ID3", 3) == 0)
        return TProbedContainer::Id3ThenFlac;
    return TProbedContainer::Other;
}

std::string OtherContainerText(const uint8_t* H) {
    const std::string_view id(reinterpret_cast<const char*>(H), ProbeBytes);
    if (id == "FORM")
        return "it is an AIFF file";
    if (id == "OggS")
        return "it is an Ogg file";
    // Eleven set bits, all of byte 0 and the top three of byte 1, are the frame sync that MPEG
    // audio streams begin with.
    if (H[0] == 0xFF && (H[1] & 0xE0) == 0xE0)
        return "it looks like an MP3 or AAC stream";
    char hex[64];
    std::snprintf(hex, sizeof hex, "it starts with the bytes %02X %02X %02X %02X", H[0], H[1], H[2],
                  H[3]);
    return hex;
}
