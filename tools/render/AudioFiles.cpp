/*
 * Opens an audio file or standard input as a source of float samples, and writes samples out as
 * WAV, AIFF, FLAC or Ogg Vorbis. openAudioFile recognises the type from the first 12 bytes, not
 * the file's name, and builds the matching Source. That source then hands out frames front to back
 * through read, which returns the frames delivered, 0 at the end, or -1 with a reason in error.
 * createWriter returns a SampleWriter that takes blocks of floats or integer steps and needs one
 * finish call after the last block. A length of -1 frames means not known in advance, on both the
 * reading and the writing side.
 */
#include "tools/render/AudioFiles.h"

#include "core/DemoChords.h"

#include <FLAC/stream_decoder.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

namespace plumo::render
{
namespace
{
constexpr int kFlacCompression = 5; // libFLAC's own default level
// Looked up by its exact text in the encoder's list of quality names in createWriter.
constexpr const char* kOggQuality = "192 kbps";
constexpr uint32_t kUnknownSize = 0xffffffffu; // what a writer into a pipe puts in a WAV's sizes

uint16_t le16 (const uint8_t* p) { return (uint16_t) (p[0] | (p[1] << 8)); }
// Each byte is widened before its shift, because a top byte of 128 or more shifted by 24 would not
// fit a signed int.
uint32_t le32 (const uint8_t* p) { return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24); }

// Used in error texts; 66150 frames at 44100 Hz give "1.500 s". The rate is a divisor, so callers
// pass one already read from a header.
juce::String secondsText (int64_t frames, double rate)
{
    return juce::String ((double) frames / rate, 3) + " s";
}

// Reads exactly n bytes unless the stream ends first; returns how many it read.
int readFully (juce::InputStream& in, void* into, int n)
{
    int got = 0;
    // A pipe may hand over fewer bytes than asked long before it ends, so one short read proves
    // nothing; only 0 or a negative result stops the loop.
    while (got < n)
    {
        const int r = in.read (static_cast<char*> (into) + got, n - got);
        if (r <= 0)
            break;
        got += r;
    }
    return got;
}

// A stream whose first bytes were already read to recognise it, handed out again first.
class RewoundInput : public juce::InputStream
{
public:
    RewoundInput (std::unique_ptr<juce::InputStream> innerIn, juce::MemoryBlock headIn)
        : inner (std::move (innerIn)), head (std::move (headIn))
    {
    }
    // The inner stream still counts the bytes already taken from it, so its total needs no
    // correction for the head.
    juce::int64 getTotalLength() override { return inner->getTotalLength(); }
    // Both parts must be used up: the inner stream may already be at its end while head bytes are
    // still waiting.
    bool isExhausted() override { return position >= (juce::int64) head.getSize() && inner->isExhausted(); }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 p) override
    {
        // Only forward; the framework's readers of a file seek back, and get the file itself.
        if (p < position)
            return false;
        // Moves forward by reading and discarding, which works on a stream that cannot seek. If
        // the stream ends first, the result is false and the position stays where the reading
        // stopped.
        while (position < p)
        {
            char scrap[4096];
            if (read (scrap, (int) std::min<juce::int64> ((juce::int64) sizeof scrap, p - position)) <= 0)
                return false;
        }
        return true;
    }
    // Serves the head first and tops up from the inner stream in the same call. With a 12-byte
    // head at position 0, a request for 20 bytes takes 12 from the head and 8 from the stream.
    int read (void* into, int n) override
    {
        int got = 0;
        if (position < (juce::int64) head.getSize())
        {
            got = (int) std::min<juce::int64> (n, (juce::int64) head.getSize() - position);
            std::memcpy (into, static_cast<const char*> (head.getData()) + position, (size_t) got);
        }
        if (got < n)
        {
            const int r = inner->read (static_cast<char*> (into) + got, n - got);
            // A negative result from the inner stream counts as no bytes, so it cannot move the
            // position back.
            got += std::max (0, r);
        }
        position += got;
        return got;
    }

private:
    std::unique_ptr<juce::InputStream> inner;
    juce::MemoryBlock head;
    // Counted from the first byte of the original stream, head included.
    juce::int64 position = 0;
};

//==============================================================================
class WavSource : public Source
{
public:
    // Reads the header up to the start of the audio data.
    static std::unique_ptr<WavSource> open (std::unique_ptr<juce::InputStream> in, juce::int64 fileLength, juce::String& error)
    {
        // The source is built first and its header read afterwards, so a header that fails simply
        // drops the source and the stream with it.
        std::unique_ptr<WavSource> s (new WavSource (std::move (in)));
        return s->readHeader (fileLength, error) ? std::move (s) : nullptr;
    }

    int channels() const override { return numChannels; }
    double rate() const override { return sampleRate; }
    int64_t length() const override { return frames; }
    SampleFormat format() const override { return { bits, isFloat, false }; }

    // Delivers up to n frames. With a stated length, coming up short is an error; without one, a
    // short block just means the stream ended, and an incomplete last frame is dropped.
    int read (juce::AudioBuffer<float>& into, int n, juce::String& error) override
    {
        // Stops at the stated end of the data, so chunks stored after the audio are never taken
        // for samples.
        if (frames >= 0)
            n = (int) std::min<int64_t> (n, frames - position);
        if (n <= 0)
            return 0;
        bytes.resize ((size_t) n * (size_t) blockAlign);
        const int got = readFully (*input, bytes.data(), (int) bytes.size());
        const int whole = got / blockAlign;
        if (whole < n && frames >= 0)
        {
            // Reached mainly from a pipe: a file with a known length has already been compared
            // with its header in checkData, before the first read.
            error = "its audio data ends after " + secondsText (position + whole, sampleRate) + " (byte "
                  + juce::String (dataStart + (position + whole) * blockAlign) + "); its header states "
                  + secondsText (frames, sampleRate);
            return -1;
        }
        convert (into, whole);
        position += whole;
        return whole;
    }

private:
    explicit WavSource (std::unique_ptr<juce::InputStream> in) : input (std::move (in)) {}

