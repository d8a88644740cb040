/*
 * Turns a job into a finished audio file in two passes. checkJob opens the input and tests the
 * output without writing; renderJob opens the input again, pulls blocks from a Source, runs them
 * through its own processor and pushes them into a Sink. The output grows in a temporary sibling
 * that is renamed into place at the end, or deleted if rendering fails. Errors travel as text,
 * where empty means success. Jobs running side by side write to no common state but the two
 * atomics in RunState.
 */
#include "tools/render/RenderJob.h"

#include "core/DemoChords.h"

#include <cmath>
#include <filesystem>
#include <system_error>

namespace plumo::render
{
namespace
{
constexpr int kFlacCompression = 5; // libFLAC's own default level
// Looked up by its text in the encoder's list of quality names, so it has to match an entry there
// exactly.
constexpr const char* kOggQuality = "192 kbps";

// What a render reads from: a file through its reader, or the demo chords.
class Source
{
public:
    virtual ~Source() = default;
    virtual int channels() const = 0;
    virtual double rate() const = 0;
    virtual int64_t length() const = 0;
    // Fills the first n frames of every channel of `into`, reading on from the last call.
    virtual bool read (juce::AudioBuffer<float>& into, int n) = 0;
};

// Reads a file in order, keeping its own position. Whatever the file's sample format, the caller
// gets floats.
class FileSource : public Source
{
public:
    explicit FileSource (std::unique_ptr<juce::AudioFormatReader> r) : reader (std::move (r)) {}
    int channels() const override { return (int) reader->numChannels; }
    double rate() const override { return reader->sampleRate; }
    int64_t length() const override { return reader->lengthInSamples; }
    bool read (juce::AudioBuffer<float>& into, int n) override
    {
        bool ok = true;
        // Files that store floats are read straight into the buffer; the others take the integer
        // path below, where the scaling is under this class's control.
        if (reader->usesFloatingPointData)
            ok = reader->read (&into, 0, n, position, true, true);
        else
        {
            // PCM arrives as left-justified 32-bit integers; scaled by 2^-31 each one is
            // exact in float, so what is written back at the same depth is the same number.
            const int channels = into.getNumChannels();
            // The scratch buffers are kept between calls. A shorter last block only shrinks them,
            // which does not allocate again.
            fixed.resize ((size_t) channels);
            pointers.resize ((size_t) channels);
            for (int ch = 0; ch < channels; ++ch)
            {
                fixed[(size_t) ch].resize ((size_t) n);
                pointers[(size_t) ch] = fixed[(size_t) ch].data();
            }
            ok = reader->read (pointers.data(), channels, position, n, true);
            for (int ch = 0; ch < channels; ++ch)
            {
                const int* x = pointers[(size_t) ch];
                float* y = into.getWritePointer (ch);
                // A 16-bit sample of 16384 arrives as 16384 * 65536 = 1073741824 and becomes 0.5.
                // Sink multiplies 0.5 by 32768 and is back at 16384.
                for (int i = 0; i < n; ++i)
                    y[i] = (float) x[i] * kFromFixed;
            }
        }
        // Moves on even after a failed read; the render loop stops at the first failure, so that
        // position is not used again.
        position += n;
        return ok;
    }

private:
    // 2^-31, a power of two, so the multiplication changes only the exponent and adds no rounding
    // of its own.
    static constexpr float kFromFixed = 1.0f / 2147483648.0f;
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::vector<std::vector<int>> fixed;
    std::vector<int*> pointers;
    int64_t position = 0;
};

// Makes the demo chords at the requested rate. It always has two channels and cannot fail, so a
// demo render takes the same path as a stereo file.
class DemoSource : public Source
{
public:
    // The length is rounded to whole frames: 0.001 seconds at 8000 Hz is 8 frames.
    DemoSource (double rateIn, double seconds)
        : sampleRate (rateIn), frames ((int64_t) std::llround (seconds * rateIn))
    {
        demo.prepare (sampleRate);
    }
    int channels() const override { return 2; }
    double rate() const override { return sampleRate; }
    int64_t length() const override { return frames; }
    bool read (juce::AudioBuffer<float>& into, int n) override
    {
        demo.render (into.getArrayOfWritePointers(), into.getNumChannels(), n);
        return true;
    }

private:
    double sampleRate;
    int64_t frames;
    DemoChords demo;
};

juce::String nameOf (const juce::File& file)
{
    return file.getFullPathName();
}

// Opens what the job reads from, or returns null with the reason in error. checkJob and renderJob
// both come through here, so a file that changed between the two is tested again.
std::unique_ptr<Source> openSource (const Job& job, const Options& options, juce::AudioFormatManager& formats, juce::String& error)
{
    // An empty input path stands for the demo, whose rate and length come from the options instead
    // of a file header.
    if (job.input == juce::File())
        return std::make_unique<DemoSource> (options.demoRate, options.demoSeconds);

    if (! job.input.existsAsFile())
    {
        error = "cannot read " + nameOf (job.input) + ": no such file";
        return {};
    }
    // The reader belongs to the caller, so it is held at once and is released on each of the
    // refusals below.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (job.input));
    if (reader == nullptr)
    {
        error = "cannot read " + nameOf (job.input) + ": not a WAV, AIFF, FLAC or Ogg Vorbis file";
        return {};
    }
    if (reader->numChannels < 1 || reader->numChannels > 2)
    {
        error = "cannot render " + nameOf (job.input) + ": it has " + juce::String (reader->numChannels)
              + " channels, and only mono and stereo are taken";
        return {};
    }
    // Later code divides by the rate and counts up to the length. A length of 0 is accepted and
    // gives an output without audio.
    if (reader->sampleRate < 1.0 || reader->lengthInSamples < 0)
    {
        error = "cannot read " + nameOf (job.input) + ": its header gives no usable rate or length";
        return {};
    }
    return std::make_unique<FileSource> (std::move (reader));
}

// How the output is to be written. The format pointer belongs to the AudioFormatManager that was
// searched, so that manager must outlive this struct.
struct OutputFormat
{
    juce::AudioFormat* format = nullptr;
    int bits = 0;
    int quality = 0;
    bool pcm = false; // integer samples (WAV, AIFF, FLAC at 16 or 24 bits)
};

// Writes float blocks; PCM is rounded to the nearest step of its depth with the scale of
// the reading side (2^(bits-1)), so a sample read from a file of that depth and not
// changed comes back bit for bit. Full scale and beyond clip to the largest step.
class Sink
{
public:
    // For float and Ogg output bits is set to 0, which makes write pass the samples through. The
    // scratch space is sized here, so write must not be given more than block frames. The extra
    // pointer stays null to end the list.
    Sink (juce::AudioFormatWriter& w, const OutputFormat& f, int channels, int block)
        : writer (w), bits (f.pcm ? f.bits : 0), fixed ((size_t) channels, std::vector<int> ((size_t) block)),
          pointers ((size_t) channels + 1, nullptr)
    {
    }

