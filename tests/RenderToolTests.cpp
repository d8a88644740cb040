// plumo-render run as a user runs it: real files written first, the program started as a
// process, its files read back.

#include "TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#if JUCE_LINUX || JUCE_MAC
 #include <fcntl.h>
 #include <signal.h>
 #include <spawn.h>
 #include <sys/wait.h>
// POSIX leaves this declaration to the program. The interrupt test passes it to posix_spawn, so
// the child gets the same environment as the test.
extern char** environ;
#endif

namespace
{
struct Run
{
    // Stays -1 when the program could not be started or did not finish in time, so a check for 0
    // fails then too.
    int exitCode = -1;
    juce::String output; // stdout, or stderr alone when asked for
};

// Runs plumo-render in `folder` (relative names resolve there).
Run runRender (const juce::File& folder, const juce::StringArray& args, bool stderrOnly = false)
{
    // The working directory belongs to the whole process. The child inherits it when it starts,
    // which is how bare names such as "in.wav" resolve in the test's folder, and it must be put
    // back before returning.
    const juce::File here = juce::File::getCurrentWorkingDirectory();
    folder.setAsCurrentWorkingDirectory();
    juce::StringArray command { PLUMO_RENDER_PATH };
    command.addArray (args);
    juce::ChildProcess child;
    Run run;
    if (child.start (command, stderrOnly ? juce::ChildProcess::wantStdErr : juce::ChildProcess::wantStdOut))
    {
        // Reads until the program closes its stream, and only then waits. Waiting first could
        // hang, because a child that fills the pipe blocks until somebody reads it. The two-minute
        // limit below therefore counts from the end of the output.
        run.output = child.readAllProcessOutput();
        if (child.waitForProcessToFinish (120000))
            run.exitCode = (int) child.getExitCode();
    }
    here.setAsCurrentWorkingDirectory();
    return run;
}

struct Audio
{
    juce::AudioBuffer<float> samples;
    double rate = 0.0;
    int bits = 0;
};

// A test signal with sound in it: a chord of sines over noise, different per channel.
juce::AudioBuffer<float> music (int channels, int frames, double rate, uint32_t seed = 7)
{
    juce::AudioBuffer<float> b (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
    {
        // Each channel gets its own noise seed, and its third sine moves too: 440 Hz in channel 0,
        // 550 Hz in channel 1. Swapped or merged channels would therefore show. The sines together
        // stay within 0.2 * (1 + 0.6 + 0.4) = 0.4.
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

// Returns void because the ASSERT macros need it. A failed one leaves only this function: the test
// is marked as failed, but its caller carries on.
void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& samples, double rate, int bits)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    ASSERT_NE (format, nullptr) << file.getFullPathName();
    // FileOutputStream appends to a file that is already there, so an old one has to go first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), rate, (unsigned int) samples.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr) << file.getFullPathName();
    // The writer owns the stream once it has been created, so the unique_ptr must let go or the
    // stream would be deleted twice. If no writer was made, the assertion above returns first and
    // the unique_ptr still frees the stream. The file is complete only when the writer is
    // destroyed at the end of the function.
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()));
}

// Empty when no registered format can open the file, so has_value() also serves the tests as a
// check that a file is real audio. Samples come back as float whatever the file stores; `bits`
// keeps the stored depth.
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
    reader->read (&a.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    return a;
}

// The whole file, headers included, so equal blocks mean identical files and not just equal
// samples. A file that cannot be read gives an empty block, so tests check the exit code of a
// render before they compare its bytes.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// Gives each test its own empty folder under the system's temporary directory. Inputs are written
// there, the program runs there, and the folder goes away afterwards, even when an assertion has
// ended the test early.
class RenderTool : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("plumo-render-test-" + juce::Uuid().toString());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its folder.
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    // Every file in the folder, so a test sees that nothing was left behind.
    juce::StringArray filesHere() const
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
            names.add (f.getRelativePathFrom (folder));
        // The order in which a directory is listed is not defined. Sorting lets two listings, or a
        // listing and a literal, be compared directly.
        names.sort (false);
        return names;
    }

    // The defaults give two seconds of stereo: 96000 frames at 48 kHz. Equal arguments give equal
    // samples; pass another seed for different noise.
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
    // Depth of the input only. The output is expected at 24 bits for PCM even when this is 16.
    int inputBits;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FormatCase. Without it a failing case would be printed as raw bytes.