    // Walks the chunks in stream order until the data chunk, leaving the input at the first
    // sample. It reads and discards, never seeks, so it works on a pipe too. The format chunk must
    // come before the data, since a pipe offers no way back.
    bool readHeader (juce::int64 fileLength, juce::String& error)
    {
        uint8_t riff[12];
        if (readFully (*input, riff, 12) < 12 || std::memcmp (riff + 8, "WAVE", 4) != 0
            || (std::memcmp (riff, "RIFF", 4) != 0 && std::memcmp (riff, "RF64", 4) != 0))
            return fail (error, "it is not a WAV file");
        bool haveFormat = false;
        // Counts the bytes consumed so far, beginning after the 12-byte RIFF header, so that
        // dataStart is known without asking the stream.
        juce::int64 offset = 12;
        for (;;)
        {
            uint8_t chunk[8];
            if (readFully (*input, chunk, 8) < 8)
                return fail (error, haveFormat ? "its header ends before any audio data (no data chunk)"
                                               : "its header ends before its format chunk");
            offset += 8;
            const uint32_t size = le32 (chunk + 4);
            if (std::memcmp (chunk, "data", 4) == 0)
            {
                if (! haveFormat)
                    return fail (error, "its audio data comes before its format chunk");
                dataStart = offset;
                return checkData (size, fileLength, error);
            }
            // Chunks are padded to an even length, which the size field leaves out: a size of 5
            // occupies 6 bytes. The sum is 64-bit because 0xffffffff plus its padding byte would
            // wrap to 0.
            const juce::int64 skip = (juce::int64) size + (size & 1);
            if (std::memcmp (chunk, "ds64", 4) == 0)
            {
                // RF64: the sizes that do not fit in 32 bits are here.
                uint8_t ds64[16];
                if (size < 16 || readFully (*input, ds64, 16) < 16 || ! skipBytes (skip - 16))
                    return fail (error, "its header is cut short");
                // The first eight bytes hold the size of the whole file, the next eight the size
                // of the data, low half first. checkData uses it only if the data chunk's own size
                // is 0xffffffff.
                longDataSize = (int64_t) le32 (ds64 + 8) | ((int64_t) le32 (ds64 + 12) << 32);
                offset += skip;
                continue;
            }
            if (std::memcmp (chunk, "fmt ", 4) == 0)
            {
                // Zeroed, with at most 40 bytes taken; whatever a longer chunk holds beyond that
                // is skipped below.
                uint8_t fmt[40] = {};
                const int want = (int) std::min<uint32_t> (size, 40);
                if (size < 16 || readFully (*input, fmt, want) < want)
                    return fail (error, "its format chunk is cut short");
                if (! readFormat (fmt, want, error))
                    return false;
                haveFormat = true;
                if (! skipBytes (skip - want))
                    return fail (error, "its header is cut short");
            }
            else if (! skipBytes (skip))
                return fail (error, "its header ends before any audio data (no data chunk)");
            offset += skip;
        }
    }

    // Takes the fields from the format chunk and rejects what sampleAt cannot convert. After
    // success blockAlign is at least 1, which the divisions in checkData and read depend on.
    bool readFormat (const uint8_t* fmt, int size, juce::String& error)
    {
        int tag = le16 (fmt);
        numChannels = le16 (fmt + 2);
        sampleRate = (double) le32 (fmt + 4);
        blockAlign = le16 (fmt + 12);
        bits = le16 (fmt + 14);
        // The sub-format starts at byte 24, so at least 26 bytes must have been read before its
        // first two can be used.
        if (tag == 0xfffe && size >= 26)
            tag = le16 (fmt + 24); // the sub-format's first two bytes carry the plain tag
        isFloat = tag == 3;
        if (tag != 1 && tag != 3)
            return fail (error, "its samples are in a WAV encoding other than PCM or float (format " + juce::String (tag) + ")");
        const bool pcmDepth = bits == 8 || bits == 16 || bits == 24 || bits == 32;
        if ((isFloat && bits != 32 && bits != 64) || (! isFloat && ! pcmDepth))
            return fail (error, "it holds " + juce::String (bits) + "-bit " + (isFloat ? "float" : "integer") + " samples, which are not read");
        // Frames must be packed without gaps, because convert steps from channel to channel by
        // bits / 8. Two channels of 24 bits need exactly 6 bytes; 24-bit samples stored in 4-byte
        // slots would give 8 and are refused.
        if (numChannels < 1 || blockAlign != numChannels * bits / 8)
            return fail (error, "its format chunk is damaged (" + juce::String (numChannels) + " channels, "
                                    + juce::String (blockAlign) + " bytes per frame)");
        return true;
    }

    // Sets frames from the size in the data chunk, or from the file's length, or to -1 when
    // neither is known. A size of 0 is taken as unknown only when the input has no known length;
    // in a file it really means no audio.
    bool checkData (uint32_t size, juce::int64 fileLength, juce::String& error)
    {
        // A writer into a pipe cannot know the size: the data then runs to the end.
        if ((size == kUnknownSize && longDataSize < 0) || (size == 0 && fileLength < 0))
        {
            frames = fileLength >= 0 ? (fileLength - dataStart) / blockAlign : -1;
            return true;
        }
        frames = size == kUnknownSize && longDataSize >= 0 ? longDataSize / blockAlign : (int64_t) (size / (uint32_t) blockAlign);
        // Example: 16-bit stereo with dataStart 44 and a size of 400000 states 100000 frames. If
        // the file is only 200044 bytes long, 50000 frames are there, and at 44100 Hz the message
        // says 1.134 s against 2.268 s.
        if (fileLength >= 0 && dataStart + (juce::int64) frames * blockAlign > fileLength)
        {
            // Kept from going negative, for a file that ends right at its data chunk.
            const auto there = std::max<juce::int64> (0, (fileLength - dataStart) / blockAlign);
            return fail (error, "its audio data ends after " + secondsText (there, sampleRate) + " (byte "
                                    + juce::String (fileLength) + "); its header states " + secondsText (frames, sampleRate));
        }
        return true;
    }

