/*
 * Decodes a FLAC file through libFLAC's file decoder and keeps what it reports for tests to
 * inspect: interleaved samples, stream info, Vorbis comments, picture, application payload and cue
 * sheet track count. Decode sets its options, then init and processing make libFLAC call
 * metadata_callback, write_callback and error_callback, and finish gives the MD5 verdict. Samples,
 * Comments and Types are appended to and never cleared.
 */
#pragma once

#include <string>
#include <vector>

#include <FLAC++/decoder.h>

#include "WavBuilder.h"

// Decodes a FLAC file with libFLAC, its MD5 checked against the audio.
class TFlacRead : public FLAC::Decoder::File {
public:
    std::vector<int32_t> Samples; // interleaved
    FLAC__StreamMetadata_StreamInfo Info{};
    std::string Vendor;
    std::vector<std::string> Comments;
    std::vector<int> Types; // every metadata block's type, in order
    TBytes PictureData, ApplicationData;
    std::string PictureMime;
    uint32_t CueTracks = 0;
    int Errors = 0;
    bool Md5Ok = false;

    bool Decode(const std::string& Path) {
        // These settings only take effect when made before init.
        set_md5_checking(true);
        set_metadata_respond_all();
        if (init(Path) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return false;
        const bool Ok = process_until_end_of_stream();
        // finish runs even if processing failed, and returns false when the MD5 of the decoded
        // audio differs from the one in the stream info.
        Md5Ok = finish();
        // Success needs both a full pass and no error callbacks, while the MD5 result is kept
        // apart in Md5Ok.
        return Ok && Errors == 0;
    }

protected:
    ::FLAC__StreamDecoderWriteStatus write_callback(const ::FLAC__Frame* Frame,
                                                    const FLAC__int32* const Buffer[]) override {
        // Samples go frame by frame, so stereo gives L0 R0 L1 R1 across all frames.
        for (uint32_t i = 0; i < Frame->header.blocksize; ++i)
            for (uint32_t c = 0; c < Frame->header.channels; ++c)
                Samples.push_back(Buffer[c][i]);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    void metadata_callback(const ::FLAC__StreamMetadata* M) override {
        Types.push_back(M->type);
        switch (M->type) {
        case FLAC__METADATA_TYPE_STREAMINFO:
            Info = M->data.stream_info;
            break;
        case FLAC__METADATA_TYPE_VORBIS_COMMENT: {
            const auto& V = M->data.vorbis_comment;
            Vendor.assign(reinterpret_cast<const char*>(V.vendor_string.entry),
                          V.vendor_string.length);
            for (uint32_t i = 0; i < V.num_comments; ++i)
                Comments.emplace_back(reinterpret_cast<const char*>(V.comments[i].entry),
                                      V.comments[i].length);
            break;
        }
        case FLAC__METADATA_TYPE_PICTURE:
            PictureMime = M->data.picture.mime_type;
            PictureData.assign(M->data.picture.data,
                               M->data.picture.data + M->data.picture.data_length);
            break;
        case FLAC__METADATA_TYPE_APPLICATION:
            // The stored payload is the four-byte ID followed by the data, and because M->length
            // includes the ID, a length of 10 copies 6 data bytes.
            ApplicationData.assign(M->data.application.id, M->data.application.id + 4);
            ApplicationData.insert(ApplicationData.end(), M->data.application.data,
                                   M->data.application.data + M->length - 4);
            break;
        case FLAC__METADATA_TYPE_CUESHEET:
            CueTracks = M->data.cue_sheet.num_tracks;
            break;
        default:
            break;
        }
    }
    // Decode errors are counted without stopping decoding, and any count above zero makes Decode
    // return false.
    void error_callback(::FLAC__StreamDecoderErrorStatus) override { ++Errors; }
};