void PrintTo (const FormatCase& c, std::ostream* os)
{
    *os << c.extension << " " << c.channels << " ch " << c.rate << " Hz";
}

class RenderFormats : public RenderTool, public testing::WithParamInterface<FormatCase>
{
};

TEST_P (RenderFormats, keepsLengthRateAndChannelsAndAddsAir)
{
    const auto c = GetParam();
    // One and a half seconds and 17 frames more, for example 66150 + 17 = 66167 at 44.1 kHz. The
    // cast applies to the rate alone, so the rest is integer arithmetic.
    const int frames = (int) c.rate * 3 / 2 + 17; // not a whole number of blocks
    const auto in = writeMusic (juce::String ("in.") + c.extension, c.channels, c.rate, frames, c.inputBits);
    const auto run = runRender (folder, { "in." + juce::String (c.extension), "out." + juce::String (c.extension) });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto input = readAudio (in);
    const auto output = readAudio (file (juce::String ("out.") + c.extension));
    ASSERT_TRUE (input && output);
    // The length must match to the frame: neither a tail nor padding up to a full block may be
    // added.
    EXPECT_EQ (output->samples.getNumSamples(), frames);
    EXPECT_EQ (output->samples.getNumChannels(), c.channels);
    EXPECT_EQ (output->rate, c.rate);
    // Ogg Vorbis is lossy and stores no PCM depth, so there is nothing to compare for it.
    if (juce::String (c.extension) != "ogg")
    {
        EXPECT_EQ (output->bits, 24) << "24-bit is the default for PCM";
    }

    // Sums the squared difference between output and input, which becomes an RMS below. The input
    // is the file as read back, so the rounding of a 16-bit input is in both signals and cancels
    // out. Rounding the output to 24 bits adds only about 1e-7, far below the limit of 1e-3.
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
    // Trimmed first, so that the line break at the end does not count as another line.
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
                              // Test names may hold only letters, digits and underscores, and must
                              // be unique. This gives "wav_2ch_44100", for example. The input
                              // depth is not part of the name, so two rows that differ only in
                              // depth would clash.
                              const auto& c = testCase.param;
                              return std::string (c.extension) + "_" + std::to_string (c.channels) + "ch_"
                                   + std::to_string ((int) c.rate);
                          });

TEST_F (RenderTool, writesTheBitDepthAskedFor)
{
    writeMusic ("in.wav");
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
    // Written as 32-bit float because 24-bit samples would round a residue below about 6e-8 to
    // zero and hide it.
    ASSERT_EQ (runRender (folder, { "silence.wav", "out.wav", "--listen", "--bits", "32", "--preset", "bloom / halo" }).exitCode, 0);
    const auto out = readAudio (file ("out.wav"));
    ASSERT_TRUE (out);
    // Fatal, because the loop below reads exactly this many frames.
    ASSERT_EQ (out->samples.getNumSamples(), 48000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 48000; ++i)
            ASSERT_EQ (out->samples.getSample (ch, i), 0.0f) << ch << " " << i;
}

TEST_F (RenderTool, airZeroGivesTheInputBackBitForBitOnceTheGateCloses)
{
    // Loud: samples above half scale are the ones a careless 24-bit round trip moves.
    auto loud = music (2, 96000, 48000.0);
    // Doubling brings the limit of the sines from 0.4 to 0.8, so many samples pass half scale
    // while the sines stay clear of clipping.
    loud.applyGain (2.0f);
    writeAudio (file ("in.wav"), loud, 48000.0, 24);
    ASSERT_EQ (runRender (folder, { "in.wav", "out.wav", "--air", "0", "--preset", "spray" }).exitCode, 0);
    const auto in = readAudio (file ("in.wav"));
    const auto out = readAudio (file ("out.wav"));
    ASSERT_TRUE (in && out);
    // The engine's air starts at 0.5 and snaps to 0 about 0.21 s after it is turned down;
    // 0.15 s of zero air later the gate closes.
    const int gate = (int) (0.4 * 48000.0);
    // By the times above the gate closes after about 0.21 + 0.15 = 0.36 s. The comparison starts
    // at 0.4 s, which is frame 19200 of 96000. Differences are counted rather than asserted one by
    // one, so a failure tells how many samples moved.
    int differing = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = gate; i < in->samples.getNumSamples(); ++i)
            differing += in->samples.getSample (ch, i) != out->samples.getSample (ch, i);
    EXPECT_EQ (differing, 0);
}