    bool write (const juce::AudioBuffer<float>& samples, int n)
    {
        if (bits == 0)
            return writer.writeFromAudioSampleBuffer (samples, 0, n);
        // At 16 bits the scale is 32768 and the shift 16. A sample of 0.5 becomes step 16384, and
        // 1.0 becomes 32768, which is limited to 32767.
        const double scale = std::ldexp (1.0, bits - 1);
        const int shift = 32 - bits;
        for (int ch = 0; ch < samples.getNumChannels(); ++ch)
        {
            const float* x = samples.getReadPointer (ch);
            int* y = fixed[(size_t) ch].data();
            for (int i = 0; i < n; ++i)
            {
                const double q = juce::jlimit (-scale, scale - 1.0, (double) std::lrint (x[i] * scale));
                // The writer takes samples in the top bits of a 32-bit integer. Multiplying in 64
                // bits moves negative steps up too, without shifting a negative number: -32768 *
                // 65536 still fits an int.
                y[i] = (int) ((int64_t) q * ((int64_t) 1 << shift));
                // Counts samples beyond full scale only. A sample of exactly 1.0 lands on the
                // largest step and is not counted.
                clipped += std::abs (x[i]) > 1.0f;
            }
            pointers[(size_t) ch] = y;
        }
        return writer.write (pointers.data(), n);
    }

