// plumo-render run as a user runs it: real files written first, the program started as a
// process, its files read back.

#include "Spectrum.h"
#include "TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <functional>

#if JUCE_LINUX || JUCE_MAC
 #include <fcntl.h>
 #include <signal.h>
 #include <spawn.h>
 #include <sys/wait.h>
// POSIX leaves the declaration of this variable to the program. It is passed to posix_spawn so
// that the child gets the test's environment.
extern char** environ;
#endif

namespace
{
// What one run of the program left behind. The exit code stays -1 when the program did not start
// or did not finish in time, so a check for 0 fails in those cases too.
struct Run
{
    int exitCode = -1;
    juce::String output; // stdout, or stderr alone when asked for
};

// Runs plumo-render in `folder` (relative names resolve there).
Run runRender (const juce::File& folder, const juce::StringArray& args, bool stderrOnly = false)
{
    // The child inherits the working directory, so the whole test process moves into `folder` for
    // the run and moves back before returning. Two calls at once in one process would disturb each
    // other.
    const juce::File here = juce::File::getCurrentWorkingDirectory();
    folder.setAsCurrentWorkingDirectory();
    juce::StringArray command { PLUMO_RENDER_PATH };
    command.addArray (args);
    juce::ChildProcess child;
    Run run;
    // One stream is captured, not a mixture, so a test can tell the summary on stdout from an
    // error on stderr.
    if (child.start (command, stderrOnly ? juce::ChildProcess::wantStdErr : juce::ChildProcess::wantStdOut))
    {
        // Reads to the end of the stream before waiting: a child that fills the pipe blocks until
        // somebody reads it and would never exit.
        run.output = child.readAllProcessOutput();
        // Allows two minutes for the exit once the output has ended; after that the code stays -1.
        if (child.waitForProcessToFinish (120000))
            run.exitCode = (int) child.getExitCode();
    }
    here.setAsCurrentWorkingDirectory();
    return run;
}

// A decoded file: samples as floats whatever the stored format, with the rate and bit depth that
// the reader reports.
struct Audio
{
    juce::AudioBuffer<float> samples;
    double rate = 0.0;
    int bits = 0;
};

// A test signal with sound in it: a chord of sines over noise, different per channel.
juce::AudioBuffer<float> music (int channels, int frames, double rate, uint32_t seed = 7)
{
    // The chord peaks at no more than 0.2 x (1 + 0.6 + 0.4) = 0.4, which leaves headroom for the
    // hiss and for tests that double the signal. The third sine is 440 Hz in channel 0 and 550 Hz
    // in channel 1, and the hiss has its own seed per channel, so swapped channels are noticed.
    juce::AudioBuffer<float> b (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto hiss = test::noise (frames, 0.05f, seed + (uint32_t) ch);
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / rate;
            const double chord = std::sin (2.0 * test::pi * 220.0 * t) + 0.6 * std::sin (2.0 * test::pi * 330.0 * t)
                               + 0.4 * std::sin (2.0 * test::pi * (440.0 + 110.0 * ch) * t);
            b.setSample (ch, i, (float) (0.2 * chord) + hiss[(size_t) i]);
        }
    }
    return b;
}

// The file type follows the extension of `file`. A failed ASSERT returns from this helper only and
// not from the test that called it, which is also why the function returns void.
void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& samples, double rate, int bits)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    ASSERT_NE (format, nullptr) << file.getFullPathName();
    // FileOutputStream opens an existing file at its end, so old contents would stay in front of
    // the new.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), rate, (unsigned int) samples.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr) << file.getFullPathName();
    // The writer owns the stream once it has been created. Until then the unique_ptr keeps it, so
    // a writer that could not be made does not leak it. The writer's destructor completes the
    // file, which is therefore whole when this function returns.
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()));
}

// Returns nothing if the file is absent or no registered format recognises it, so has_value()
// doubles as a check that an output is real audio.
std::optional<Audio> readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    Audio a;
    a.rate = reader->sampleRate;
    a.bits = (int) reader->bitsPerSample;
    a.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    // Reads the whole file as float. Samples of up to 24 bits fit a float exactly, so comparing
    // two decoded files for equality is meaningful.
    reader->read (&a.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    return a;
}

// The raw file, header included, for tests that demand identical files and not just identical
// samples.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// Gives each test a folder of its own and the helpers to fill and inspect it. The members are
// public because the setup and check functions in the NameCase table work on the fixture from
// outside the class.
class RenderTool : public testing::Test
{
public:
    void SetUp() override
    {
        // A fresh UUID in the name keeps test processes that run side by side out of each other's
        // folders.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("plumo-render-test-" + juce::Uuid().toString());
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    // Builds a path only; the file need not exist.
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    // Every file in the folder, so a test sees that nothing was left behind.
    juce::StringArray filesHere() const
    {
        // Lists folders as well as files, at any depth, relative to the test folder. Sorting makes
        // two listings comparable, since the order of a directory scan is not fixed.
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
            names.add (f.getRelativePathFrom (folder));
        names.sort (false);
        return names;
    }

    // The defaults give two seconds of 24-bit stereo at 48 kHz. A different seed changes the hiss,
    // so that several inputs of one test differ in content.
    juce::File writeMusic (const juce::String& name, int channels = 2, double rate = 48000.0, int frames = 96000,
                           int bits = 24, uint32_t seed = 7)
    {
        writeAudio (file (name), music (channels, frames, rate, seed), rate, bits);
        return file (name);
    }

    juce::File folder;
};
} // namespace

//==============================================================================
struct FormatCase
{
    const char* extension;
    int channels;
    double rate;
    int inputBits;
};

void PrintTo (const FormatCase& c, std::ostream* os)
{
    *os << c.extension << " " << c.channels << " ch " << c.rate << " Hz";
}

// Joins the folder fixture with a parameter; the other parameterised suites below are built the
// same way.
class RenderFormats : public RenderTool, public testing::WithParamInterface<FormatCase>
{
};

TEST_P (RenderFormats, keepsLengthRateAndChannelsAndAddsAir)
{
    const auto c = GetParam();
    // At 48 kHz this is 72017 frames, 17 more than 1125 x 64, so a renderer that dropped or padded
    // the last partial block would change the length.
    const int frames = (int) c.rate * 3 / 2 + 17; // not a whole number of blocks
    const auto in = writeMusic (juce::String ("in.") + c.extension, c.channels, c.rate, frames, c.inputBits);
    const auto run = runRender (folder, { "in." + juce::String (c.extension), "out." + juce::String (c.extension) });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto input = readAudio (in);
    const auto output = readAudio (file (juce::String ("out.") + c.extension));
    ASSERT_TRUE (input && output);
    EXPECT_EQ (output->samples.getNumSamples(), frames);
    EXPECT_EQ (output->samples.getNumChannels(), c.channels);
    EXPECT_EQ (output->rate, c.rate);
    // Ogg Vorbis is lossy and has no PCM depth to keep.
    if (juce::String (c.extension) != "ogg")
    {
        EXPECT_EQ (output->bits, c.inputBits) << "PCM keeps the input's depth";
    }

    // Sums the squared difference from the input over all channels; its RMS must exceed 0.001, so
    // a plain copy of the input fails.
    double layer = 0.0;
    for (int ch = 0; ch < c.channels; ++ch)
        for (int i = 0; i < frames; ++i)
        {
            const float y = output->samples.getSample (ch, i);
            ASSERT_TRUE (std::isfinite (y));
            layer += std::pow (y - input->samples.getSample (ch, i), 2.0);
        }
    EXPECT_GT (std::sqrt (layer / (frames * c.channels)), 1.0e-3) << "no air was added";

    // One summary line: duration, peak and the air layer.
    EXPECT_TRUE (run.output.contains (juce::String ((double) frames / c.rate, 2) + " s")) << run.output;
    EXPECT_TRUE (run.output.contains ("peak ")) << run.output;
    EXPECT_TRUE (run.output.contains ("air layer ")) << run.output;
    EXPECT_EQ (juce::StringArray::fromLines (run.output.trim()).size(), 1) << run.output;
}

INSTANTIATE_TEST_SUITE_P (Files, RenderFormats,
                          testing::Values (FormatCase { "wav", 2, 44100.0, 24 },
                                           FormatCase { "wav", 1, 48000.0, 16 },
                                           FormatCase { "flac", 2, 48000.0, 24 },
                                           FormatCase { "flac", 1, 96000.0, 16 },
                                           FormatCase { "aiff", 2, 44100.0, 16 },
                                           FormatCase { "ogg", 2, 48000.0, 16 }),
                          [] (const auto& testCase)
                          {
                              // Built from the extension, channels and rate, so two rows that
                              // differ only in bit depth would get the same name and be rejected
                              // by GoogleTest.
                              const auto& c = testCase.param;
                              return std::string (c.extension) + "_" + std::to_string (c.channels) + "ch_"
                                   + std::to_string ((int) c.rate);
                          });