    bool skipBytes (juce::int64 n)
    {
        char scrap[4096];
        while (n > 0)
        {
            const int want = (int) std::min<juce::int64> (n, (juce::int64) sizeof scrap);
            if (readFully (*input, scrap, want) < want)
                return false;
            n -= want;
        }
        return true;
    }

    static bool fail (juce::String& error, const juce::String& reason)
    {
        error = reason;
        return false;
    }

    // Splits the interleaved bytes into one channel after another. In 24-bit stereo step is 3 and
    // blockAlign 6, so the second channel reads at bytes 3, 9, 15 and so on. The buffer must have
    // at least numChannels channels.
    void convert (juce::AudioBuffer<float>& into, int n) const
    {
        const int step = bits / 8;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* y = into.getWritePointer (ch);
            const uint8_t* p = bytes.data() + ch * step;
            for (int i = 0; i < n; ++i, p += blockAlign)
                y[i] = sampleAt (p);
        }
    }

    // PCM scaled by 2^-(bits-1): exact in float up to 24 bits, so what is written back at
    // the same depth is the same number.
    float sampleAt (const uint8_t* p) const
    {
        if (isFloat && bits == 32)
        {
            float f;
            // The bits are assembled by value and then copied into a float, so the result does not
            // depend on the byte order of the machine.
            const uint32_t u = le32 (p);
            std::memcpy (&f, &u, 4);
            return f;
        }
        if (isFloat)
        {
            const uint64_t u = (uint64_t) le32 (p) | ((uint64_t) le32 (p + 4) << 32);
            double d;
            std::memcpy (&d, &u, 8);
            return (float) d;
        }
        switch (bits)
        {
            // 8-bit WAV is unsigned around 128: byte 0 becomes -1.0, 128 becomes 0.0 and 255
            // becomes 0.9921875.
            case 8: return (float) ((int) p[0] - 128) * (1.0f / 128.0f);
            case 16: return (float) (int16_t) le16 (p) * (1.0f / 32768.0f);
            // The three bytes go to the top of a 32-bit word, and the signed shift down by 8
            // copies the sign along. FF FF FF becomes 0xFFFFFF00, then -1, and so -1/8388608.
            case 24: return (float) ((int32_t) (((uint32_t) p[0] << 8) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 24)) >> 8) * (1.0f / 8388608.0f);
            // 32-bit integers have more digits than a float holds; going through double leaves a
            // single rounding, at the final cast.
            default: return (float) ((double) (int32_t) le32 (p) * (1.0 / 2147483648.0));
        }
    }

    std::unique_ptr<juce::InputStream> input;
    int numChannels = 0, blockAlign = 0, bits = 0;
    bool isFloat = false;
    double sampleRate = 0.0;
    // Byte offset of the first sample, also used to name the byte in error messages.
    juce::int64 dataStart = 0;
    int64_t longDataSize = -1; // from an RF64 file's ds64 chunk
    // frames is -1 when the length is unknown; position counts the frames already handed out.
    int64_t frames = 0, position = 0;
    std::vector<uint8_t> bytes;
};

//==============================================================================
// FLAC through libFLAC itself: the framework's reader hides decoding errors and a stream
// that ends early as silence.
class FlacSource : public Source
{
public:
    static std::unique_ptr<FlacSource> open (std::unique_ptr<juce::InputStream> in, juce::String& error)
    {
        std::unique_ptr<FlacSource> s (new FlacSource (std::move (in)));
        return s->start (error) ? std::move (s) : nullptr;
    }

    ~FlacSource() override
    {
        // Still null if the decoder could not be created. A second finish after the one in read is
        // harmless, as libFLAC then finds nothing left to close.
        if (decoder != nullptr)
        {
            FLAC__stream_decoder_finish (decoder);
            FLAC__stream_decoder_delete (decoder);
        }
    }

    int channels() const override { return numChannels; }
    double rate() const override { return sampleRate; }
    int64_t length() const override { return frames; }
    SampleFormat format() const override { return { bits, false, false }; }

    // Decodes frame by frame until n samples per channel are waiting, then hands them out. Blocks
    // rarely match n: for a request of 1000, a block of 4096 leaves 3096 for later calls. The
    // checks for a full length and a matching checksum run only in a call that finds the queues
    // empty at the end, so a caller must read on until it gets 0 or -1.
    int read (juce::AudioBuffer<float>& into, int n, juce::String& error) override
    {
        while ((int) pending[0].size() < n && ! ended && problem.isEmpty())
        {
            // One call decodes at most one frame and runs writeCallback or errorCallback before it
            // returns; the latter can set problem even when the call itself reports success.
            if (! FLAC__stream_decoder_process_single (decoder))
                problem = "it fails to decode after " + secondsText (decoded, sampleRate);
            const auto state = FLAC__stream_decoder_get_state (decoder);
            if (state == FLAC__STREAM_DECODER_END_OF_STREAM)
                ended = true;
            else if (state == FLAC__STREAM_DECODER_ABORTED || state == FLAC__STREAM_DECODER_SEEK_ERROR)
                ended = true;
        }
        // Catches a stream cut exactly between two frames: the decoder sees an ordinary end there
        // and reports nothing, so only the count against the header gives it away.
        if (problem.isEmpty() && ended && pending[0].empty() && frames >= 0 && decoded < frames)
            problem = "its audio data ends after " + secondsText (decoded, sampleRate) + "; its header states " + secondsText (frames, sampleRate);
        if (problem.isEmpty() && ended && pending[0].empty() && ! md5Checked)
        {
            // Finishing closes the decoder, so this may happen only once; ended keeps the loop
            // above from using it again.
            md5Checked = true;
            // The stream's own checksum of its samples: a damage that decodes cleanly shows here.
            if (! FLAC__stream_decoder_finish (decoder))
                problem = "its audio does not match the checksum in its header";
        }
        // A problem wins over samples still queued, and it is never cleared, so later reads also
        // return -1.
        if (problem.isNotEmpty())
        {
            error = problem;
            return -1;
        }
        const int got = std::min (n, (int) pending[0].size());
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto& q = pending[(size_t) ch];
            std::copy (q.begin(), q.begin() + got, into.getWritePointer (ch));
            q.erase (q.begin(), q.begin() + got);
        }
        return got;
    }

