/*
 * Checks and renders one job: a source is read in blocks, passed through a processor of its own
 * and written out in the chosen sample format. checkJob is meant to run first and finds what can
 * be refused without rendering; renderJob then opens the source again, or takes over the one kept
 * for standard input, and repeats the choice of format. Files are written under a temporary name
 * in the target's folder and renamed only once they are complete and closed, so a failed or
 * interrupted render leaves the old target as it was. The settings file goes the same way through
 * writeWhole.
 */
#include "tools/render/RenderJob.h"

#include "tools/render/Platform.h"

#include <cmath>
#include <filesystem>
#include <system_error>

namespace plumo::render
{
namespace
{
constexpr double kLowestRate = 8000.0, kHighestRate = 384000.0; // the engine's range

juce::String inputName (const Job& job)
{
    return job.fromStandardInput ? juce::String ("standard input") : nameOf (job.input);
}

std::unique_ptr<Source> openInput (const Job& job, const Options& options, juce::String& error)
{
    // An empty input path without standard input is how a job asks for the demo chords.
    if (job.input == juce::File() && ! job.fromStandardInput)
        return openDemo (options.demoRate, options.demoSeconds);
    if (! job.fromStandardInput)
    {
        if (job.input.isDirectory())
        {
            error = "cannot read " + inputName (job) + ": it is a folder";
            return {};
        }
        if (! job.input.exists())
        {
            error = "cannot read " + inputName (job) + ": no such file";
            return {};
        }
    }
    juce::String reason;
    auto source = openAudioFile (job.input, job.fromStandardInput, reason);
    if (source == nullptr)
        error = "cannot read " + inputName (job) + ": " + reason;
    return source;
}

juce::String checkSource (const Job& job, const Source& source)
{
    const auto name = inputName (job);
    // Sink keeps dither state for two channels and renderJob sets up only mono or stereo, so this
    // limit guards both.
    if (source.channels() < 1 || source.channels() > 2)
        return "cannot render " + name + ": it has " + juce::String (source.channels())
             + " channels, and only mono and stereo are taken";
    const double rate = source.rate();
    // The rate is printed with six decimals and its trailing zeros trimmed, so 44100.5 reads as
    // 44100.5 and not 44100.500000.
    if (rate != std::floor (rate))
        return "cannot render " + name + ": its sample rate of " + juce::String (rate, 6).trimCharactersAtEnd ("0")
             + " Hz is no whole number";
    // The message spells the limits out, so it has to change together with the two constants.
    if (rate < kLowestRate || rate > kHighestRate)
        return "cannot render " + name + ": its sample rate of " + juce::String ((juce::int64) rate)
             + " Hz is outside the 8000 to 384000 Hz that Plumo runs at";
    return {};
}

struct OutputChoice
{
    OutputShape shape;
    bool dither = false;
};

// The output's type and sample format: what the command line asks for, else the input's
// own (float stays float, integers keep their depth, 24 bits for a lossy input).
OutputChoice chooseOutput (const Job& job, const SampleFormat& in, const Options& options, Refusal& refusal)
{
    // Called by checkJob for the refusal alone and by renderJob for the choice. It depends only on
    // the job, the input format and the options, so both calls come to the same result.
    OutputChoice choice;
    auto& shape = choice.shape;
    auto refuse = [&] (const juce::String& message)
    {
        // The true marks a mistake in the command line, which makes run stop with the usage exit
        // code. The choice returned along with it is incomplete and must not be used.
        refusal = { message, true };
        return choice;
    };
    const auto name = job.toStandardOutput ? juce::String ("standard output") : nameOf (job.output);
    // A type given in the options wins over the extension, so a name such as out.dat is accepted
    // with one. Standard output has no extension and falls back to WAV.
    if (options.type)
        shape.type = *options.type;
    else if (job.toStandardOutput)
        shape.type = FileType::wav;
    else if (const auto byName = fileTypeNamed (job.output.getFileExtension().trimCharactersAtStart (".")))
        shape.type = *byName;
    else
        return refuse ("cannot tell the format of " + name + " from its extension: use .wav, .aiff, .flac or .ogg, or -t TYPE");
    if (job.toStandardOutput && shape.type != FileType::wav)
        return refuse ("only WAV is written to standard output, not " + juce::String (fileTypeName (shape.type)));

    const auto depths = depthsOf (shape.type);
    if (shape.type == FileType::ogg)
    {
        if (options.bits != 0)
            return refuse ("--bits does not apply to Ogg Vorbis output (" + name + ")");
        shape.bits = 16;
        // Returns with dither still off, since Sink hands the encoder floats and no integer steps.
        return choice;
    }
    if (options.bits == 32)
    {
        if (shape.type != FileType::wav)
            return refuse ("32-bit float is written to WAV only, not to " + name + " (use --bits 16 or 24)");
        shape.bits = 32;
        shape.isFloat = true;
    }
    else if (options.bits != 0)
        shape.bits = options.bits;
    else if (in.lossy)
        shape.bits = 24; // decoded floats, but no depth worth keeping as float
    else if (in.isFloat && shape.type == FileType::wav)
    {
        shape.bits = 32;
        shape.isFloat = true;
    }
    else if (in.isFloat)
        shape.bits = 24;
    else
    {
        // The input's depth, else the next the format takes, else its deepest.
        shape.bits = depths.getLast();
        for (int d : depths)
            if (d >= in.bits)
            {
                shape.bits = d;
                break;
            }
    }
    // Fewer bits than the input had: dither, so the lost bits leave noise and no distortion.
    const bool reduced = in.isFloat || in.lossy || in.bits > shape.bits;
    // Only outputs of 16 bits or fewer are dithered. Going from 24 to 16 bits adds dither, 16 to
    // 16 does not, and 32-bit integers going to 24 bits are only rounded.
    choice.dither = ! shape.isFloat && shape.bits <= 16 && reduced && ! options.noDither;
    return choice;
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    namespace fs = std::filesystem;
    std::error_code e1, e2;
    const fs::path pa (a.getFullPathName().toStdString()), pb (b.getFullPathName().toStdString());
    // equivalent compares the files themselves, so two hard links to one file count as the same.
    // It needs both to exist; otherwise the paths are compared after resolving as much of them as
    // exists. The error codes keep these calls from throwing on file system errors.
    if (fs::exists (pa, e1) && fs::exists (pb, e2))
        return fs::equivalent (pa, pb, e1);
    return fs::weakly_canonical (pa, e1) == fs::weakly_canonical (pb, e2);
}

juce::String decibels (double linear)
{
    // The logarithm of 0 is avoided, so silence reads as -inf. A value of 0.5 gives -6.0.
    return linear > 0.0 ? juce::String (20.0 * std::log10 (linear), 1) : juce::String ("-inf");
}

juce::String channelText (int channels)
{
    return channels == 1 ? "mono" : "stereo";
}

juce::String formatText (const OutputShape& shape)
{
    if (shape.type == FileType::ogg)
        return "Ogg Vorbis";
    return juce::String (fileTypeName (shape.type)) + " " + juce::String (shape.bits) + "-bit" + (shape.isFloat ? " float" : "");
}

// Float blocks into the output: floats as they are; integers rounded to the nearest step
// of their depth with the scale of the reading side (2^(bits-1)), so a sample read from a
// file of that depth and not changed comes back bit for bit. A reduction in depth adds
// TPDF dither first (two uniform values of one step each, summed: the lost bits become
// noise that does not follow the signal). Full scale and beyond clip to the largest step.
class Sink
{
public:
    // The step buffers are allocated once for the largest block, so write must never be given more
    // than that many frames. The writer is held by reference and has to outlive the sink.
    Sink (SampleWriter& w, const OutputChoice& c, int channels, int block)
        : writer (w), shape (c.shape), dither (c.dither), steps ((size_t) channels, std::vector<int> ((size_t) block)),
          pointers ((size_t) channels, nullptr)
    {
    }