TEST_F (RenderTool, writesTheBitDepthAskedFor)
{
    writeMusic ("in.wav");
    // For WAV, 16 and 24 bits are integer samples and 32 bits are float.
    for (int bits : { 16, 24, 32 })
    {
        const auto name = "out" + juce::String (bits) + ".wav";
        ASSERT_EQ (runRender (folder, { "in.wav", name, "--bits", juce::String (bits) }).exitCode, 0);
        const auto out = readAudio (file (name));
        ASSERT_TRUE (out);
        EXPECT_EQ (out->bits, bits);
    }
}

TEST_F (RenderTool, listenWithSilenceGivesExactZeros)
{
    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    writeAudio (file ("silence.wav"), silence, 48000.0, 24);
    // 32 bits means float output, where even a tiny residue would be kept and fail the comparison;
    // an integer format could round it to zero.
    ASSERT_EQ (runRender (folder, { "silence.wav", "out.wav", "--listen", "--bits", "32", "--preset", "bloom / halo" }).exitCode, 0);
    const auto out = readAudio (file ("out.wav"));
    ASSERT_TRUE (out);
    ASSERT_EQ (out->samples.getNumSamples(), 48000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 48000; ++i)
            ASSERT_EQ (out->samples.getSample (ch, i), 0.0f) << ch << " " << i;
}

TEST_F (RenderTool, airZeroGivesTheInputBackBitForBitFromTheFirstSample)
{
    // Loud: samples above half scale are the ones a careless 24-bit round trip moves.
    auto loud = music (2, 96000, 48000.0);
    loud.applyGain (2.0f);
    writeAudio (file ("in.wav"), loud, 48000.0, 24);
    ASSERT_EQ (runRender (folder, { "in.wav", "out.wav", "--air", "0", "--preset", "spray" }).exitCode, 0);
    const auto in = readAudio (file ("in.wav"));
    const auto out = readAudio (file ("out.wav"));
    ASSERT_TRUE (in && out);
    // The air is 0 from the first sample: nothing fades out from the default.
    int differing = 0;
    // Counts the differing samples instead of asserting on each, so a failure is one number and
    // not up to 192000 messages.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < in->samples.getNumSamples(); ++i)
            differing += in->samples.getSample (ch, i) != out->samples.getSample (ch, i);
    EXPECT_EQ (differing, 0);
}

TEST_F (RenderTool, aPresetByNameAndByIndexGiveTheSameOutput)
{
    writeMusic ("in.wav");
    ASSERT_EQ (runRender (folder, { "in.wav", "name.wav", "--preset", "chimes / frost" }).exitCode, 0);
    ASSERT_EQ (runRender (folder, { "in.wav", "bare.wav", "--preset", "frost" }).exitCode, 0);
    ASSERT_EQ (runRender (folder, { "in.wav", "index.wav", "--preset", "40" }).exitCode, 0);
    // The neighbouring preset must give another file; without this, a renderer that ignored
    // --preset would pass the three-way comparison.
    ASSERT_EQ (runRender (folder, { "in.wav", "other.wav", "--preset", "39" }).exitCode, 0);
    EXPECT_EQ (bytesOf (file ("name.wav")), bytesOf (file ("index.wav")));
    EXPECT_EQ (bytesOf (file ("bare.wav")), bytesOf (file ("index.wav")));
    EXPECT_NE (bytesOf (file ("other.wav")), bytesOf (file ("index.wav")));
}

TEST_F (RenderTool, listsTheFortyEightPresetsWithTheirIndices)
{
    const auto run = runRender (folder, { "--list-presets" });
    ASSERT_EQ (run.exitCode, 0);
    // Trimmed before splitting, so the newline at the end of the output does not count as a line.
    const auto lines = juce::StringArray::fromLines (run.output.trim());
    ASSERT_EQ (lines.size(), 48);
    EXPECT_EQ (lines[0].trim(), "0  air / air can");
    // The first, the twelfth and the last line fix both the numbering from 0 and the order of the
    // table; the same numbers are accepted by --preset.
    EXPECT_EQ (lines[11].trim(), "11  breath / lung");
    EXPECT_EQ (lines[47].trim(), "47  bloom / ghost choir");
}

TEST_F (RenderTool, theReadmeShowsTheHelpAsTheProgramPrintsIt)
{
    const auto help = runRender (folder, { "--help" });
    ASSERT_EQ (help.exitCode, 0);
    const auto readme = juce::File (PLUMO_SOURCE_DIR).getChildFile ("README.md").loadFileAsString();
    // Takes the text between the marker with its opening fence and the next closing fence. If the
    // marker is missing from the README, the block is empty and the comparison fails, so a change
    // to the heading there needs one here.
    const auto block = readme.fromFirstOccurrenceOf ("`plumo-render --help`:\n\n```text\n", false, false)
                           .upToFirstOccurrenceOf ("```", false, false);
    EXPECT_EQ (block.trim(), help.output.trim());
}

TEST_F (RenderTool, aSavedStateRendersAsItsSettingsDo)
{
    // A state as the standalone's "Save current state..." writes it: the processor's block.
    {
        PlumoProcessor p;
        // Selecting the preset comes first because it brings its own grain type, which the next
        // line then overrides. In the other order the override would be lost.
        p.selectPreset (11);                      // "lung", grain type tape
        test::setParameter (p, "grainType", 2.0f); // a state keeps its own grain type
        test::setParameter (p, "air", 0.8f);
        test::setParameter (p, "tone", -0.25f);
        test::setParameter (p, "crunch", 0.5f);
        juce::MemoryBlock state;
        p.getStateInformation (state);
        // Writes the processor's block unchanged, with no wrapper around it, as the file that
        // --state has to read.
        ASSERT_TRUE (file ("lung.state").replaceWithData (state.getData(), state.getSize()));
    }
    writeMusic ("in.wav");
    ASSERT_EQ (runRender (folder, { "in.wav", "state.wav", "--state", "lung.state" }).exitCode, 0);
    // The same settings spelled out as options; "vinyl" is the name of grain type 2.
    ASSERT_EQ (runRender (folder, { "in.wav", "options.wav", "--preset", "breath / lung", "--grain-type", "vinyl",
                                    "--air", "0.8", "--tone", "-0.25", "--crunch", "0.5" }).exitCode, 0);
    // Leaves out the grain type, so the preset's own is used. It has to sound different, otherwise
    // the comparison above could not show that the state kept its grain type.
    ASSERT_EQ (runRender (folder, { "in.wav", "preset.wav", "--preset", "breath / lung", "--air", "0.8",
                                    "--tone", "-0.25", "--crunch", "0.5" }).exitCode, 0);
    EXPECT_EQ (bytesOf (file ("state.wav")), bytesOf (file ("options.wav")));
    EXPECT_NE (bytesOf (file ("state.wav")), bytesOf (file ("preset.wav"))) << "the state's grain type was lost";

    // What --save-state writes loads back to the same settings, here and in the plug-in.
    const auto saved = runRender (folder, { "--save-state", "again.state", "--state", "lung.state", "--range", "0.9" });
    ASSERT_EQ (saved.exitCode, 0) << saved.output;
    ASSERT_EQ (runRender (folder, { "in.wav", "again.wav", "--state", "again.state" }).exitCode, 0);
    // The same change made during a render, as the reference for the state that was saved.
    ASSERT_EQ (runRender (folder, { "in.wav", "again2.wav", "--state", "lung.state", "--range", "0.9" }).exitCode, 0);
    EXPECT_EQ (bytesOf (file ("again.wav")), bytesOf (file ("again2.wav")));

    PlumoProcessor loaded;
    const auto block = bytesOf (file ("again.state"));
    // The file goes straight into a plug-in instance, so the tool and the plug-in must share one
    // state format. The checks cover a value from the original state and the range that the tool
    // changed.
    loaded.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (loaded.getCurrentProgram(), 11);
    EXPECT_EQ (loaded.getGrainType(), 2);
    EXPECT_FLOAT_EQ (test::parameterValue (loaded, "range"), 0.9f);
    EXPECT_FLOAT_EQ (test::parameterValue (loaded, "air"), 0.8f);
}