TEST_F (RenderTool, aPresetByNameAndByIndexGiveTheSameOutput)
{
    writeMusic ("in.wav");
    ASSERT_EQ (runRender (folder, { "in.wav", "name.wav", "--preset", "chimes / frost" }).exitCode, 0);
    ASSERT_EQ (runRender (folder, { "in.wav", "bare.wav", "--preset", "frost" }).exitCode, 0);
    ASSERT_EQ (runRender (folder, { "in.wav", "index.wav", "--preset", "40" }).exitCode, 0);
    // The control: a neighbouring preset has to give other bytes. Without it the two equalities
    // below would also hold if --preset were ignored.
    ASSERT_EQ (runRender (folder, { "in.wav", "other.wav", "--preset", "39" }).exitCode, 0);
    EXPECT_EQ (bytesOf (file ("name.wav")), bytesOf (file ("index.wav")));
    EXPECT_EQ (bytesOf (file ("bare.wav")), bytesOf (file ("index.wav")));
    EXPECT_NE (bytesOf (file ("other.wav")), bytesOf (file ("index.wav")));
}

TEST_F (RenderTool, listsTheFortyEightPresetsWithTheirIndices)
{
    const auto run = runRender (folder, { "--list-presets" });
    ASSERT_EQ (run.exitCode, 0);
    const auto lines = juce::StringArray::fromLines (run.output.trim());
    ASSERT_EQ (lines.size(), 48);
    // Indices count from 0, so the last of 48 is 47. The first, one middle and the last entry pin
    // the order, which matters because a bare number selects a preset too. Trimming allows for
    // padding in front of short numbers.
    EXPECT_EQ (lines[0].trim(), "0  air / air can");
    EXPECT_EQ (lines[11].trim(), "11  breath / lung");
    EXPECT_EQ (lines[47].trim(), "47  bloom / ghost choir");
}

TEST_F (RenderTool, theReadmeShowsTheHelpAsTheProgramPrintsIt)
{
    const auto help = runRender (folder, { "--help" });
    ASSERT_EQ (help.exitCode, 0);
    const auto readme = juce::File (PLUMO_SOURCE_DIR).getChildFile ("README.md").loadFileAsString();
    // Takes the text between this exact heading and the next code fence. If the heading or its
    // line breaks change in the README, the result is empty and the comparison fails.
    const auto block = readme.fromFirstOccurrenceOf ("`plumo-render --help`:\n\n```text\n", false, false)
                           .upToFirstOccurrenceOf ("```", false, false);
    EXPECT_EQ (block.trim(), help.output.trim());
}

TEST_F (RenderTool, aSavedStateRendersAsItsSettingsDo)
{
    // A state as the standalone's "Save current state..." writes it: the processor's block.
    {
        PlumoProcessor p;
        p.selectPreset (11);                      // "lung", grain type tape
        // Set after selectPreset, which brings the preset's own grain type. The value 2 is the
        // "vinyl" of the command line below, and it must differ from the preset's type, or the
        // comparison with preset.wav could not show that the state's choice was kept.
        test::setParameter (p, "grainType", 2.0f); // a state keeps its own grain type
        test::setParameter (p, "air", 0.8f);
        test::setParameter (p, "tone", -0.25f);
        test::setParameter (p, "crunch", 0.5f);
        juce::MemoryBlock state;
        p.getStateInformation (state);
        ASSERT_TRUE (file ("lung.state").replaceWithData (state.getData(), state.getSize()));
    }
    writeMusic ("in.wav");
    ASSERT_EQ (runRender (folder, { "in.wav", "state.wav", "--state", "lung.state" }).exitCode, 0);
    ASSERT_EQ (runRender (folder, { "in.wav", "options.wav", "--preset", "breath / lung", "--grain-type", "vinyl",
                                    "--air", "0.8", "--tone", "-0.25", "--crunch", "0.5" }).exitCode, 0);
    // The same settings without --grain-type, so the preset's own type applies. This is the render
    // that the state must not match.
    ASSERT_EQ (runRender (folder, { "in.wav", "preset.wav", "--preset", "breath / lung", "--air", "0.8",
                                    "--tone", "-0.25", "--crunch", "0.5" }).exitCode, 0);
    EXPECT_EQ (bytesOf (file ("state.wav")), bytesOf (file ("options.wav")));
    EXPECT_NE (bytesOf (file ("state.wav")), bytesOf (file ("preset.wav"))) << "the state's grain type was lost";

    // What --save-state writes loads back to the same settings, here and in the plug-in.
    const auto saved = runRender (folder, { "--save-state", "again.state", "--state", "lung.state", "--range", "0.9" });
    // This run writes a state instead of audio: the settings of lung.state with the range replaced
    // by 0.9. Rendering from it must equal rendering from lung.state with the same option on the
    // command line.
    ASSERT_EQ (saved.exitCode, 0) << saved.output;
    ASSERT_EQ (runRender (folder, { "in.wav", "again.wav", "--state", "again.state" }).exitCode, 0);
    ASSERT_EQ (runRender (folder, { "in.wav", "again2.wav", "--state", "lung.state", "--range", "0.9" }).exitCode, 0);
    EXPECT_EQ (bytesOf (file ("again.wav")), bytesOf (file ("again2.wav")));

    // A fresh processor, so the values below can only come from the file. Air 0.8 was carried over
    // from lung.state, while range 0.9 came from the command line.
    PlumoProcessor loaded;
    const auto block = bytesOf (file ("again.state"));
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
    // 2.5 s at 48 kHz is 120000 frames.
    EXPECT_EQ (out->samples.getNumSamples(), 120000);
    EXPECT_EQ (out->samples.getNumChannels(), 2);
    // Level of the left channel over the first 48000 frames, to show that the file is not just
    // silence of the right length.
    EXPECT_GT (out->samples.getRMSLevel (0, 0, 48000), 0.01f);
}