    bool write (const juce::AudioBuffer<float>& samples, int n)
    {
        if (shape.isFloat || shape.type == FileType::ogg)
        {
            // Float keeps what lies beyond full scale; a Vorbis decoder clips it.
            if (shape.type == FileType::ogg)
                for (int ch = 0; ch < samples.getNumChannels(); ++ch)
                    for (int i = 0; i < n; ++i)
                        clipped += std::abs (samples.getSample (ch, i)) > 1.0f;
            return writer.writeFloat (samples.getArrayOfReadPointers(), n);
        }
        // The scale is 32768 for 16 bits and 8388608 for 24.
        const double scale = std::ldexp (1.0, shape.bits - 1);
        for (int ch = 0; ch < samples.getNumChannels(); ++ch)
        {
            const float* x = samples.getReadPointer (ch);
            int* y = steps[(size_t) ch].data();
            // Held by reference so that each channel's random sequence runs on from block to
            // block. The channels start from different seeds, so their noise differs, and the
            // seeds are fixed, so a repeated render gets the same dither.
            uint32_t& state = seeds[ch];
            for (int i = 0; i < n; ++i)
            {
                double q = (double) x[i] * scale;
                if (dither)
                    q += uniform (state) + uniform (state);
                const double r = (double) std::llrint (q);
                // At 16 bits a sample of 1.0 becomes 32768, is held at 32767 and counts as
                // clipped, while -1.0 becomes -32768 and fits. The count also includes samples
                // that dither pushed over the edge.
                const double held = juce::jlimit (-scale, scale - 1.0, r);
                clipped += held != r;
                y[i] = (int) held;
            }
            pointers[(size_t) ch] = y;
        }
        return writer.writeSteps (pointers.data(), n);
    }