private:
    explicit FlacSource (std::unique_ptr<juce::InputStream> in) : input (std::move (in)) {}

    // Sets up the decoder and reads the metadata only; audio frames are first decoded in read. The
    // object's address goes to libFLAC as callback data, so the source must stay where it was
    // allocated.
    bool start (juce::String& error)
    {
        decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return fail (error, "the FLAC decoder cannot start");
        // libFLAC accepts this setting only before the stream is initialised.
        FLAC__stream_decoder_set_md5_checking (decoder, true);
        // The four null callbacks are seek, tell, length and end-of-file. Without them the decoder
        // reads strictly forward, so files and pipes take the same path.
        if (FLAC__stream_decoder_init_stream (decoder, readCallback, nullptr, nullptr, nullptr, nullptr, writeCallback,
                                              metadataCallback, errorCallback, this)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return fail (error, "the FLAC decoder cannot start");
        // numChannels still being 0 means that no STREAMINFO block came, and without one pending
        // has no queues for read to use.
        if (! FLAC__stream_decoder_process_until_end_of_metadata (decoder) || numChannels == 0)
            return fail (error, problem.isNotEmpty() ? problem : juce::String ("its FLAC header is damaged"));
        // The decoder is content with depths that this class refuses, so metadataCallback leaves
        // its objection in problem, to be picked up here.
        if (problem.isNotEmpty())
            return fail (error, problem);
        return true;
    }

    static bool fail (juce::String& error, const juce::String& reason)
    {
        error = reason;
        return false;
    }

    static FLAC__StreamDecoderReadStatus readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
    {
        auto& self = *static_cast<FlacSource*> (data);
        // Capped at 1 MiB, so the count fits readFully's int; libFLAC asks again for the rest.
        const int got = readFully (*self.input, buffer, (int) std::min<size_t> (*bytes, 1 << 20));
        *bytes = (size_t) got;
        return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    // Called by libFLAC from within process_single for each decoded frame. It puts the samples at
    // the back of the queues, scaled by 2^-(bits-1): at 16 bits, -32768 becomes -1.0.
    static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                         const FLAC__int32* const buffer[], void* data)
    {
        auto& self = *static_cast<FlacSource*> (data);
        const int n = (int) frame->header.blocksize;
        const float scale = 1.0f / (float) (1u << (self.bits - 1));
        for (int ch = 0; ch < self.numChannels; ++ch)
            for (int i = 0; i < n; ++i)
                self.pending[(size_t) ch].push_back ((float) buffer[ch][i] * scale);
        self.decoded += n;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    // Takes the stream's properties from STREAMINFO, which comes before the audio, so bits and the
    // queues are ready when writeCallback first runs.
    static void metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data)
    {
        auto& self = *static_cast<FlacSource*> (data);
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        const auto& info = metadata->data.stream_info;
        self.numChannels = (int) info.channels;
        self.sampleRate = (double) info.sample_rate;
        self.bits = (int) info.bits_per_sample;
        // FLAC writes 0 for an unknown total; as -1 it switches off the length check in read.
        self.frames = info.total_samples > 0 ? (int64_t) info.total_samples : -1;
        self.pending.resize ((size_t) self.numChannels);
        // 24 bits is the most a float holds exactly. The callback returns nothing, so the refusal
        // travels through problem.
        if (self.bits < 4 || self.bits > 24)
            self.problem = "it holds " + juce::String (self.bits) + "-bit samples, which are not read";
    }

    static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data)
    {
        auto& self = *static_cast<FlacSource*> (data);
        // The first reason is kept, since one damaged spot often sets off further errors.
        if (self.problem.isNotEmpty())
            return;
        // With the input used up, a broken frame is most likely the cut end of the file, so the
        // message gives lengths instead of naming damage.
        if (self.input->isExhausted() && self.frames > 0)
        {
            // The last frame stops in the middle: the stream was cut.
            self.problem = "its audio data ends after " + secondsText (self.decoded, self.sampleRate) + "; its header states "
                         + secondsText (self.frames, self.sampleRate);
            return;
        }
        const juce::String what = status == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH ? "a damaged frame (checksum mismatch)"
                                : status == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC      ? "data that is no FLAC frame"
                                                                                              : "a frame it cannot decode";
        // An error can arrive before STREAMINFO has set the rate; 1.0 then avoids a division by
        // zero.
        self.problem = "it fails to decode after " + secondsText (self.decoded, self.sampleRate > 0 ? self.sampleRate : 1.0)
                     + ": " + what;
    }

    std::unique_ptr<juce::InputStream> input;
    FLAC__StreamDecoder* decoder = nullptr;
    int numChannels = 0, bits = 16;
    double sampleRate = 0.0;
    // decoded counts frames put into the queues, which can be ahead of what read has handed out.
    int64_t frames = -1, decoded = 0;
    // One queue per channel; they are filled and emptied together, so the length of the first
    // stands for all.
    std::vector<std::deque<float>> pending;
    bool ended = false, md5Checked = false;
    juce::String problem;
};

//==============================================================================
// Ogg Vorbis through libvorbisfile itself: the framework's reader passes over a hole in
// the stream (a damaged or missing page) without a word.
class OggSource : public Source
{
public:
    static std::unique_ptr<OggSource> open (std::unique_ptr<juce::InputStream> in, juce::String& error)
    {
        std::unique_ptr<OggSource> s (new OggSource (std::move (in)));
        // The null is the close callback: the stream belongs to input, and libvorbisfile must not
        // close it.
        const ov_callbacks callbacks { readCallback, seekCallback, nullptr, tellCallback };
        // The source's own address is what the callbacks get back as data, and file lies inside
        // the same object, so both must stay in place on the heap.
        if (ov_open_callbacks (s.get(), &s->file, nullptr, 0, callbacks) != 0)
        {
            error = "its Ogg Vorbis header is damaged";
            return {};
        }
        // Set only after a successful open, because the destructor may clear file only then.
        s->opened = true;
        const vorbis_info* info = ov_info (&s->file, -1);
        if (info == nullptr)
        {
            error = "its Ogg Vorbis header is damaged";
            return {};
        }
        s->numChannels = info->channels;
        s->sampleRate = (double) info->rate;
        const auto total = ov_pcm_total (&s->file, -1);
        // The total is negative for input that cannot seek, since the length lies in the last
        // page; frames is then -1.
        s->frames = total >= 0 ? (int64_t) total : -1;
        return s;
    }