//==============================================================================
struct ErrorCase
{
    // Becomes the test's name, so it has to be unique and made of letters, digits and underscores.
    const char* name;
    std::vector<const char*> args;
    // Only a part of the expected line; the test looks for it anywhere in the error output.
    const char* message;
};

void PrintTo (const ErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderErrors : public RenderTool, public testing::WithParamInterface<ErrorCase>
{
};

// Writes the same three inputs for every case, whichever of them its command line names, and takes
// the folder listing after that. A listing that is unchanged after the run means that no output,
// directory or temporary file appeared.
TEST_P (RenderErrors, exitNonZeroWithOneLineAndWriteNothing)
{
    writeMusic ("in.wav");
    writeAudio (file ("surround.wav"), music (3, 4800, 48000.0), 48000.0, 24);
    file ("text.wav").replaceWithText ("not audio");
    const auto before = filesHere();

    juce::StringArray args;
    for (auto* a : GetParam().args)
        args.add (a);
    // Reads stderr alone, so a message sent to stdout would not be found.
    const auto run = runRender (folder, args, true);
    EXPECT_NE (run.exitCode, 0);
    const auto lines = juce::StringArray::fromLines (run.output.trim());
    // Not fatal, so the checks below still run when nothing was printed. StringArray returns an
    // empty string for an index it does not have, so reading lines[0] then simply fails the prefix
    // check.
    EXPECT_EQ (lines.size(), 1) << run.output;
    EXPECT_TRUE (lines[0].startsWith ("plumo-render: ")) << run.output;
    EXPECT_TRUE (run.output.contains (GetParam().message)) << run.output;
    EXPECT_EQ (filesHere(), before) << "something was written";
}

// Each row should be wrong in one way only, so that its message has one cause. That is why
// "overTheInput" passes --force: without it, the refusal to replace an existing file could answer
// first. Preset 48 is one past the last index, 1.01 lies just outside the range of air, and "0.5x"
// catches a parser that stops after the digits.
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
        ErrorCase { "overTheInput", { "in.wav", "in.wav", "--force" }, "never writes over its input" }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST_F (RenderTool, anExistingOutputSurvivesWithoutForce)
{
    writeMusic ("in.wav");
    // Plain text, which readAudio cannot open. Reading the file as audio after the forced run
    // therefore proves that it was replaced.
    file ("out.wav").replaceWithText ("keep me");
    const auto run = runRender (folder, { "in.wav", "out.wav" }, true);
    EXPECT_NE (run.exitCode, 0);
    EXPECT_TRUE (run.output.contains ("exists (--force replaces it)")) << run.output;
    EXPECT_EQ (file ("out.wav").loadFileAsString(), "keep me");

    ASSERT_EQ (runRender (folder, { "in.wav", "out.wav", "--force" }).exitCode, 0);
    EXPECT_TRUE (readAudio (file ("out.wav")).has_value());
    EXPECT_EQ (filesHere(), juce::StringArray ({ "in.wav", "out.wav" })) << "a temporary file was left";
}

TEST_F (RenderTool, aBatchGivesTheFilesThatRenderingEachAloneGives)
{
    // The inputs differ in format, channel count, rate, length and seed, so settings or sound
    // leaking from one job into another would change the bytes.
    writeMusic ("a.wav", 2, 48000.0, 70000, 24, 1);
    writeMusic ("b.flac", 1, 44100.0, 50000, 16, 2);
    writeMusic ("c.aiff", 2, 96000.0, 90000, 24, 3);
    const juce::StringArray settings { "--preset", "waves / foam", "--grain", "0.7", "--crunch", "0.3" };

    // As many jobs as files, so all three may be rendered at the same time.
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
        // The batch keeps each input's name inside the output directory, so the two renders are
        // paired by name.
        EXPECT_EQ (bytesOf (file ("batch").getChildFile (name)), bytesOf (file (juce::String ("alone-") + name))) << name;
    }
}