TEST_F (RenderTool, theDemoRendersTheChordsForTheLengthAsked)
{
    const auto run = runRender (folder, { "--demo", "demo.flac", "--seconds", "2.5" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto out = readAudio (file ("demo.flac"));
    ASSERT_TRUE (out);
    // 2.5 s at the demo's default rate of 48000 Hz.
    EXPECT_EQ (out->samples.getNumSamples(), 120000);
    EXPECT_EQ (out->samples.getNumChannels(), 2);
    // The first second must hold sound; a silent file of the right length would meet the checks
    // above.
    EXPECT_GT (out->samples.getRMSLevel (0, 0, 48000), 0.01f);
}

//==============================================================================
struct ErrorCase
{
    const char* name;
    std::vector<const char*> args;
    // A part of the expected message, enough to show which refusal was given.
    const char* message;
};

void PrintTo (const ErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderErrors : public RenderTool, public testing::WithParamInterface<ErrorCase>
{
};

TEST_P (RenderErrors, exitNonZeroWithOneLineAndWriteNothing)
{
    writeMusic ("in.wav");
    // Every input a row may name is written for every row, so a row consists of its arguments
    // alone.
    writeAudio (file ("surround.wav"), music (3, 4800, 48000.0), 48000.0, 24);
    file ("text.wav").replaceWithText ("not audio");
    // Taken after the inputs are written, so that any later difference is the program's doing.
    const auto before = filesHere();

    juce::StringArray args;
    for (auto* a : GetParam().args)
        args.add (a);
    // Reads stderr only, since that is where a refusal belongs; a message sent to stdout would
    // leave this empty.
    const auto run = runRender (folder, args, true);
    EXPECT_NE (run.exitCode, 0);
    const auto lines = juce::StringArray::fromLines (run.output.trim());
    EXPECT_EQ (lines.size(), 1) << run.output;
    // The prefix names the program, so the line can be recognised in the log of a longer script.
    EXPECT_TRUE (lines[0].startsWith ("plumo-render: ")) << run.output;
    EXPECT_TRUE (run.output.contains (GetParam().message)) << run.output;
    EXPECT_EQ (filesHere(), before) << "something was written";
}

// Each row breaks one rule of the command line or of the input files. Some sit just past a limit:
// index 48 with 48 presets, air 1.01 with a top of 1, and a rate of 7999 with a bottom of 8000.
INSTANTIATE_TEST_SUITE_P (
    CommandLines, RenderErrors,
    testing::Values (
        ErrorCase { "unknownOption", { "in.wav", "out.wav", "--airr", "0.5" }, "unknown option --airr" },
        ErrorCase { "unknownPreset", { "in.wav", "out.wav", "--preset", "air / nothing" }, "no preset is called \"air / nothing\"" },
        ErrorCase { "presetIndexTooHigh", { "in.wav", "out.wav", "--preset", "48" }, "--preset 48 is out of range" },
        ErrorCase { "airAboveRange", { "in.wav", "out.wav", "--air", "1.01" }, "--air 1.01 is out of range: it takes 0 to 1" },
        ErrorCase { "toneBelowRange", { "in.wav", "out.wav", "--tone", "-1.5" }, "--tone -1.5 is out of range: it takes -1 to 1" },
        ErrorCase { "notANumber", { "in.wav", "out.wav", "--grain", "half" }, "--grain \"half\" is not a number" },
        ErrorCase { "numberWithJunk", { "in.wav", "out.wav", "--range", "0.5x" }, "--range \"0.5x\" is not a number" },
        ErrorCase { "unknownGrainType", { "in.wav", "out.wav", "--grain-type", "cassette" }, "is not a grain type" },
        ErrorCase { "blockNotWhole", { "in.wav", "out.wav", "--block", "51.2" }, "is not a whole number" },
        ErrorCase { "missingValue", { "in.wav", "out.wav", "--crunch" }, "--crunch needs a value" },
        ErrorCase { "missingInput", { "absent.wav", "out.wav" }, "cannot read" },
        ErrorCase { "notAudio", { "text.wav", "out.wav" }, "not a WAV, AIFF, FLAC or Ogg Vorbis file" },
        ErrorCase { "threeChannels", { "surround.wav", "out.wav" }, "only mono and stereo" },
        ErrorCase { "notAState", { "in.wav", "out.wav", "--state", "in.wav" }, "is not a saved Plumo state" },
        ErrorCase { "unknownExtension", { "in.wav", "out.mp4" }, "cannot tell the format" },
        ErrorCase { "floatFlac", { "in.wav", "out.flac", "--bits", "32" }, "32-bit float is written to WAV only" },
        ErrorCase { "overTheInput", { "in.wav", "in.wav", "--force" }, "never writes over its input" },
        ErrorCase { "demoRateNotWhole", { "--demo", "out.wav", "--rate", "44100.5" }, "--rate 44100.5 is no whole number of Hz" },
        ErrorCase { "demoRateTooLow", { "--demo", "out.wav", "--rate", "7999" }, "--rate 7999 is out of range" },
        ErrorCase { "standardInputInABatch", { "-", "in.wav", "--out-dir", "out" }, "cannot be part of a batch" }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST_F (RenderTool, anExistingOutputSurvivesWithoutForce)
{
    writeMusic ("in.wav");
    // Text, not audio, so an output that was opened and truncated before the refusal would be
    // noticed.
    file ("out.wav").replaceWithText ("keep me");
    const auto run = runRender (folder, { "in.wav", "out.wav" }, true);
    EXPECT_NE (run.exitCode, 0);
    EXPECT_TRUE (run.output.contains ("exists (--force replaces it)")) << run.output;
    EXPECT_EQ (file ("out.wav").loadFileAsString(), "keep me");

    ASSERT_EQ (runRender (folder, { "in.wav", "out.wav", "--force" }).exitCode, 0);
    EXPECT_TRUE (readAudio (file ("out.wav")).has_value());
    // Lists the whole folder: the output replaced its predecessor, and nothing else is left beside
    // it.
    EXPECT_EQ (filesHere(), juce::StringArray ({ "in.wav", "out.wav" })) << "a temporary file was left";
}

TEST_F (RenderTool, aBatchGivesTheFilesThatRenderingEachAloneGives)
{
    // The three inputs differ in type, rate, channels, length and seed, so parallel jobs that
    // mixed up their settings or buffers could not give matching files.
    writeMusic ("a.wav", 2, 48000.0, 70000, 24, 1);
    writeMusic ("b.flac", 1, 44100.0, 50000, 16, 2);
    writeMusic ("c.aiff", 2, 96000.0, 90000, 24, 3);
    const juce::StringArray settings { "--preset", "waves / foam", "--grain", "0.7", "--crunch", "0.3" };

    // Three jobs for three files, so that all of them can be in progress at the same time.
    auto batch = juce::StringArray { "a.wav", "b.flac", "c.aiff", "--out-dir", "batch", "--jobs", "3" };
    batch.addArray (settings);
    const auto run = runRender (folder, batch);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("3 of 3 files rendered")) << run.output;

    for (auto name : { "a.wav", "b.flac", "c.aiff" })
    {
        auto alone = juce::StringArray { name, juce::String ("alone-") + name };
        alone.addArray (settings);
        ASSERT_EQ (runRender (folder, alone).exitCode, 0);
        // The batch writes into its folder under the input's own name, and the bytes must equal
        // those of a separate run.
        EXPECT_EQ (bytesOf (file ("batch").getChildFile (name)), bytesOf (file (juce::String ("alone-") + name))) << name;
    }
}

TEST_F (RenderTool, aFailingFileInABatchIsNamedAndTheOthersFinish)
{
    writeMusic ("a.wav");
    writeMusic ("c.wav");
    // The broken file stands between two good ones, so the batch has to go on after the failure as
    // well as finish what came before it.
    file ("b.wav").replaceWithText ("not audio");
    const auto run = runRender (folder, { "a.wav", "b.wav", "c.wav", "--out-dir", "out" }, true);
    EXPECT_EQ (run.exitCode, 1);
    // The full path is expected, since a bare name could be ambiguous when a batch gathers inputs
    // from several folders.
    EXPECT_TRUE (run.output.contains (file ("b.wav").getFullPathName())) << run.output;
    EXPECT_TRUE (readAudio (file ("out/a.wav")).has_value());
    EXPECT_TRUE (readAudio (file ("out/c.wav")).has_value());
    // A failed input must not leave an empty or partial output that looks like a result.
    EXPECT_FALSE (file ("out/b.wav").exists());
}

TEST_F (RenderTool, theOutputDoesNotDependOnTheHostBlockSize)
{
    writeMusic ("in.wav", 2, 48000.0, 64 * 1500);
    // 32-bit output keeps the engine's float samples, so even a difference in the last bit would
    // reach the files.
    const juce::StringArray settings { "--preset", "chimes / stardust", "--grain", "0.8", "--crunch", "0.6", "--bits", "32" };
    // Multiples of 64, the engine's longest slice, so the slices fall on the same samples with
    // each block size: 512 is 8 slices and 4096 is 64.
    for (auto block : { "64", "512", "4096" })
    {
        auto args = juce::StringArray { "in.wav", juce::String ("block") + block + ".wav", "--block", block };
        args.addArray (settings);
        ASSERT_EQ (runRender (folder, args).exitCode, 0);
    }
    // Runs without --block, so the default size has to match the reference too.
    auto again = juce::StringArray { "in.wav", "again.wav" };
    again.addArray (settings);
    ASSERT_EQ (runRender (folder, again).exitCode, 0);

    const auto reference = bytesOf (file ("block512.wav"));
    EXPECT_EQ (bytesOf (file ("block64.wav")), reference);
    EXPECT_EQ (bytesOf (file ("block4096.wav")), reference);
    EXPECT_EQ (bytesOf (file ("again.wav")), reference) << "two runs differ";
}

#if JUCE_LINUX || JUCE_MAC
// Ctrl-C in the middle of a long render: the program stops, says so, and leaves neither the
// output nor its temporary file.
TEST_F (RenderTool, anInterruptedRenderLeavesNoFileBehind)
{
    // The strings are named variables because argv holds pointers into them; temporaries would be
    // gone before the spawn.
    const std::string path = PLUMO_RENDER_PATH, out = file ("long.wav").getFullPathName().toStdString();
    const std::string devNull = "/dev/null";
    // The array must end with a null pointer. The casts are needed because posix_spawn takes char*
    // const[]. 3000 seconds of demo is far more than can be rendered before the signal arrives.
    char* argv[] = { const_cast<char*> (path.c_str()), const_cast<char*> ("--demo"), const_cast<char*> (out.c_str()),
                     const_cast<char*> ("--seconds"), const_cast<char*> ("3000"), nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Sends stdout and stderr to /dev/null, so the child's lines do not mix with the test's own
    // report.
    posix_spawn_file_actions_addopen (&actions, 1, devNull.c_str(), O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, devNull.c_str(), O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ (posix_spawn (&pid, path.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy (&actions);

    // Interrupted once the temporary file has grown.
    for (int i = 0; i < 200 && filesHere().isEmpty(); ++i)
        juce::Thread::sleep (20);
    // The loop above waits up to 4 s for the first file to appear; this pause lets the render get
    // well into its work, so the signal does not arrive while the program is still starting.
    juce::Thread::sleep (300);
    // One entry and no more: the output is built in a temporary file, which is the thing the
    // interrupt has to clean up.
    EXPECT_EQ (filesHere().size(), 1) << "the render did not write its temporary file";
    kill (pid, SIGINT);
    int status = 0;
    ASSERT_EQ (waitpid (pid, &status, 0), pid);
    // The program must have caught the signal and exited by itself. A process killed by SIGINT
    // would have no exit status and would have had no chance to delete its file.
    ASSERT_TRUE (WIFEXITED (status));
    // 130 is the shell convention for an interrupted program, 128 plus signal number 2.
    EXPECT_EQ (WEXITSTATUS (status), 130);
    // The message lists whatever was left, so a failure names the file.
    EXPECT_TRUE (filesHere().isEmpty()) << filesHere().joinIntoString (", ");
}
#endif

//==============================================================================
// What the renderer reads and writes, and how it fails: a render either leaves a whole
// output or none, and refuses input it cannot read whole.
#if JUCE_LINUX || JUCE_MAC
 #include <sys/resource.h>
 #include <sys/stat.h>
 #include <unistd.h>

namespace
{
// The exit code stays -1 if the pipe could not be made or the child was killed by a signal, so it
// cannot be mistaken for an ordinary exit.
struct Process
{
    int exitCode = -1;
    std::string errors; // what it printed on stderr
};

// The system calls the tests below need (a file-size limit, signals, pipes), in one place:
// runs plumo-render in `folder` with the process's file-size limit at `limit` bytes (0: none)
// and SIGXFSZ ignored, as `ulimit -f` with a shell that ignores the signal leaves it.
Process runLimited (const juce::File& folder, const juce::StringArray& args, rlim_t limit)
{
    // The words and the folder's path are made before the fork, since allocating memory in the
    // child is not safe if another thread held the allocator's lock.
    std::vector<std::string> words { PLUMO_RENDER_PATH };
    for (const auto& a : args)
        words.push_back (a.toStdString());
    // Holds pointers into `words`, which must not be changed any more once this is filled.
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back (w.data());
    argv.push_back (nullptr);
    const std::string here = folder.getFullPathName().toStdString();

    int errors[2];
    if (pipe (errors) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0)
    {
        // Only calls that are safe between fork and exec.
        dup2 (errors[1], 2);
        // The child has no use for the read end; it belongs to the parent.
        close (errors[0]);
        const int devNull = open ("/dev/null", O_WRONLY);
        dup2 (devNull, 1);
        // Passing the limit normally raises this signal, which ends the process. When it is
        // ignored the write fails with an error instead, and the renderer can report it. Ignored
        // signals and resource limits both survive execv.
        signal (SIGXFSZ, SIG_IGN);
        if (limit > 0)
        {
            // Sets the soft and the hard limit alike, so the program cannot raise it again.
            const rlimit r { limit, limit };
            setrlimit (RLIMIT_FSIZE, &r);
        }
        // Done in the child, so the test's own working directory is never touched.
        if (chdir (here.c_str()) != 0)
            _exit (126);
        execv (argv[0], argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and buffers copied from the
        // parent, which would otherwise run or be flushed twice.
        _exit (127);
    }
    // The parent must close its copy of the write end, or the read loop below would never see the
    // end of the stream.
    close (errors[1]);
    Process p;
    char chunk[4096];
    // Reads until the child has closed its end, and only then waits for it; in the other order a
    // child with much to say would block on a full pipe.
    for (ssize_t n; (n = read (errors[0], chunk, sizeof chunk)) > 0;)
        p.errors.append (chunk, (size_t) n);
    close (errors[0]);
    int status = 0;
    if (waitpid (pid, &status, 0) == pid && WIFEXITED (status))
        p.exitCode = WEXITSTATUS (status);
    return p;
}

// A shell command line run in `folder` (for pipes into and out of the renderer).
int runShell (const juce::File& folder, const juce::String& command)
{
    // The folder is in single quotes, so its path may contain spaces but no single quote. The
    // return value is the raw status from std::system, of which 0 means success; for a pipeline
    // that is the status of its last command.
    const auto line = "cd '" + folder.getFullPathName() + "' && " + command;
    return std::system (line.toRawUTF8());
}

unsigned int modeOf (const juce::File& file)
{
    // The keyword is needed because the function stat hides the type of the same name. The call
    // follows links, so a link reports its target's mode. The mask keeps the permission bits and
    // drops the file type; 0 stands for a failed call.
    struct stat info;
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (unsigned int) (info.st_mode & 07777) : 0u;
}

void setMode (const juce::File& file, unsigned int mode)
{
    ::chmod (file.getFullPathName().toRawUTF8(), (mode_t) mode);
}

// Stores `target` as given. A relative target is resolved from the link's own folder, and it need
// not exist, which is how a dangling link is made.
bool makeLink (const juce::File& link, const juce::String& target)
{
    return ::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
}
} // namespace

struct DiskFullCase
{
    const char* extension;
    // A small margin makes the very last bytes fail, perhaps as late as when the file is closed,
    // and a large one makes an earlier write fail.
    int64_t margin; // bytes the limit lies below the whole output's size
};

void PrintTo (const DiskFullCase& c, std::ostream* os)
{
    *os << c.extension << " " << c.margin;
}

class RenderDiskFull : public RenderTool, public testing::WithParamInterface<DiskFullCase>
{
};

// The disk fills up (here: the file-size limit is met) before the output is whole: the
// render fails with the reason, and leaves neither the output nor its temporary file;
// a good file it was to replace stays as it was.
TEST_P (RenderDiskFull, failsAndLeavesNoBrokenFile)
{
    const auto c = GetParam();
    // Twenty seconds, so that even the compressed outputs are larger than the widest margin.
    writeMusic ("in.wav", 2, 48000.0, 48000 * 20);
    const auto name = juce::String ("out.") + c.extension;
    // An unlimited render first, to learn the size; the limit is then set relative to it. This
    // relies on the same command giving the same size again.
    ASSERT_EQ (runRender (folder, { "in.wav", "whole." + juce::String (c.extension) }).exitCode, 0);
    const auto size = file ("whole." + juce::String (c.extension)).getSize();
    // Keeps the limit above 4096 bytes, so the subtraction cannot go negative and the header at
    // least fits.
    ASSERT_GT (size, c.margin + 4096) << "the output is too small for this margin";
    const auto before = filesHere();

    const auto limited = runLimited (folder, { "in.wav", name }, (rlim_t) (size - c.margin));
    EXPECT_EQ (limited.exitCode, 1) << limited.errors;
    // The message has to name the output the user asked for, not the temporary file in which the
    // write failed.
    EXPECT_NE (limited.errors.find (file (name).getFullPathName().toStdString()), std::string::npos) << limited.errors;
    EXPECT_NE (limited.errors.find ("file too large"), std::string::npos) << limited.errors;
    EXPECT_EQ (juce::StringArray::fromLines (juce::String (limited.errors).trim()).size(), 1) << limited.errors;
    EXPECT_EQ (filesHere(), before) << "a broken output or a temporary file was left";

    // Over a good file, with --force: the good file stays.
    ASSERT_TRUE (file ("whole." + juce::String (c.extension)).copyFileTo (file (name)));
    const auto good = bytesOf (file (name));
    const auto forced = runLimited (folder, { "in.wav", name, "--force" }, (rlim_t) (size - c.margin));
    EXPECT_EQ (forced.exitCode, 1) << forced.errors;
    EXPECT_EQ (bytesOf (file (name)), good) << "the good file was replaced";
    // One more than before, which is the good file that was copied into place. A temporary file
    // left behind would make it two.
    EXPECT_EQ (filesHere().size(), before.size() + 1) << filesHere().joinIntoString (", ");
}

INSTANTIATE_TEST_SUITE_P (Limits, RenderDiskFull,
                          testing::Values (DiskFullCase { "wav", 3 }, DiskFullCase { "wav", 3000 }, DiskFullCase { "wav", 300000 },
                                           DiskFullCase { "flac", 3 }, DiskFullCase { "flac", 3000 }, DiskFullCase { "flac", 300000 },
                                           DiskFullCase { "ogg", 3 }, DiskFullCase { "ogg", 3000 }, DiskFullCase { "ogg", 300000 }),
                          [] (const auto& testCase)
                          { return std::string (testCase.param.extension) + "_" + std::to_string (testCase.param.margin) + "BytesShort"; });
#endif

//==============================================================================
struct BadInputCase
{
    const char* name;
    const char* extension;
    // Edits the bytes of a valid file in place, and may shorten them, before the renderer sees
    // them.
    std::function<void (juce::MemoryBlock&)> damage;
    const char* message; // what the refusal says about where the data ends or fails
};

void PrintTo (const BadInputCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderBadInput : public RenderTool, public testing::WithParamInterface<BadInputCase>
{
};

// An input that ends before its header says, or whose frames fail to decode, is refused
// with the place where its data ends or fails, and nothing is written.
TEST_P (RenderBadInput, isRefusedAndNothingIsWritten)
{
    const auto& c = GetParam();
    const auto name = juce::String ("in.") + c.extension;
    // Five seconds, the length that the messages quote from the header as "5.000 s".
    writeMusic (name, 2, 48000.0, 48000 * 5, 16);
    auto bytes = bytesOf (file (name));
    c.damage (bytes);
    ASSERT_TRUE (file (name).replaceWithData (bytes.getData(), bytes.getSize()));
    // Taken after the damaged file is in place, so the listing can be compared unchanged.
    const auto before = filesHere();

    const auto run = runRender (folder, { name, "out.wav" }, true);
    EXPECT_EQ (run.exitCode, 1) << run.output;
    // The input is named by its full path, and the next check looks for the place where its data
    // stops.
    EXPECT_TRUE (run.output.contains (file (name).getFullPathName())) << run.output;
    EXPECT_TRUE (run.output.contains (c.message)) << run.output;
    EXPECT_EQ (juce::StringArray::fromLines (run.output.trim()).size(), 1) << run.output;
    EXPECT_EQ (filesHere(), before) << "something was written";
}

// The cut files keep the header of the whole one, so what it states no longer agrees with the
// bytes present. The damaged files keep their full size, so their fault shows only when the frames
// are decoded.
INSTANTIATE_TEST_SUITE_P (
    Files, RenderBadInput,
    testing::Values (
        BadInputCase { "wavCutInItsData", "wav", [] (juce::MemoryBlock& b) { b.setSize (100000); },
                       "its header states 5.000 s" },
        BadInputCase { "wavHeaderWithoutData", "wav",
                       [] (juce::MemoryBlock& b)
                       {
                           // A string_view with an explicit length searches past the zero bytes in
                           // the header, where a C string search would stop.
                           const auto* p = static_cast<const char*> (b.getData());
                           const auto data = std::string_view (p, b.getSize()).find ("data");
                           // Keeps the four bytes of the id and the four of the size. The header
                           // still promises five seconds, but no sample follows.
                           b.setSize (data + 8); // the data chunk's header, and nothing of it
                       },
                       "its audio data ends after 0.000 s" },
        BadInputCase { "oggWithDamagedPages", "ogg",
                       [] (juce::MemoryBlock& b)
                       {
                           auto* p = static_cast<uint8_t*> (b.getData());
                           // Changes 64 bytes in the middle of the file, well past the headers.
                           // XOR with a non-zero value alters every byte it touches, so the damage
                           // does not depend on what was there.
                           for (size_t i = b.getSize() / 2; i < b.getSize() / 2 + 64; ++i)
                               p[i] ^= 0x5a;
                       },
                       "fails to decode after" },
        BadInputCase { "aiffCutInItsData", "aiff", [] (juce::MemoryBlock& b) { b.setSize (b.getSize() / 3); },
                       "its header states 5.000 s" },
        BadInputCase { "flacCutInAFrame", "flac", [] (juce::MemoryBlock& b) { b.setSize (b.getSize() * 3 / 5 + 7); },
                       "its header states 5.000 s" },
        BadInputCase { "flacWithDamagedFrames", "flac",
                       [] (juce::MemoryBlock& b)
                       {
                           // The same damage as for the Ogg file, here among the FLAC frames.
                           auto* p = static_cast<uint8_t*> (b.getData());
                           for (size_t i = b.getSize() / 2; i < b.getSize() / 2 + 64; ++i)
                               p[i] ^= 0x5a;
                       },
                       "fails to decode after" }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
namespace
{
// A WAV of 64-bit float samples, written by hand (the framework writes none).
void writeDoubleWav (const juce::File& file, const juce::AudioBuffer<float>& samples, double rate)
{
    const int channels = samples.getNumChannels(), frames = samples.getNumSamples();
    juce::MemoryOutputStream out;
    // Eight bytes per sample; the sizes in the header below are derived from this.
    const int data = frames * channels * 8;
    out.write ("RIFF", 4);
    // The RIFF size counts all that follows it: 4 for "WAVE", 26 for the fmt chunk (8 + 18), 12
    // for fact (8 + 4), 8 for the data header and the samples. A field added below has to be added
    // here. writeInt and writeShort store little-endian, as RIFF requires.
    out.writeInt (4 + 26 + 12 + 8 + data);
    out.write ("WAVEfmt ", 8);
    out.writeInt (18);
    // Format tag 3 is IEEE float; 1 would be integer PCM.
    out.writeShort (3);
    out.writeShort ((short) channels);
    out.writeInt ((int) rate);
    // Bytes per second, followed by the bytes per frame: 768000 and 16 for stereo at 48 kHz.
    out.writeInt ((int) rate * channels * 8);
    out.writeShort ((short) (channels * 8));
    out.writeShort (64);
    // The size of the format extension, zero here. With this field the chunk is 18 bytes long and
    // not 16.
    out.writeShort (0);
    out.write ("fact", 4);
    out.writeInt (4);
    // The fact chunk, which formats other than PCM carry, holds the number of frames per channel.
    out.writeInt (frames);
    out.write ("data", 4);
    out.writeInt (data);
    // Frames on the outside, channels on the inside, since WAV data is interleaved.
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
            out.writeDouble ((double) samples.getSample (ch, i));
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
}
} // namespace

// Float stays float: peaks above full scale come back as they were (here with no air, so
// every sample comes back), in a WAV whose header sox reads without a warning.
TEST_F (RenderTool, floatInputStaysFloatWithItsPeaksAboveFullScale)
{
    auto loud = music (2, 48000 * 2, 48000.0);
    // Scaling by the measured peak puts the largest sample at 2.0, and 20 log10 2 = 6.02 is the
    // "6.0 dBFS" expected below.
    loud.applyGain (2.0f / loud.getMagnitude (0, loud.getNumSamples())); // peaks at +6 dBFS
    // The WAV writer stores 32-bit samples as float, so values above 1 survive in the input file.
    writeAudio (file ("in.wav"), loud, 48000.0, 32);
    const auto run = runRender (folder, { "in.wav", "out.wav", "--air", "0" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("WAV 32-bit float, peak 6.0 dBFS")) << run.output;
    // Float output can hold these peaks, so the summary must not claim that samples were clipped.
    EXPECT_FALSE (run.output.contains ("clipped")) << run.output;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file ("out.wav")));
    ASSERT_NE (reader, nullptr);
    // Checked apart from the depth, because 32 bits could also mean integer samples.
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    const auto out = readAudio (file ("out.wav"));
    ASSERT_TRUE (out);
    EXPECT_NEAR (out->samples.getMagnitude (0, out->samples.getNumSamples()), 2.0f, 1e-6f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < loud.getNumSamples(); ++i)
            ASSERT_EQ (out->samples.getSample (ch, i), loud.getSample (ch, i)) << ch << " " << i;

#if JUCE_LINUX || JUCE_MAC
    // soxi reads the header without a word (a float WAV without cbSize gets a warning).
    ASSERT_EQ (runShell (folder, "soxi out.wav > /dev/null 2> sox.txt"), 0);
    EXPECT_FALSE (file ("sox.txt").loadFileAsString().containsIgnoreCase ("warn")) << file ("sox.txt").loadFileAsString();
#endif
}

TEST_F (RenderTool, readsSixtyFourBitFloatWav)
{
    auto signal = music (2, 48000, 48000.0);
    writeDoubleWav (file ("in.wav"), signal, 48000.0);
    const auto run = runRender (folder, { "in.wav", "out.wav", "--air", "0" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto out = readAudio (file ("out.wav"));
    ASSERT_TRUE (out);
    ASSERT_EQ (out->samples.getNumSamples(), 48000);
    // Exact equality is possible because the doubles were widened from floats, so turning them
    // back into floats loses nothing.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 48000; ++i)
            ASSERT_EQ (out->samples.getSample (ch, i), signal.getSample (ch, i)) << ch << " " << i;
}

// The output's sample format follows the input's where the output type can hold it.
TEST_F (RenderTool, theOutputKeepsTheInputsSampleFormat)
{
    struct Row
    {
        const char* in;
        int inBits;
        const char* out;
        int outBits;
        bool isFloat;
    };
    // Where the output cannot hold the input's format, another is expected: float to FLAC becomes
    // 24 bits, 8 bits to FLAC becomes 16, and Ogg, which has no depth, becomes 24-bit WAV. The
    // number beside the Ogg input is used for writing it only.
    for (const auto& row : { Row { "in.ogg", 16, "ogg.wav", 24, false }, Row { "in16.wav", 16, "16.flac", 16, false },
                             Row { "in8.wav", 8, "8.wav", 8, false }, Row { "in8.wav", 8, "8.flac", 16, false },
                             Row { "inf.wav", 32, "f.flac", 24, false }, Row { "inf.wav", 32, "f.wav", 32, true } })
    {
        // Two of the inputs serve two rows each and are written just once.
        if (! file (row.in).exists())
            writeMusic (row.in, 2, 48000.0, 4800, row.inBits);
        const auto run = runRender (folder, { row.in, row.out });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file (row.out)));
        ASSERT_NE (reader, nullptr) << row.out;
        // Reads the format as stored in the file, not from the summary line.
        EXPECT_EQ ((int) reader->bitsPerSample, row.outBits) << row.in << " to " << row.out;
        EXPECT_EQ (reader->usesFloatingPointData, row.isFloat) << row.in << " to " << row.out;
    }
}

// An RF64 file (a WAV that outgrew 4 GB keeps its sizes in a ds64 chunk), written by hand.
TEST_F (RenderTool, readsRf64)
{
    const auto signal = music (2, 4800, 48000.0);
    juce::MemoryOutputStream out;
    // 4800 frames x 2 channels x 2 bytes = 19200.
    const int data = 4800 * 2 * 2;
    out.write ("RF64", 4);
    // All bits set marks the 32-bit size as unused; the real one is in the ds64 chunk. The data
    // chunk below does the same, so a reader that trusts either field goes wrong even with this
    // small file.
    out.writeInt (-1);
    out.write ("WAVEds64", 8);
    // The chunk's length: three 64-bit numbers and one 32-bit number, 8 + 8 + 8 + 4.
    out.writeInt (28);
    // The true RIFF size: 4 for "WAVE", 36 for ds64 (8 + 28), 24 for fmt (8 + 16), 8 for the data
    // header and the samples. The data size and the frame count follow.
    out.writeInt64 (4 + 36 + 24 + 8 + data);
    out.writeInt64 (data);
    out.writeInt64 (4800);
    // The length of the table for further oversized chunks; there are none.
    out.writeInt (0);
    out.write ("fmt ", 4);
    out.writeInt (16);
    // Integer PCM, stereo. Below come the rate, the bytes per second, the bytes per frame and the
    // bits per sample.
    out.writeShort (1);
    out.writeShort (2);
    out.writeInt (48000);
    out.writeInt (48000 * 4);
    out.writeShort (4);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt (-1);
    for (int i = 0; i < 4800; ++i)
        for (int ch = 0; ch < 2; ++ch)
            out.writeShort ((short) std::lrint (signal.getSample (ch, i) * 32767.0f));
    ASSERT_TRUE (file ("in.wav").replaceWithData (out.getData(), out.getDataSize()));

    const auto run = runRender (folder, { "in.wav", "out.wav", "--air", "0" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto back = readAudio (file ("out.wav"));
    ASSERT_TRUE (back);
    ASSERT_EQ (back->samples.getNumSamples(), 4800);
    EXPECT_EQ (back->bits, 16);
    // The expected value repeats the writing step, scaled by 32767 and rounded, and then divides
    // by 32768 as the reader does. The second channel is compared, so lost interleaving would
    // show.
    for (int i = 0; i < 4800; ++i)
        ASSERT_EQ (back->samples.getSample (1, i), (float) std::lrint (signal.getSample (1, i) * 32767.0f) / 32768.0f) << i;
}

TEST_F (RenderTool, aFileIsRecognisedByItsContentNotItsName)
{
    writeMusic ("in.wav");
    // The copy has WAV contents under a FLAC name, so picking the decoder by extension would fail.
    ASSERT_TRUE (file ("in.wav").copyFileTo (file ("really-a-wav.flac")));
    const auto run = runRender (folder, { "really-a-wav.flac", "out.wav" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    ASSERT_EQ (runRender (folder, { "in.wav", "same.wav" }).exitCode, 0);
    // The wrong name must not affect the result: the output equals that of the properly named
    // file.
    EXPECT_EQ (bytesOf (file ("out.wav")), bytesOf (file ("same.wav")));
}

namespace
{
// Power of the error at the sine's harmonics 2..9 against the noise beside them, in dB:
// near 0 for noise that does not follow the signal.
double harmonicsOverNoiseDb (const std::vector<float>& error, double rate, double hz)
{
    const test::Spectrum spectrum (error, rate, 14);
    // Lower than any real ratio in dB, so the first harmonic always replaces it and the function
    // returns the strongest one.
    double worst = -1e9;
    for (int h = 2; h <= 9; ++h)
    {
        // Half the width of the window around the harmonic: two bins to each side.
        const double f = h * hz, w = 2.0 * spectrum.binHz();
        const double at = spectrum.density (f - w, f + w);
        // The noise is the mean of two bands, one on each side, from 4 to 40 window halves away.
        // The gap keeps energy that spreads from the harmonic out of the estimate, and using both
        // sides evens out a sloping noise floor.
        const double around = 0.5 * (spectrum.density (f - 40.0 * w, f - 4.0 * w) + spectrum.density (f + 4.0 * w, f + 40.0 * w));
        // A ratio of powers, hence 10 and not 20: twice the noise density reads as 3 dB.
        worst = std::max (worst, 10.0 * std::log10 (at / around));
    }
    return worst;
}
} // namespace

// A quiet 24-bit sine reduced to 16 bits: with TPDF dither the error is flat noise (of
// one step's triangular dither plus the rounding: 2^-15 / 2 RMS, -96.3 dBFS) without the
// sine's harmonics; without dither it is plain rounding, which follows the sine.
TEST_F (RenderTool, reducingTo16BitsDithersUnlessTold)
{
    constexpr double rate = 48000.0, hz = 1000.0;
    const int frames = (int) rate * 4;
    juce::AudioBuffer<float> sine (1, frames);
    // Rounded to whole 24-bit steps (2^23 = 8388608), so the values here equal those in the file
    // and the error measured later comes from the reduction to 16 bits alone. The peak of 0.001 is
    // about 33 steps of 16 bits, quiet enough for rounding to follow the sine.
    for (int i = 0; i < frames; ++i)
        sine.setSample (0, i, (float) (std::lrint (1.0e-3 * std::sin (2.0 * test::pi * hz * i / rate) * 8388608.0) / 8388608.0));
    writeAudio (file ("in.wav"), sine, rate, 24);

    const auto dithered = runRender (folder, { "in.wav", "dither.wav", "--air", "0", "--bits", "16" });
    ASSERT_EQ (dithered.exitCode, 0) << dithered.output;
    // The same reduction with --no-dither, as the contrast: it shows that the harmonics test below
    // can detect undithered rounding.
    ASSERT_EQ (runRender (folder, { "in.wav", "round.wav", "--air", "0", "--bits", "16", "--no-dither" }).exitCode, 0);
    const auto d = readAudio (file ("dither.wav"));
    const auto r = readAudio (file ("round.wav"));
    ASSERT_TRUE (d && r);
    EXPECT_EQ (d->bits, 16);

    std::vector<float> ditherError ((size_t) frames), roundError ((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        const float x = sine.getSample (0, i);
        ditherError[(size_t) i] = d->samples.getSample (0, i) - x;
        roundError[(size_t) i] = r->samples.getSample (0, i) - x;
        // Without dither each sample is known exactly: the nearest multiple of 1/32768.
        ASSERT_EQ (r->samples.getSample (0, i), (float) std::lrint ((double) x * 32768.0) / 32768.0f) << i;
    }
    const double ditherDb = 20.0 * std::log10 (test::rms (ditherError));
    const double roundDb = 20.0 * std::log10 (test::rms (roundError));
    // In steps of q = 2^-15, triangular dither has a variance of q^2/6 and rounding adds q^2/12,
    // together q^2/4. The RMS is q/2 = 2^-16, or -96.3 dB.
    EXPECT_NEAR (ditherDb, -96.3, 0.5);
    // Uniform rounding error has an RMS of q/sqrt(12), which is -90.3 - 10.8 = -101.1 dB.
    EXPECT_NEAR (roundDb, -101.1, 2.0); // rounding a sine is not quite uniform noise
    const double ditherHarmonics = harmonicsOverNoiseDb (ditherError, rate, hz);
    const double roundHarmonics = harmonicsOverNoiseDb (roundError, rate, hz);
    // The two limits lie well apart, so the random spread of the noise estimate does not decide
    // the result.
    EXPECT_LT (ditherHarmonics, 3.0) << "the dithered error follows the sine";
    EXPECT_GT (roundHarmonics, 10.0) << "plain rounding shows no harmonics (is it dithered?)";
    std::cout << "error RMS: dithered " << ditherDb << " dBFS, rounded " << roundDb << " dBFS; harmonics over the noise: "
              << ditherHarmonics << " dB and " << roundHarmonics << " dB\n";
}

TEST_F (RenderTool, aClippedOutputSaysHowManySamplesClipped)
{
    auto loud = music (2, 48000, 48000.0);
    // Peaks at 1.5, so part of the signal lies above full scale. The input is written as float and
    // still holds those samples unclipped.
    loud.applyGain (1.5f / loud.getMagnitude (0, loud.getNumSamples()));
    writeAudio (file ("in.wav"), loud, 48000.0, 32);
    // The expected count is taken from the signal itself, which is possible because --air 0 leaves
    // the samples as they are. A sample at exactly 1.0 counts, since the highest 24-bit value lies
    // one step below it.
    int over = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 48000; ++i)
            over += std::abs (loud.getSample (ch, i)) >= 1.0f;
    ASSERT_GT (over, 0);
    const auto run = runRender (folder, { "in.wav", "out.wav", "--air", "0", "--bits", "24" });
    ASSERT_EQ (run.exitCode, 0);
    EXPECT_TRUE (run.output.contains ("(" + juce::String (over) + " samples clipped)")) << run.output << " expected " << over;
}

//==============================================================================
// Puts `rate` into an AIFF's COMM chunk as the 80-bit extended number it is stored as.
void setAiffRate (const juce::File& file, double rate)
{
    auto bytes = bytesOf (file);
    auto* p = static_cast<uint8_t*> (bytes.getData());
    // Searches for the chunk's id, because its position depends on what the writer put before it.
    const auto comm = std::string_view (static_cast<const char*> (bytes.getData()), bytes.getSize()).find ("COMM");
    ASSERT_NE (comm, std::string_view::npos);
    uint8_t* r = p + comm + 16; // after the id, the size, channels, frames and bits
    // For 44100.5 this is 15, since 2^15 = 32768 is the largest power of two that fits.
    const int exponent = (int) std::floor (std::log2 (rate));
    // Shifts the number until its leading bit is bit 63. The 80-bit format stores that bit, unlike
    // float and double, where it is implied. 44100.5 becomes the bytes AC 44 80 followed by zeros.
    const auto mantissa = (uint64_t) std::ldexp (rate, 63 - exponent);
    // The exponent is stored with 16383 added, high byte first: 15 gives 16398, which is 40 0E.
    // The sign is the top bit of the first byte and stays 0 for a positive rate.
    r[0] = (uint8_t) ((exponent + 16383) >> 8);
    r[1] = (uint8_t) (exponent + 16383);
    // The highest byte of the mantissa comes first, as AIFF is big-endian.
    for (int i = 0; i < 8; ++i)
        r[2 + i] = (uint8_t) (mantissa >> (56 - 8 * i));
    // Ten bytes were overwritten in place, so the chunk sizes in the file still hold.
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

struct RateCase
{
    const char* name;
    const char* extension;
    double rate;
    const char* message;
};

void PrintTo (const RateCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderRates : public RenderTool, public testing::WithParamInterface<RateCase>
{
};

// Outside the engine's 8 to 384 kHz the air would be mistuned: such input is refused.
TEST_P (RenderRates, outsideTheEnginesRangeAreRefused)
{
    const auto& c = GetParam();
    const auto name = juce::String ("in.") + c.extension;
    // 64 frames are enough, since the refusal rests on the rate in the header and not on the
    // sound.
    writeAudio (file (name), music (1, 64, c.rate), c.rate, 16);
    if (c.rate != std::floor (c.rate))
        setAiffRate (file (name), c.rate); // the framework's writer keeps whole hertz only
    const auto before = filesHere();
    const auto run = runRender (folder, { name, "out.wav" }, true);
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains (c.message)) << run.output;
    EXPECT_EQ (filesHere(), before);
}

// 7999 Hz is one below the lowest accepted rate and 768000 Hz is twice the highest. 44100.5 Hz
// lies inside the range and is refused for not being whole.
INSTANTIATE_TEST_SUITE_P (
    Files, RenderRates,
    testing::Values (RateCase { "1Hz", "wav", 1.0, "its sample rate of 1 Hz is outside the 8000 to 384000 Hz" },
                     RateCase { "1kHz", "wav", 1000.0, "its sample rate of 1000 Hz is outside" },
                     RateCase { "4kHz", "wav", 4000.0, "its sample rate of 4000 Hz is outside" },
                     RateCase { "7999Hz", "flac", 7999.0, "its sample rate of 7999 Hz is outside" },
                     RateCase { "768kHz", "wav", 768000.0, "its sample rate of 768000 Hz is outside" },
                     RateCase { "notWhole", "aiff", 44100.5, "its sample rate of 44100.5 Hz is no whole number" }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
#if JUCE_LINUX || JUCE_MAC
struct NameCase
{
    const char* name;
    // Prepares the files a row needs beyond in.wav; rows that need none pass nullptr.
    std::function<void (RenderTool&)> setUp;
    std::vector<const char*> args;
    int exitCode;
    const char* message;                                  // in the output (stderr, or the summary)
    // Optional: rows that leave it out are judged by exit code and message alone.
    std::function<void (RenderTool&)> check = nullptr;    // what must (not) exist afterwards
};

void PrintTo (const NameCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderNames : public RenderTool, public testing::WithParamInterface<NameCase>
{
};

// Each refusal names its real cause with the exit code --help promises (2: the command
// line, 1: a file); what may be written is written, through links and keeping modes.
TEST_P (RenderNames, sayTheirCauseAndWriteOnlyWhatTheyShould)
{
    const auto& c = GetParam();
    writeMusic ("in.wav", 2, 48000.0, 4800);
    // A std::function made from nullptr is empty and tests as false; calling it would throw.
    if (c.setUp)
        c.setUp (*this);
    juce::StringArray args;
    for (auto* a : c.args)
        args.add (a);
    // Used here with no size limit, because it hands back stderr and the exit code and leaves the
    // test's working directory alone.
    const auto process = runLimited (folder, args, 0);
    EXPECT_EQ (process.exitCode, c.exitCode) << process.errors;
    if (c.exitCode != 0)
    {
        // A refusal is a single line, so neither a usage text nor a second error may follow it.
        EXPECT_EQ (juce::StringArray::fromLines (juce::String (process.errors).trim()).size(), 1) << process.errors;
        EXPECT_NE (process.errors.find (c.message), std::string::npos) << process.errors;
    }
    else
        EXPECT_TRUE (process.errors.empty()) << process.errors;
    if (c.check)
        c.check (*this);
}

// 255 bytes, the usual limit: the temporary name beside it must not be longer.
const std::string longName = std::string (251, 'n') + ".wav";

// 1e400 is too large for a double and must be reported as out of range, not as something that is
// no number; 1e-400 is too small for one and counts as 0, which is allowed. The long name is
// passed as a pointer, so the string must outlive the tests, as a namespace-scope constant does.
INSTANTIATE_TEST_SUITE_P (
    Cases, RenderNames,
    testing::Values (
        NameCase { "aFolderAsInput", [] (RenderTool& fixture) { fixture.file ("folder.wav").createDirectory(); },
                   { "folder.wav", "out.wav" }, 1, "folder.wav: it is a folder" },
        NameCase { "aMissingInput", nullptr, { "absent.wav", "out.wav" }, 1, "absent.wav: no such file" },
        NameCase { "anEmptyInput", [] (RenderTool& fixture) { fixture.file ("empty.wav").create(); }, { "empty.wav", "out.wav" }, 1,
                   "empty.wav: it is empty" },
        NameCase { "aHugeNumber", nullptr, { "in.wav", "out.wav", "--air", "1e400" }, 2,
                   "--air 1e400 is out of range: it takes 0 to 1" },
        NameCase { "aNumberTooSmallToBeOtherThanZero", nullptr, { "in.wav", "out.wav", "--air", "1e-400" }, 0, "" },
        NameCase { "bitsTheFormatCannotTake", nullptr, { "in.wav", "out.flac", "--bits", "32" }, 2,
                   "32-bit float is written to WAV only" },
        NameCase { "anUnknownExtension", nullptr, { "in.wav", "out.mp4" }, 2, "cannot tell the format" },
        NameCase { "anEmptyOutDir", nullptr, { "in.wav", "--out-dir", "" }, 2, "--out-dir needs a folder name" },
        NameCase { "anUnknownType", nullptr, { "in.wav", "out", "-t", "mp3" }, 2, "-t \"mp3\" is not a type" },
        NameCase { "aTypeForANameWithoutExtension", nullptr, { "in.wav", "out", "-t", "flac" }, 0, "",
                   [] (RenderTool& fixture)
                   {
                       juce::FlacAudioFormat flac;
                       // Opens the file with the FLAC decoder directly, since a name without an
                       // extension says nothing about the type. The decoder takes over the stream,
                       // and the last argument has it deleted even if opening fails.
                       std::unique_ptr<juce::AudioFormatReader> r (flac.createReaderFor (new juce::FileInputStream (fixture.file ("out")), true));
                       EXPECT_NE (r, nullptr) << "not a FLAC file";
                   } },
        NameCase { "aNameAtTheFileSystemsLimit", nullptr, { "in.wav", longName.c_str() }, 0, "",
                   [] (RenderTool& fixture) { EXPECT_TRUE (readAudio (fixture.file (longName)).has_value()); } },
        NameCase { "aDanglingLinkWritesItsTarget", [] (RenderTool& fixture) { makeLink (fixture.file ("link.wav"), "target.wav"); },
                   { "in.wav", "link.wav" }, 0, "",
                   [] (RenderTool& fixture)
                   {
                       // The link must still be a link and its target must now exist: renaming a
                       // finished temporary file onto the link itself would have replaced it with
                       // a plain file.
                       EXPECT_TRUE (fixture.file ("link.wav").isSymbolicLink());
                       EXPECT_TRUE (readAudio (fixture.file ("target.wav")).has_value());
                   } },
        NameCase { "aLinkToAFileNeedsForce",
                   [] (RenderTool& fixture)
                   {
                       // Readable text, so the check can tell an untouched target from one that
                       // was written to.
                       fixture.file ("target.wav").replaceWithText ("keep me");
                       makeLink (fixture.file ("link.wav"), "target.wav");
                   },
                   { "in.wav", "link.wav" }, 1, "exists (--force replaces it)",
                   [] (RenderTool& fixture) { EXPECT_EQ (fixture.file ("target.wav").loadFileAsString(), "keep me"); } },
        NameCase { "forceThroughALinkWritesItsTargetAndKeepsItsMode",
                   [] (RenderTool& fixture)
                   {
                       fixture.file ("target.wav").replaceWithText ("replace me");
                       // Stricter than the usual mode of a new file, so an output created afresh
                       // and moved into place would show a different one.
                       setMode (fixture.file ("target.wav"), 0600);
                       makeLink (fixture.file ("link.wav"), "target.wav");
                   },
                   { "in.wav", "link.wav", "--force" }, 0, "",
                   [] (RenderTool& fixture)
                   {
                       EXPECT_TRUE (fixture.file ("link.wav").isSymbolicLink()) << "the link itself was replaced";
                       EXPECT_TRUE (readAudio (fixture.file ("target.wav")).has_value());
                       EXPECT_EQ (modeOf (fixture.file ("target.wav")), 0600u);
                       // The complete listing, which would also reveal a temporary file left
                       // beside the link or the target.
                       EXPECT_EQ (fixture.filesHere(), juce::StringArray ({ "in.wav", "link.wav", "target.wav" }));
                   } }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// The pipe conventions: a WAV from sox on standard input, and a WAV to standard output,
// give the bytes that the same render from and to files gives; so does FLAC from a pipe.
TEST_F (RenderTool, standardInputAndOutputGiveWhatFilesGive)
{
    writeMusic ("in.wav", 2, 44100.0, 44100 * 3, 24);
    writeMusic ("in.flac", 1, 48000.0, 48000 * 2, 16);
    // Renders from file to file, as the references for the piped runs.
    ASSERT_EQ (runRender (folder, { "in.wav", "files.wav", "--preset", "spray" }).exitCode, 0);
    ASSERT_EQ (runRender (folder, { "in.flac", "files-flac.wav" }).exitCode, 0);

    // In single quotes for the shell, so the program's path may contain spaces.
    const auto render = juce::String ("'") + PLUMO_RENDER_PATH + "'";
    // The renderer comes last in the pipeline, so the status checked is its own and not that of
    // sox.
    ASSERT_EQ (runShell (folder, "sox in.wav -t wav - | " + render + " - piped.wav --preset spray 2> /dev/null"), 0);
    // With the audio on stdout the summary has to go elsewhere, or it would end up inside the WAV.
    // Saving a state in the same run must not disturb the stream either.
    ASSERT_EQ (runShell (folder, render + " in.wav - --preset spray --save-state s.state > stdout.wav 2> lines.txt"), 0);
    ASSERT_EQ (runShell (folder, "cat in.flac | " + render + " - piped-flac.wav 2> /dev/null"), 0);
    EXPECT_EQ (bytesOf (file ("piped.wav")), bytesOf (file ("files.wav")));
    EXPECT_EQ (bytesOf (file ("stdout.wav")), bytesOf (file ("files.wav")));
    EXPECT_EQ (bytesOf (file ("piped-flac.wav")), bytesOf (file ("files-flac.wav")));
    EXPECT_TRUE (file ("lines.txt").loadFileAsString().contains ("standard output: 3.00 s")) << "the line goes to stderr";
}

// Ctrl-C in a batch: the count says what was really finished, and only that is there.
TEST_F (RenderTool, anInterruptedBatchCountsWhatWasFinished)
{
    // Ten milliseconds of sound, finished almost at once, while the other three take a minute of
    // audio each.
    writeMusic ("a.wav", 2, 48000.0, 480);
    for (auto name : { "b.wav", "c.wav", "d.wav" })
        writeMusic (name, 2, 48000.0, 48000 * 60);
    const std::string path = PLUMO_RENDER_PATH, lines = file ("lines.txt").getFullPathName().toStdString();
    // One job makes the files run one after another, and blocks of a single sample make the long
    // ones slow, so the signal arrives while the second file is in progress.
    std::vector<std::string> words { path, "a.wav", "b.wav", "c.wav", "d.wav", "--out-dir", "out", "--jobs", "1", "--block", "1" };
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back (w.data());
    argv.push_back (nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The actions run in this order: the first creates the file, and the second, which has no
    // O_CREAT, opens it again for stderr.
    posix_spawn_file_actions_addopen (&actions, 1, lines.c_str(), O_WRONLY | O_CREAT, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, lines.c_str(), O_WRONLY | O_APPEND, 0644);
    // The relative names on the command line resolve in the test folder, so the process moves
    // there for the spawn and back right after it.
    const auto here = juce::File::getCurrentWorkingDirectory();
    folder.setAsCurrentWorkingDirectory();
    pid_t pid = 0;
    const int spawned = posix_spawn (&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    here.setAsCurrentWorkingDirectory();
    posix_spawn_file_actions_destroy (&actions);
    // Checked only after the directory is restored and the actions are freed, since a failed
    // ASSERT returns at once and would skip both.
    ASSERT_EQ (spawned, 0);

    for (int i = 0; i < 500 && ! file ("out/a.wav").exists(); ++i)
        juce::Thread::sleep (20);
    // The loop above waits up to 10 s for the first output; this pause then lets the second file
    // get under way.
    juce::Thread::sleep (200);
    kill (pid, SIGINT);
    int status = 0;
    ASSERT_EQ (waitpid (pid, &status, 0), pid);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 130);
    const auto text = file ("lines.txt").loadFileAsString();
    EXPECT_TRUE (text.contains ("1 of 4 files rendered")) << text;
    // The same count must be introduced as an interruption, so that it does not read like the
    // normal end of a batch.
    EXPECT_TRUE (text.contains ("interrupted: 1 of 4 files rendered")) << text;
    juce::StringArray written;
    // Lists folders and temporary files too, so the unfinished second file would show under any
    // name.
    for (const auto& f : file ("out").findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        written.add (f.getFileName());
    EXPECT_EQ (written, juce::StringArray ({ "a.wav" }));
}
#endif

// A batch prints each file's line as that file finishes, not in the order of the command
// line at the end: a short file after a long one is reported first.
TEST_F (RenderTool, aBatchReportsEachFileAsItFinishes)
{
    writeMusic ("long.wav", 2, 48000.0, 48000 * 20);
    writeMusic ("short.wav", 2, 48000.0, 480);
    // Two jobs let both files run at once, and blocks of 4 samples slow the long one, which has
    // 2000 times as many frames as the short one.
    const auto run = runRender (folder, { "long.wav", "short.wav", "--out-dir", "out", "--jobs", "2", "--block", "4" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto lines = juce::StringArray::fromLines (run.output.trim());
    ASSERT_EQ (lines.size(), 3) << run.output;
    // Expected in the order of finishing, the reverse of the order on the command line; the total
    // comes last.
    EXPECT_TRUE (lines[0].contains ("short.wav")) << run.output;
    EXPECT_TRUE (lines[1].contains ("long.wav")) << run.output;
    EXPECT_EQ (lines[2], "2 of 2 files rendered");
}

TEST_F (RenderTool, versionQuietAndTail)
{
    const auto version = runRender (folder, { "--version" });
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_EQ (version.output.trim(), "plumo-render 1.1.0 (ZINTU Audio)");

    writeMusic ("in.wav", 2, 48000.0, 48000);
    // The render must still succeed and write its file, which serves below as the reference
    // without a tail.
    const auto quiet = runRender (folder, { "in.wav", "quiet.wav", "-q" });
    EXPECT_EQ (quiet.exitCode, 0);
    EXPECT_TRUE (quiet.output.isEmpty()) << quiet.output;

    // The tail: the input's length plus S seconds, where the air rings out over silence.
    ASSERT_EQ (runRender (folder, { "in.wav", "tail.wav", "--tail", "0.5" }).exitCode, 0);
    const auto plain = readAudio (file ("quiet.wav"));
    const auto tail = readAudio (file ("tail.wav"));
    ASSERT_TRUE (plain && tail);
    // Half a second at 48 kHz adds 24000 frames.
    ASSERT_EQ (tail->samples.getNumSamples(), 48000 + 24000);
    // Asking for a tail must not change what was rendered up to the input's end.
    for (int i = 0; i < 48000; ++i)
        ASSERT_EQ (tail->samples.getSample (0, i), plain->samples.getSample (0, i)) << i;
    // Measures the first 2400 frames after the input, 50 ms, where the air has not yet had time to
    // fade out.
    EXPECT_GT (tail->samples.getRMSLevel (0, 48000, 2400), 1e-5f) << "nothing rings on after the input";
}