    ~OggSource() override
    {
        if (opened)
            ov_clear (&file);
    }

    int channels() const override { return numChannels; }
    double rate() const override { return sampleRate; }
    int64_t length() const override { return frames; }
    // Vorbis decodes to float and stores no sample depth, so 32-bit float is stated.
    SampleFormat format() const override { return { 32, true, true }; }

    // Loops because ov_read_float usually returns fewer frames than asked. A result shorter than n
    // therefore means the end of the stream, and 0 that nothing was left.
    int read (juce::AudioBuffer<float>& into, int n, juce::String& error) override
    {
        int got = 0;
        while (got < n)
        {
            float** pcm = nullptr;
            int section = 0;
            const long r = ov_read_float (&file, &pcm, n - got, &section);
            if (r == 0)
                break;
            if (r < 0)
            {
                // The time includes the frames already decoded in this call, although they are not
                // delivered.
                error = "it fails to decode after " + secondsText (position + got, sampleRate)
                      + (r == OV_HOLE ? ": a page is damaged or missing" : ": its data is damaged");
                return -1;
            }
            // pcm points into the decoder's own buffers, which the next call reuses, so the
            // samples are copied at once, behind those already in the block.
            for (int ch = 0; ch < numChannels; ++ch)
                std::copy (pcm[ch], pcm[ch] + r, into.getWritePointer (ch) + got);
            got += (int) r;
        }
        position += got;
        return got;
    }

private:
    explicit OggSource (std::unique_ptr<juce::InputStream> in) : input (std::move (in)) {}

    static size_t readCallback (void* into, size_t size, size_t count, void* data)
    {
        auto& self = *static_cast<OggSource*> (data);
        // Follows fread in returning whole items, not bytes.
        return (size_t) readFully (*self.input, into, (int) (size * count)) / size;
    }

    // Follows fseek: 0 on success, -1 on failure. Refusing whenever the total length is unknown
    // makes libvorbisfile treat the input as unseekable and read it front to back.
    static int seekCallback (void* data, ogg_int64_t offset, int whence)
    {
        auto& in = *static_cast<OggSource*> (data)->input;
        const auto base = whence == SEEK_CUR ? in.getPosition() : whence == SEEK_END ? in.getTotalLength() : 0;
        return in.getTotalLength() >= 0 && in.setPosition (base + offset) ? 0 : -1;
    }

    static long tellCallback (void* data)
    {
        return (long) static_cast<OggSource*> (data)->input->getPosition();
    }

    std::unique_ptr<juce::InputStream> input;
    OggVorbis_File file {};
    bool opened = false;
    int numChannels = 0;
    double sampleRate = 0.0;
    int64_t frames = -1, position = 0;
};

//==============================================================================
// AIFF through the framework's reader.
class FrameworkSource : public Source
{
public:
    // The rate falls back to reader, not r, which is already empty by then; this needs reader to
    // be declared before sampleRate.
    FrameworkSource (std::unique_ptr<juce::AudioFormatReader> r, double exactRate)
        : reader (std::move (r)), sampleRate (exactRate > 0.0 ? exactRate : reader->sampleRate)
    {
    }
    int channels() const override { return (int) reader->numChannels; }
    double rate() const override { return sampleRate; }
    int64_t length() const override { return reader->lengthInSamples; }
    SampleFormat format() const override { return { (int) reader->bitsPerSample, reader->usesFloatingPointData, false }; }

    int read (juce::AudioBuffer<float>& into, int n, juce::String&) override
    {
        // Keeps the request within the file, so the end gives 0 frames rather than padding from
        // the reader.
        n = (int) std::min<int64_t> (n, length() - position);
        if (n <= 0)
            return 0;
        if (reader->usesFloatingPointData)
            reader->read (&into, 0, n, position, true, true);
        else
        {
            // PCM arrives as left-justified 32-bit integers, scaled by 2^-31 each one is
            // exact in float.
            const int channels = into.getNumChannels();
            // One integer buffer per channel, kept between calls. The pointers are set again each
            // time because resizing may move a buffer.
            fixed.resize ((size_t) channels);
            pointers.resize ((size_t) channels);
            for (int ch = 0; ch < channels; ++ch)
            {
                fixed[(size_t) ch].resize ((size_t) n);
                pointers[(size_t) ch] = fixed[(size_t) ch].data();
            }
            reader->read (pointers.data(), channels, position, n, true);
            for (int ch = 0; ch < channels; ++ch)
            {
                const int* x = pointers[(size_t) ch];
                float* y = into.getWritePointer (ch);
                // A 16-bit sample of 1 arrives as 65536, and 65536 / 2^31 is 1/32768, the same
                // scale WavSource uses.
                for (int i = 0; i < n; ++i)
                    y[i] = (float) x[i] * (1.0f / 2147483648.0f);
            }
        }
        position += n;
        return n;
    }

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    double sampleRate;
    std::vector<std::vector<int>> fixed;
    std::vector<int*> pointers;
    int64_t position = 0;
};

// A stereo source of fixed length whose samples are generated, not read. demo carries its state
// from one read to the next, so blocks of any size follow on from each other.
class DemoSource : public Source
{
public:
    // The length is rounded to the nearest frame: 2.5 s at 44100 Hz gives 110250.
    DemoSource (double rateIn, double seconds) : sampleRate (rateIn), frames ((int64_t) std::llround (seconds * rateIn))
    {
        demo.prepare (sampleRate);
    }
    int channels() const override { return 2; }
    double rate() const override { return sampleRate; }
    int64_t length() const override { return frames; }
    SampleFormat format() const override { return { 32, true, false }; }
    int read (juce::AudioBuffer<float>& into, int n, juce::String&) override
    {
        n = (int) std::min<int64_t> (n, frames - position);
        if (n <= 0)
            return 0;
        demo.render (into.getArrayOfWritePointers(), into.getNumChannels(), n);
        position += n;
        return n;
    }

private:
    double sampleRate;
    int64_t frames, position = 0;
    DemoChords demo;
};