TEST_F (RenderTool, aFailingFileInABatchIsNamedAndTheOthersFinish)
{
    writeMusic ("a.wav");
    writeMusic ("c.wav");
    // The bad file is named between two good ones, so the run has to go on past a failure and not
    // only finish what came before it.
    file ("b.wav").replaceWithText ("not audio");
    const auto run = runRender (folder, { "a.wav", "b.wav", "c.wav", "--out-dir", "out" }, true);
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.output.contains (file ("b.wav").getFullPathName())) << run.output;
    EXPECT_TRUE (readAudio (file ("out/a.wav")).has_value());
    EXPECT_TRUE (readAudio (file ("out/c.wav")).has_value());
    EXPECT_FALSE (file ("out/b.wav").exists());
}

TEST_F (RenderTool, theOutputDoesNotDependOnTheHostBlockSize)
{
    // 96000 frames, a whole number of blocks at 64 but not at the others: 187.5 blocks of 512 and
    // about 23.4 of 4096. The larger sizes therefore end on a partial block.
    writeMusic ("in.wav", 2, 48000.0, 64 * 1500);
    // 32-bit output keeps differences that rounding to 24 bits could hide.
    const juce::StringArray settings { "--preset", "chimes / stardust", "--grain", "0.8", "--crunch", "0.6", "--bits", "32" };
    for (auto block : { "64", "512", "4096" })
    {
        auto args = juce::StringArray { "in.wav", juce::String ("block") + block + ".wav", "--block", block };
        args.addArray (settings);
        ASSERT_EQ (runRender (folder, args).exitCode, 0);
    }
    // Gives no --block, so the program's default size has to match the reference as well.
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
    // Started directly because the test needs the process id to send a signal, which
    // juce::ChildProcess does not offer. The working directory is not changed here, so the output
    // is given as a full path. These strings own the memory that argv points to and must outlive
    // the spawn call.
    const std::string path = PLUMO_RENDER_PATH, out = file ("long.wav").getFullPathName().toStdString();
    const std::string devNull = "/dev/null";
    // The list must end in a null pointer. Asking for 3000 seconds of audio keeps the program busy
    // long enough to be interrupted.
    char* argv[] = { const_cast<char*> (path.c_str()), const_cast<char*> ("--demo"), const_cast<char*> (out.c_str()),
                     const_cast<char*> ("--seconds"), const_cast<char*> ("3000"), nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, devNull.c_str(), O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, devNull.c_str(), O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ (posix_spawn (&pid, path.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy (&actions);

    // Interrupted once the temporary file has grown.
    for (int i = 0; i < 200 && filesHere().isEmpty(); ++i)
        juce::Thread::sleep (20);
    // The loop above waits up to 200 * 20 ms = 4 s for a file to appear. The extra 300 ms put the
    // signal in the middle of the writing rather than at its start.
    juce::Thread::sleep (300);
    // Not fatal, so the child is still interrupted and waited for when this check fails.
    EXPECT_EQ (filesHere().size(), 1) << "the render did not write its temporary file";
    kill (pid, SIGINT);
    int status = 0;
    ASSERT_EQ (waitpid (pid, &status, 0), pid);
    // True only if the program ended by itself. A process killed by the default action of SIGINT
    // would not count as exited, so this shows that the program handles the signal.
    ASSERT_TRUE (WIFEXITED (status));
    // The shell convention for a program ended by a signal: 128 plus the signal's number, and
    // SIGINT is 2.
    EXPECT_EQ (WEXITSTATUS (status), 130);
    EXPECT_TRUE (filesHere().isEmpty()) << filesHere().joinIntoString (", ");
}
#endif