    int64_t clipped = 0;

private:
    // One step wide, centred on 0, from the output's own xorshift32.
    static double uniform (uint32_t& s)
    {
        // The state must not be 0, because these shifts would keep it at 0 for good; both seeds
        // are non-zero.
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        // The upper 24 bits divided by 2^24 give 0 up to just under 1, and the subtraction moves
        // that to -0.5 up to just under 0.5. Two such values added stay within one step either
        // side of 0.
        return (double) (s >> 8) * (1.0 / 16777216.0) - 0.5;
    }

    SampleWriter& writer;
    OutputShape shape;
    bool dither;
    uint32_t seeds[2] = { 0x2545f491u, 0x9e3779b9u };
    std::vector<std::vector<int>> steps;
    std::vector<const int*> pointers;
};

juce::String moveIntoPlace (const juce::File& temporary, const juce::File& target)
{
    std::error_code error;
    // Both names are in the same folder, so the rename need not copy across file systems, and it
    // replaces an existing target. If it fails, the temporary file is removed here, so callers
    // have nothing left to delete.
    std::filesystem::rename (temporary.getFullPathName().toStdString(), target.getFullPathName().toStdString(), error);
    if (! error)
        return {};
    temporary.deleteFile();
    return "cannot write " + nameOf (target) + ": " + juce::String (error.message()).toLowerCase();
}

// Where a render writes: standard output, or a temporary file beside the real target.
struct Destination
{
    std::unique_ptr<platform::CheckedOutput> out;
    juce::File target, temporary;
};

Destination openDestination (const Job& job, juce::String& error)
{
    Destination d;
    if (job.toStandardOutput)
    {
        // The temporary path stays empty for standard output, which tells renderJob's discard that
        // there is no file to delete.
        d.out = platform::CheckedOutput::standardOutput();
        return d;
    }
    // The links are followed first, so the rename later replaces the file a link leads to and the
    // link itself stays.
    d.target = platform::followLinks (job.output);
    d.temporary = temporarySibling (d.target);
    juce::String reason;
    d.out = platform::CheckedOutput::createFile (d.temporary, d.target, reason);
    if (d.out == nullptr)
        error = "cannot write " + nameOf (job.output) + ": " + reason;
    return d;
}
} // namespace

juce::String nameOf (const juce::File& file)
{
    return file.getFullPathName();
}

juce::String checkWritable (const juce::File& output, const juce::Array<juce::File>& inputs, bool force)
{
    const auto target = platform::followLinks (output);
    // Comes before the test of force, so an input is refused as the output even when replacing
    // files is allowed.
    for (const auto& input : inputs)
        if (sameFile (input, target))
            return nameOf (output) + " is an input: plumo-render never writes over its input";
    if (target.isDirectory())
        return nameOf (output) + " is a folder";
    if (! target.getParentDirectory().isDirectory())
        return "cannot write " + nameOf (output) + ": its folder does not exist";
    // When the output is a link, the message names the file it leads to as well, since that is the
    // one that would be replaced.
    if (target.exists() && ! force)
        return nameOf (output) + (target != output ? " leads to " + nameOf (target) + ", which" : juce::String()) + " exists (--force replaces it)";
    return {};
}

Refusal checkJob (Job& job, const Options& options)
{
    juce::String error;
    // Opening the source here finds unreadable files early. For a file it is closed again on
    // return, so a long list of jobs does not keep all its inputs open.
    std::shared_ptr<Source> source = openInput (job, options, error);
    if (source == nullptr)
        return { error };
    if (auto problem = checkSource (job, *source); problem.isNotEmpty())
        return { problem };
    const auto tail = (int64_t) std::llround (options.tailSeconds * source->rate());
    // The length includes the tail, as the render counts those frames too. With an unknown length
    // it is 0, which renderAll reads as unknown.
    job.length = source->length() >= 0 ? source->length() + tail : 0;
    // Tested ahead of chooseOutput, which would otherwise complain that a folder's name has no
    // known extension.
    if (! job.toStandardOutput && platform::followLinks (job.output).isDirectory())
        return { nameOf (job.output) + " is a folder" };
    Refusal refusal;
    chooseOutput (job, source->format(), options, refusal);
    if (! refusal.isEmpty())
        return refusal;
    if (job.fromStandardInput)
        job.source = std::move (source); // it cannot be read again
    // Binary audio would only fill the screen, so this counts as a mistake in the command line.
    if (job.toStandardOutput && platform::stdoutIsTerminal())
        return { "standard output is a terminal: send the audio into a pipe or a file (> out.wav)", true };
    if (job.toStandardOutput)
        return {};
    return { checkWritable (job.output, options.inputs, options.force) };
}

juce::File temporarySibling (const juce::File& file)
{
    const auto suffix = "." + juce::Uuid().toString().substring (0, 12) + ".part";
    // The name is shortened, on a character boundary, so that the temporary one stays
    // within the file system's limit.
    const int room = platform::longestNameIn (file.getParentDirectory()) - 1 - (int) suffix.getNumBytesAsUTF8();
    auto name = file.getFileName();
    // The limit is in bytes but whole characters are dropped, so the size is measured again after
    // each one.
    while ((int) name.getNumBytesAsUTF8() > room && name.isNotEmpty())
        name = name.dropLastCharacters (1);
    return file.getSiblingFile ("." + name + suffix);
}

juce::String writeWhole (const juce::File& file, const juce::MemoryBlock& data)
{
    const auto target = platform::followLinks (file);
    const auto temporary = temporarySibling (target);
    juce::String reason;
    auto out = platform::CheckedOutput::createFile (temporary, target, reason);
    if (out == nullptr)
        return "cannot write " + nameOf (file) + ": " + reason;
    // The result can be ignored because close returns the first failure of the output's whole
    // life.
    out->write (data.getData(), data.getSize());
    if (const auto failure = out->close(); failure.isNotEmpty())
    {
        temporary.deleteFile();
        return "cannot write " + nameOf (file) + ": " + failure;
    }
    return moveIntoPlace (temporary, target);
}

JobResult renderJob (Job& job, const Options& options, RunState& run)
{
    juce::String error;
    // Standard input arrives already opened by checkJob; for other jobs the pointer is empty and
    // the source is opened afresh, from its beginning.
    std::shared_ptr<Source> source = job.source != nullptr ? job.source : openInput (job, options, error);
    job.source.reset();
    if (source == nullptr)
        return { false, error };
    Refusal refusal;
    auto choice = chooseOutput (job, source->format(), options, refusal);
    if (! refusal.isEmpty())
        return { false, refusal.message };

    const int channels = source->channels();
    const double rate = source->rate();
    const int block = options.block;
    const auto tail = (int64_t) std::llround (options.tailSeconds * rate);
    choice.shape.channels = channels;
    choice.shape.rate = rate;
    // The tail is added to the length the writer is told, because it is written like the rest. A
    // stream of unknown length passes on -1.
    choice.shape.frames = source->length() >= 0 ? source->length() + tail : -1;
    const auto outName = job.toStandardOutput ? juce::String ("standard output") : nameOf (job.output);

    // One processor per file, set up as a host sets up a plug-in it loads with a session:
    // the layout, the settings, then prepare.
    PlumoProcessor processor;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! processor.setBusesLayout (layout))
        return { false, "cannot render " + inputName (job) + ": the processor refused its channel layout" };
    applySettings (processor, options.settings);
    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);

    // The output is created only after the source, the format and the processor are accepted, so a
    // refusal up to here leaves no temporary file.
    auto destination = openDestination (job, error);
    if (destination.out == nullptr)
        return { false, error };
    auto& out = *destination.out;
    // The way out for failures once the output is open. The output is closed before the deletion,
    // since Windows does not delete a file that is still open in the usual way.
    auto discard = [&] (const juce::String& message)
    {
        out.close();
        if (destination.temporary != juce::File())
            destination.temporary.deleteFile();
        return JobResult { false, message };
    };
    auto writer = createWriter (choice.shape, out);
    if (writer == nullptr)
        return discard ("cannot write " + outName + " as " + formatText (choice.shape) + " at " + juce::String (rate, 0)
                        + " Hz" + (choice.shape.type == FileType::wav ? " (too long for a WAV file)" : ""));

    Sink sink (*writer, choice, channels, block);
    juce::AudioBuffer<float> dry (channels, block), wet (channels, block);
    juce::MidiBuffer midi;
    double peak = 0.0, layerEnergy = 0.0;
    // With this parameter on, the processor's output is itself taken as the layer; otherwise the
    // layer is the output minus the input. It is read after the settings are applied and once for
    // the whole render.
    const bool listen = processor.parameters.getRawParameterValue ("listen")->load() > 0.5f; // a state may set it too
    int64_t frames = 0, tailLeft = tail;
    bool inputEnded = false;
    for (;;)
    {
        // Tested once per block, so an interrupt takes effect after at most one more block.
        if (run.cancelled.load())
            return discard ("interrupted");
        // The whole buffer is cleared each time because a short read leaves the rest untouched,
        // and the tail needs silence there.
        dry.clear();
        int n = 0;
        if (! inputEnded)
        {
            n = source->read (dry, block, error);
            if (n < 0)
                return discard ("cannot read " + inputName (job) + ": " + error);
            // A full block does not prove that more follows. An input that ends exactly on a block
            // boundary is recognised by the next read, which returns 0.
            inputEnded = n < block;
        }
        if (inputEnded)
        {
            // Then the effect's tail, from silence.
            const int more = (int) std::min<int64_t> (block - n, tailLeft);
            tailLeft -= more;
            n += more;
        }
        if (n == 0)
            break;
        // The processor works in place, so it gets a copy and the dry samples stay available for
        // the difference below.
        for (int ch = 0; ch < channels; ++ch)
            wet.copyFrom (ch, 0, dry, ch, 0, n);
        // A view of the first n frames without a copy, so the processor sees the true size of a
        // short last block.
        juce::AudioBuffer<float> hostBlock (wet.getArrayOfWritePointers(), channels, n);
        processor.processBlock (hostBlock, midi);

        for (int ch = 0; ch < channels; ++ch)
        {
            const float* y = hostBlock.getReadPointer (ch);
            const float* x = dry.getReadPointer (ch);
            for (int i = 0; i < n; ++i)
            {
                peak = std::max (peak, (double) std::abs (y[i]));
                const double layer = listen ? y[i] : (double) y[i] - x[i];
                layerEnergy += layer * layer;
            }
        }
        // The stream is asked as well as the writer, since it keeps any failed write whatever the
        // writer reports.
        if (! sink.write (hostBlock, n) || out.failed())
            return discard ("cannot write " + outName + ": " + out.failure());
        frames += n;
        // Shared by all the workers; the progress bar reads it while they run.
        run.framesDone += n;
    }
    processor.releaseResources();

    // finish may go back to rewrite the header, so it needs the output still open. After a failed
    // write CheckedOutput's setPosition still returns true, so the stream's own state is tested
    // too.
    if (! writer->finish() || out.failed())
        return discard ("cannot write " + outName + ": " + out.failure());
    // The writer refers to the output and is released before that is closed.
    writer.reset();
    // Closing flushes the last bytes and syncs the file, so a full disk shows up here, before the
    // old target is replaced.
    if (const auto failure = out.close(); failure.isNotEmpty())
        return discard ("cannot write " + outName + ": " + failure);

    if (! job.toStandardOutput)
    {
        // Checked again at the end: a file may have appeared meanwhile.
        if (auto refused = checkWritable (job.output, options.inputs, options.force); refused.isNotEmpty())
            return discard (refused);
        if (auto moved = moveIntoPlace (destination.temporary, destination.target); moved.isNotEmpty())
            return { false, moved };
    }

    const auto count = (double) channels * (double) frames;
    // The mean is taken over all samples of all channels. A render of no frames gives 0, shown as
    // -inf, instead of dividing by 0.
    const double layerRms = count > 0 ? std::sqrt (layerEnergy / count) : 0.0;
    return { true, outName + ": " + juce::String ((double) frames / rate, 2) + " s, " + juce::String (rate, 0) + " Hz "
                       + channelText (channels) + ", " + formatText (choice.shape) + ", peak " + decibels (peak) + " dBFS"
                       + (sink.clipped > 0 ? " (" + juce::String (sink.clipped) + " samples clipped)" : juce::String())
                       + ", air layer " + decibels (layerRms) + " dB RMS" };
}
} // namespace plumo::render