uint16_t be16 (const uint8_t* p) { return (uint16_t) ((p[0] << 8) | p[1]); }
uint32_t be32 (const uint8_t* p) { return ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | p[3]; }

// What the framework's AIFF reader does not tell: the exact rate (it keeps the whole
// hertz of the 80-bit number) and whether the sound data is all there.
struct AiffFacts
{
    double rate = 0.0;
    // frames is what the header states, framesThere how many the file has room for; openAudioFile
    // refuses the file if the second is smaller.
    int64_t frames = 0, framesThere = 0;
};

// Walks the chunks by absolute offset, so it needs a stream that can seek. It returns nothing if
// the chunks run out before sound data that follows a COMM chunk is found.
std::optional<AiffFacts> readAiffFacts (juce::InputStream& in)
{
    const auto fileLength = in.getTotalLength();
    uint8_t form[12];
    if (readFully (in, form, 12) < 12)
        return {};
    AiffFacts facts;
    int blockAlign = 0;
    bool haveFormat = false;
    for (juce::int64 offset = 12;;)
    {
        uint8_t chunk[8];
        if (! in.setPosition (offset) || readFully (in, chunk, 8) < 8)
            return {};
        const uint32_t size = be32 (chunk + 4);
        if (std::memcmp (chunk, "COMM", 4) == 0)
        {
            uint8_t comm[18];
            if (size < 18 || readFully (in, comm, 18) < 18)
                return {};
            // Sample sizes are rounded up to whole bytes: 12 bits take 2 bytes, 20 bits take 3.
            blockAlign = be16 (comm) * ((be16 (comm + 6) + 7) / 8);
            facts.frames = be32 (comm + 2);
            // The rate is an 80-bit float: a sign bit, 15 exponent bits with a bias of 16383, and
            // a 64-bit mantissa with its leading 1 written out. For 44100 Hz the exponent bytes 40
            // 0E give 15.
            const int exponent = ((comm[8] & 0x7f) << 8 | comm[9]) - 16383;
            uint64_t mantissa = 0;
            for (int i = 0; i < 8; ++i)
                mantissa = (mantissa << 8) | comm[10 + i];
            // The mantissa is a whole number, so 63 is taken off the exponent. For 44100 Hz it is
            // 44100 * 2^48, and 15 - 63 = -48 brings it back to 44100.
            facts.rate = std::ldexp ((double) mantissa, exponent - 63);
            haveFormat = true;
        }
        else if (std::memcmp (chunk, "SSND", 4) == 0 && haveFormat && blockAlign > 0)
        {
            uint8_t dataOffset[4];
            if (readFully (in, dataOffset, 4) < 4)
                return {};
            // Past the 8-byte chunk header lie two 4-byte fields, the data offset and the block
            // size; the samples start that offset further on.
            const auto start = offset + 16 + (juce::int64) be32 (dataOffset);
            facts.framesThere = std::max<juce::int64> (0, (fileLength - start) / blockAlign);
            return facts;
        }
        // Counted from the chunk's start, however much of it was read, plus the padding byte after
        // an odd size.
        offset += 8 + (juce::int64) size + (size & 1);
    }
}

// WAV and AIFF need all 12 bytes, as RIFF and FORM also head other kinds of file; the form type at
// byte 8 decides.
std::optional<FileType> typeByContent (const uint8_t* head, int n)
{
    if (n >= 12 && (std::memcmp (head, "RIFF", 4) == 0 || std::memcmp (head, "RF64", 4) == 0) && std::memcmp (head + 8, "WAVE", 4) == 0)
        return FileType::wav;
    if (n >= 12 && std::memcmp (head, "FORM", 4) == 0 && (std::memcmp (head + 8, "AIFF", 4) == 0 || std::memcmp (head + 8, "AIFC", 4) == 0))
        return FileType::aiff;
    // A FLAC file may carry an ID3 tag in front, which libFLAC skips. Other files start with ID3
    // too; without a STREAMINFO block they are turned down in FlacSource::start.
    if (n >= 4 && (std::memcmp (head, "fLaC", 4) == 0 || std::memcmp (head, "ID3", 3) == 0))
        return FileType::flac;
    if (n >= 4 && std::memcmp (head, "OggS", 4) == 0)
        return FileType::ogg;
    return {};
}
} // namespace

// Ignores case and expects the bare name, without a dot; an unknown name gives an empty result.
std::optional<FileType> fileTypeNamed (const juce::String& name)
{
    const auto n = name.toLowerCase();
    if (n == "wav" || n == "wave")
        return FileType::wav;
    if (n == "aiff" || n == "aif")
        return FileType::aiff;
    if (n == "flac")
        return FileType::flac;
    if (n == "ogg")
        return FileType::ogg;
    return {};
}

const char* fileTypeName (FileType type)
{
    switch (type)
    {
        case FileType::wav: return "WAV";
        case FileType::aiff: return "AIFF";
        case FileType::flac: return "FLAC";
        case FileType::ogg: return "Ogg Vorbis";
    }
    return "";
}