    int64_t clipped = 0;

private:
    juce::AudioFormatWriter& writer;
    int bits;
    std::vector<std::vector<int>> fixed;
    std::vector<const int*> pointers; // null-terminated, as the writer wants
};

// Chooses format, depth and quality from the output's extension and --bits. On a conflict it sets
// error and returns an empty struct, so callers must look at error before using the result.
OutputFormat outputFormatFor (const juce::File& output, const Options& options, juce::AudioFormatManager& formats, juce::String& error)
{
    OutputFormat out;
    out.format = formats.findFormatForFileExtension (output.getFileExtension());
    if (out.format == nullptr)
    {
        error = "cannot tell the format of " + nameOf (output) + " from its extension: use .wav, .aiff, .flac or .ogg";
        return {};
    }
    const bool isOgg = dynamic_cast<juce::OggVorbisAudioFormat*> (out.format) != nullptr;
    const bool isWav = dynamic_cast<juce::WavAudioFormat*> (out.format) != nullptr;
    if (isOgg)
    {
        if (options.bits != 0)
        {
            error = "--bits does not apply to Ogg Vorbis output (" + nameOf (output) + ")";
            return {};
        }
        out.bits = 16; // the encoder takes floats; the number is only passed through
        // indexOf gives -1 if the encoder does not list this quality; the first entry is used
        // then.
        out.quality = juce::jmax (0, out.format->getQualityOptions().indexOf (kOggQuality));
        return out;
    }
    // An options.bits of 0 means that --bits was not given, and 24 is taken. A depth of 32 means
    // float, so it skips the integer rounding in Sink.
    out.bits = options.bits != 0 ? options.bits : 24;
    out.pcm = out.bits != 32;
    if (out.bits == 32 && ! isWav)
    {
        error = "32-bit float is written to WAV only, not to " + nameOf (output) + " (use --bits 16 or 24)";
        return {};
    }
    if (dynamic_cast<juce::FlacAudioFormat*> (out.format) != nullptr)
        out.quality = kFlacCompression;
    return out;
}

// Tells whether two paths lead to the same file, however they are spelled.
bool sameFile (const juce::File& a, const juce::File& b)
{
    namespace fs = std::filesystem;
    std::error_code e1, e2;
    const fs::path pa (a.getFullPathName().toStdString()), pb (b.getFullPathName().toStdString());
    // Two existing files are compared by identity, which also catches links. If either is missing,
    // the paths are compared after resolving the part that exists. The error codes keep these
    // calls from throwing.
    if (fs::exists (pa, e1) && fs::exists (pb, e2))
        return fs::equivalent (pa, pb, e1);
    return fs::weakly_canonical (pa, e1) == fs::weakly_canonical (pb, e2);
}

// A silent signal has no finite level and prints as -inf; 0.5 prints as -6.0.
juce::String decibels (double linear)
{
    return linear > 0.0 ? juce::String (20.0 * std::log10 (linear), 1) : juce::String ("-inf");
}

juce::String channelText (int channels)
{
    return channels == 1 ? "mono" : "stereo";
}
} // namespace

// The input test comes before the look at force, so --force cannot turn an input into an output.
// It covers every input of the run, so one job cannot replace what another still has to read.
juce::String checkWritable (const juce::File& output, const juce::Array<juce::File>& inputs, bool force)
{
    for (const auto& input : inputs)
        if (sameFile (input, output))
            return nameOf (output) + " is an input: plumo-render never writes over its input";
    if (output.isDirectory())
        return nameOf (output) + " is a folder";
    if (! output.getParentDirectory().isDirectory())
        return "cannot write " + nameOf (output) + ": its folder does not exist";
    if (output.exists() && ! force)
        return nameOf (output) + " exists (--force replaces it)";
    return {};
}

juce::String checkJob (Job& job, const Options& options, juce::AudioFormatManager& formats)
{
    juce::String error;
    // Opened only to be examined, and closed again when this function returns.
    auto source = openSource (job, options, formats, error);
    if (source == nullptr)
        return error;
    job.length = source->length();
    // Only the error matters here; renderJob asks again for the format, from a manager of its own.
    outputFormatFor (job.output, options, formats, error);
    if (error.isNotEmpty())
        return error;
    return checkWritable (job.output, options.inputs, options.force);
}

// In the same folder as the target, so the final rename stays on one file system. The random part
// keeps two runs writing the same output from sharing a temporary file.
juce::File temporarySibling (const juce::File& file)
{
    return file.getSiblingFile ("." + file.getFileName() + "." + juce::Uuid().toString().substring (0, 12) + ".part");
}

juce::String moveIntoPlace (const juce::File& temporary, const juce::File& target)
{
    std::error_code error;
    // Replaces an existing target, so the caller must have settled beforehand whether that is
    // allowed.
    std::filesystem::rename (temporary.getFullPathName().toStdString(), target.getFullPathName().toStdString(), error);
    if (! error)
        return {};
    // A failed rename leaves the target alone and removes the finished temporary, so nothing is
    // left beside it.
    temporary.deleteFile();
    return "cannot write " + nameOf (target) + ": " + juce::String (error.message());
}

// Either the whole data appears under the final name or nothing does: a failed write ends before
// the target is touched.
juce::String writeWhole (const juce::File& file, const juce::MemoryBlock& data)
{
    const auto temporary = temporarySibling (file);
    if (! temporary.replaceWithData (data.getData(), data.getSize()))
    {
        temporary.deleteFile();
        return "cannot write " + nameOf (file);
    }
    return moveIntoPlace (temporary, file);
}

JobResult renderJob (const Job& job, const Options& options, RunState& run)
{
    // Made per job because this runs on several threads at once. It has to live to the end of the
    // function, as out.format points into it.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::String error;
    auto source = openSource (job, options, formats, error);
    const auto out = source != nullptr ? outputFormatFor (job.output, options, formats, error) : OutputFormat {};
    // error covers both steps above; source is not null once this line is passed.
    if (error.isNotEmpty())
        return { false, error };

    const int channels = source->channels();
    const double rate = source->rate();
    const int block = options.block;

    // One processor per file, set up as a host sets up a plug-in it loads with a session:
    // the layout, the settings, then prepare.
    PlumoProcessor processor;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! processor.setBusesLayout (layout))
        return { false, "cannot render " + nameOf (job.input) + ": the processor refused its channel layout" };
    applySettings (processor, options.settings);
    // The processor is told the rate and the largest block before prepareToPlay. Later blocks may
    // be shorter than this but never longer.
    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);

    const auto temporary = temporarySibling (job.output);
    std::unique_ptr<juce::AudioFormatWriter> writer;
    auto stream = std::make_unique<juce::FileOutputStream> (temporary);
    if (! stream->openedOk())
        return { false, "cannot write " + nameOf (job.output) + ": " + stream->getStatus().getErrorMessage() };
    // The writer takes over the stream only if it is created. Otherwise the stream is still ours
    // and must be closed before its file is deleted.
    writer.reset (out.format->createWriterFor (stream.get(), rate, (unsigned int) channels, out.bits, {}, out.quality));
    if (writer != nullptr)
        stream.release(); // the writer owns it now
    else
        stream.reset();
    if (writer == nullptr)
    {
        temporary.deleteFile();
        return { false, "cannot write " + nameOf (job.output) + " as " + out.format->getFormatName()
                            + " at " + juce::String (rate, 0) + " Hz, " + juce::String (out.bits) + " bits" };
    }

    Sink sink (*writer, out, channels, block);
    // The processor works in place, so the input is kept in dry to be compared with the output
    // afterwards.
    juce::AudioBuffer<float> dry (channels, block), wet (channels, block);
    juce::MidiBuffer midi;
    double peak = 0.0, layerEnergy = 0.0;
    const bool listen = processor.parameters.getRawParameterValue ("listen")->load() > 0.5f; // a state may set it too
    bool ok = true;
    for (int64_t position = 0; position < source->length() && ok; position += block)
    {
        // Looked at once per block, so an interrupt waits for at most one block of each running
        // file.
        if (run.cancelled.load())
        {
            ok = false;
            error = "interrupted";
            break;
        }
        // The last block holds what is left: 1000 frames in blocks of 512 are 512 and then 488.
        const int n = (int) std::min<int64_t> (block, source->length() - position);
        dry.clear();
        if (! source->read (dry, n))
        {
            ok = false;
            error = "cannot read " + nameOf (job.input) + " to its end";
            break;
        }
        for (int ch = 0; ch < channels; ++ch)
            wet.copyFrom (ch, 0, dry, ch, 0, n);
        // A view on wet without a copy, cut to n frames so that the processor and the sink never
        // see the unused tail.
        juce::AudioBuffer<float> hostBlock (wet.getArrayOfWritePointers(), channels, n);
        processor.processBlock (hostBlock, midi);

        for (int ch = 0; ch < channels; ++ch)
        {
            const float* y = hostBlock.getReadPointer (ch);
            const float* x = dry.getReadPointer (ch);
            for (int i = 0; i < n; ++i)
            {
                peak = std::max (peak, (double) std::abs (y[i]));
                // With listen on, the output already is the layer by itself. Otherwise the layer
                // is what the processor added, output minus input.
                const double layer = listen ? y[i] : (double) y[i] - x[i];
                layerEnergy += layer * layer;
            }
        }
        if (! sink.write (hostBlock, n))
        {
            ok = false;
            error = "cannot write " + nameOf (job.output) + " (disk full?)";
        }
        // Counts frames, not samples, to match the total of job lengths that the progress bar
        // divides by.
        run.framesDone += n;
    }
    processor.releaseResources();

    // Also closes the file, which has to happen before it is renamed or deleted. The sink still
    // refers to the writer, so after this only its clipped count may be used.
    writer.reset(); // finishes the file's header
    if (! ok)
    {
        temporary.deleteFile();
        return { false, error };
    }
    // Checked again at the end: a file may have appeared meanwhile.
    if (auto refused = checkWritable (job.output, options.inputs, options.force); refused.isNotEmpty())
    {
        temporary.deleteFile();
        return { false, refused };
    }
    if (auto moved = moveIntoPlace (temporary, job.output); moved.isNotEmpty())
        return { false, moved };

    // Averages over all samples of all channels. An empty file has none, so its RMS is set to 0
    // instead of dividing by 0.
    const auto count = (double) channels * (double) source->length();
    const double layerRms = count > 0 ? std::sqrt (layerEnergy / count) : 0.0;
    return { true, nameOf (job.output) + ": " + juce::String ((double) source->length() / rate, 2) + " s, "
                       + juce::String (rate, 0) + " Hz " + channelText (channels) + ", peak " + decibels (peak)
                       + " dBFS" + (sink.clipped > 0 ? " (" + juce::String (sink.clipped) + " samples clipped)" : juce::String())
                       + ", air layer " + decibels (layerRms) + " dB RMS" };
}
} // namespace plumo::render