// The input is read once to recognise its type. WAV and FLAC carry on with that same stream, as
// does Ogg from standard input; an Ogg or AIFF file is opened again, because its reader needs to
// seek back. On failure the result is null and error says why.
std::unique_ptr<Source> openAudioFile (const juce::File& file, bool fromStandardInput, juce::String& error)
{
    std::unique_ptr<juce::InputStream> in;
    // Stays -1 for standard input, which tells WavSource that it cannot compare the header with
    // the real length.
    juce::int64 length = -1;
    if (fromStandardInput)
        in = platform::standardInput();
    else
    {
        auto stream = std::make_unique<juce::FileInputStream> (file);
        if (! stream->openedOk())
        {
            error = stream->getStatus().getErrorMessage().toLowerCase();
            if (error.isEmpty())
                error = "it cannot be opened";
            return {};
        }
        length = stream->getTotalLength();
        in = std::move (stream);
    }

    juce::MemoryBlock head (12);
    const int n = readFully (*in, head.getData(), 12);
    // Cut to what was really read, otherwise RewoundInput would replay bytes that were never in a
    // short input.
    head.setSize ((size_t) n);
    const auto type = typeByContent (static_cast<const uint8_t*> (head.getData()), n);
    if (! type)
    {
        error = n == 0 ? "it is empty" : "it is not a WAV, AIFF, FLAC or Ogg Vorbis file";
        return {};
    }
    auto rewound = std::make_unique<RewoundInput> (std::move (in), std::move (head));
    if (*type == FileType::wav)
        return WavSource::open (std::move (rewound), length, error);
    if (*type == FileType::flac)
        return FlacSource::open (std::move (rewound), error);
    if (*type == FileType::ogg && fromStandardInput)
        return OggSource::open (std::move (rewound), error); // read without seeking
    if (fromStandardInput)
    {
        error = juce::String ("standard input takes WAV, FLAC or Ogg Vorbis, not ") + fileTypeName (*type);
        return {};
    }

    // Closes the first stream; the readers below start again from the file's first byte.
    rewound.reset();
    if (*type == FileType::ogg)
        return OggSource::open (std::make_unique<juce::FileInputStream> (file), error);
    double exactRate = 0.0;
    if (*type == FileType::aiff)
    {
        juce::FileInputStream header (file);
        const auto facts = readAiffFacts (header);
        if (! facts)
        {
            error = "its AIFF header is damaged or has no sound data";
            return {};
        }
        // Checked here because FrameworkSource::read reports no errors, so a cut file would go
        // unnoticed later.
        if (facts->framesThere < facts->frames)
        {
            error = "its audio data ends after " + secondsText (facts->framesThere, facts->rate) + "; its header states "
                  + secondsText (facts->frames, facts->rate);
            return {};
        }
        exactRate = facts->rate;
    }
    juce::AiffAudioFormat aiff;
    // The framework takes ownership of the stream, and the true makes it delete the stream if no
    // reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (aiff.createReaderFor (new juce::FileInputStream (file), true));
    if (reader == nullptr)
    {
        error = "its AIFF header is damaged";
        return {};
    }
    return std::make_unique<FrameworkSource> (std::move (reader), exactRate);
}

std::unique_ptr<Source> openDemo (double rate, double seconds)
{
    return std::make_unique<DemoSource> (rate, seconds);
}

//==============================================================================
namespace
{
// Writes a WAV whose header is complete before the first sample (sizes known in advance,
// float with its cbSize and fact chunk), so it can go into a pipe; the sizes are corrected
// at the end when the output can seek and the length was not known.
class WavWriter : public SampleWriter
{
public:
    WavWriter (const OutputShape& shapeIn, platform::CheckedOutput& outIn) : shape (shapeIn), out (outIn)
    {
        // Bytes per frame; 24-bit stereo gives 6.
        blockAlign = shape.channels * shape.bits / 8;
    }

    bool start() { return writeHeader (shape.frames); }

    // Interleaves the raw bits of the floats, four bytes each, so the shape must be 32-bit float
    // for blockAlign to match.
    bool writeFloat (const float* const* channels, int n) override
    {
        bytes.resize ((size_t) n * (size_t) blockAlign);
        uint8_t* p = bytes.data();
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < shape.channels; ++ch, p += 4)
            {
                uint32_t u;
                std::memcpy (&u, channels[ch] + i, 4);
                put32 (p, u);
            }
        return emit (n);
    }

    // Takes integers already at the output depth and writes their low bytes, lowest first: at 16
    // bits, -2 becomes FE FF. Values out of range for the depth would lose their upper bits.
    bool writeSteps (const int* const* channels, int n) override
    {
        bytes.resize ((size_t) n * (size_t) blockAlign);
        const int step = shape.bits / 8;
        uint8_t* p = bytes.data();
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < shape.channels; ++ch, p += step)
            {
                const auto v = (uint32_t) channels[ch][i];
                if (step == 1)
                    p[0] = (uint8_t) (channels[ch][i] + 128); // 8-bit WAV is unsigned
                else
                    for (int b = 0; b < step; ++b)
                        p[b] = (uint8_t) (v >> (8 * b));
            }
        return emit (n);
    }

    bool finish() override
    {
        // Chunks must fill an even number of bytes. Three mono frames of 24 bits make 9, so one
        // zero byte follows; the RIFF size counts it, the data size does not.
        const int64_t dataBytes = written * blockAlign;
        if ((dataBytes & 1) != 0)
            out.writeByte (0);
        if (written != shape.frames)
        {
            // The new header has the same length as the first, so it covers only that; the
            // position then returns to the end of the audio.
            const auto end = out.getPosition();
            if (! out.setPosition (0))
                return shape.frames < 0; // into a pipe the sizes stay unknown, as such writers leave them
            writeHeader (written);
            out.setPosition (end);
        }
        out.flush();
        return ! out.failed();
    }

private:
    static void put32 (uint8_t* p, uint32_t v)
    {
        for (int b = 0; b < 4; ++b)
            p[b] = (uint8_t) (v >> (8 * b));
    }

    bool emit (int n)
    {
        written += n;
        return out.write (bytes.data(), bytes.size());
    }

    // Builds the header in memory and writes it in one piece: 44 bytes for PCM, 58 for float. A
    // negative frame count puts kUnknownSize into every size field that depends on the length.
    bool writeHeader (int64_t frames)
    {
        const bool isFloat = shape.isFloat;
        const uint32_t fmtSize = isFloat ? 18 : 16;
        const uint32_t factSize = isFloat ? 12 : 0;
        const int64_t dataBytes = frames * blockAlign;
        const uint32_t dataSize = frames < 0 ? kUnknownSize : (uint32_t) dataBytes;
        // Everything after the first 8 bytes: "WAVE", the fmt chunk, the fact chunk if there is
        // one, the data header, the samples and their padding. For PCM this is 36 plus the data.
        const uint32_t riffSize = frames < 0 ? kUnknownSize
                                             : (uint32_t) (4 + 8 + fmtSize + factSize + 8 + dataBytes + (dataBytes & 1));
        juce::MemoryOutputStream h;
        h.write ("RIFF", 4);
        h.writeInt ((int) riffSize);
        h.write ("WAVEfmt ", 8);
        h.writeInt ((int) fmtSize);
        h.writeShort ((short) (isFloat ? 3 : 1));
        h.writeShort ((short) shape.channels);
        h.writeInt ((int) shape.rate);
        h.writeInt ((int) shape.rate * blockAlign);
        h.writeShort ((short) blockAlign);
        h.writeShort ((short) shape.bits);
        if (isFloat)
        {
            h.writeShort (0); // cbSize: no extension follows
            h.write ("fact", 4);
            h.writeInt (4);
            h.writeInt ((int) (frames < 0 ? kUnknownSize : (uint32_t) frames));
        }
        h.write ("data", 4);
        h.writeInt ((int) dataSize);
        return out.write (h.getData(), h.getDataSize());
    }

    OutputShape shape;
    // Only referred to, so the output must outlive the writer.
    platform::CheckedOutput& out;
    int blockAlign = 0;
    int64_t written = 0;
    std::vector<uint8_t> bytes;
};

// Hands the framework's writer an output it may own and delete, while the real one stays
// with the render, which checks and closes it.
class BorrowedOutput : public juce::OutputStream
{
public:
    explicit BorrowedOutput (platform::CheckedOutput& o) : out (o) {}
    void flush() override { out.flush(); }
    bool setPosition (juce::int64 p) override { return out.setPosition (p); }
    juce::int64 getPosition() override { return out.getPosition(); }
    bool write (const void* data, size_t n) override { return out.write (data, n); }

private:
    platform::CheckedOutput& out;
};

// Passes blocks to one of the framework's encoders. Each write also asks the real output whether
// it has failed, in case the encoder's own result does not show it. No block may follow finish,
// which deletes the encoder.
class FrameworkWriter : public SampleWriter
{
public:
    FrameworkWriter (std::unique_ptr<juce::AudioFormatWriter> w, int bitsIn, platform::CheckedOutput& o)
        : writer (std::move (w)), bits (bitsIn), out (o)
    {
    }

    bool writeFloat (const float* const* channels, int n) override
    {
        return writer->writeFromFloatArrays (channels, (int) writer->getNumChannels(), n) && ! out.failed();
    }

    bool writeSteps (const int* const* channels, int n) override
    {
        // The framework takes integers left-justified in 32 bits, null-terminated.
        const int count = (int) writer->getNumChannels();
        fixed.resize ((size_t) count);
        // The extra entry stays null and marks the end of the channel list.
        pointers.assign ((size_t) count + 1, nullptr);
        for (int ch = 0; ch < count; ++ch)
        {
            fixed[(size_t) ch].resize ((size_t) n);
            // At 16 bits a step of 1 becomes 65536. The shift is done unsigned, so negative values
            // keep their bit pattern; bits must be above 0, as a shift by 32 is undefined.
            for (int i = 0; i < n; ++i)
                fixed[(size_t) ch][(size_t) i] = (int) ((uint32_t) channels[ch][i] << (32 - bits));
            pointers[(size_t) ch] = fixed[(size_t) ch].data();
        }
        return writer->write (pointers.data(), n) && ! out.failed();
    }

    bool finish() override
    {
        // Must come before the flush and the check, since deleting the encoder still writes to the
        // output.
        writer.reset(); // writes the header or the last pages
        out.flush();
        return ! out.failed();
    }

private:
    std::unique_ptr<juce::AudioFormatWriter> writer;
    int bits;
    platform::CheckedOutput& out;
    std::vector<std::vector<int>> fixed;
    std::vector<const int*> pointers;
};
} // namespace

// The depths on offer for each type. Ogg Vorbis stores no depth, so its list is empty; the FLAC
// depths lie within what FlacSource reads back.
juce::Array<int> depthsOf (FileType type)
{
    switch (type)
    {
        case FileType::wav: return { 8, 16, 24, 32 };
        case FileType::aiff: return { 8, 16, 24 };
        case FileType::flac: return { 16, 24 };
        case FileType::ogg: return {};
    }
    return {};
}

// Returns null when the format cannot hold the shape or the framework offers no encoder for it.
// The caller keeps out, which has to live as long as the writer.
std::unique_ptr<SampleWriter> createWriter (const OutputShape& shape, platform::CheckedOutput& out)
{
    if (shape.type == FileType::wav)
    {
        const int64_t dataBytes = shape.frames * shape.channels * (shape.bits / 8);
        // WAV sizes are 32-bit. The 64 bytes of room cover the at most 51 that the header fields
        // and padding add to the RIFF size, and keep a real size from equalling kUnknownSize. An
        // unknown length is negative and passes.
        if (dataBytes > (int64_t) kUnknownSize - 64)
            return {};
        auto w = std::make_unique<WavWriter> (shape, out);
        w->start();
        return w;
    }
    std::unique_ptr<juce::AudioFormat> format;
    int quality = 0;
    if (shape.type == FileType::aiff)
        format = std::make_unique<juce::AiffAudioFormat>();
    else if (shape.type == FileType::flac)
    {
        format = std::make_unique<juce::FlacAudioFormat>();
        quality = kFlacCompression;
    }
    else
    {
        format = std::make_unique<juce::OggVorbisAudioFormat>();
        // A name missing from the list gives -1, which is raised to 0, the first option.
        quality = juce::jmax (0, format->getQualityOptions().indexOf (kOggQuality));
    }
    const int bits = shape.type == FileType::ogg ? 16 : shape.bits; // the encoder takes floats; the number is passed through
    auto* stream = new BorrowedOutput (out);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream, shape.rate, (unsigned int) shape.channels, bits, {}, quality));
    if (writer == nullptr)
    {
        // The framework takes over the stream only when it returns a writer; after a refusal it is
        // still ours to delete.
        delete stream;
        return {};
    }
    return std::make_unique<FrameworkWriter> (std::move (writer), bits, out);
}
} // namespace plumo::render
