// Renders audio through the processor offline into a WAV file, to listen to a preset or to
// compare two builds sample for sample.
//
//   plumo_render out.wav [--preset N] [--grain-type N] [--grain X] [--air X] [--tone X]
//                        [--range X] [--crunch X] [--listen] [--seconds S] [--rate HZ]
//                        [--block N] [--input demo|noise|sine|silence|file.wav]

#include "core/DemoChords.h"
#include "core/PlumoProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
// Takes the value in the parameter's own units, such as a grain type of 2, and normalises it,
// because the host call expects 0 to 1. The id must name an existing parameter, since the pointer
// is used unchecked.
void setParameter (PlumoProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Returns exit code 2 for a bad command line, apart from the 1 used when a file cannot be read or
// written.
int usage()
{
    std::cerr << "usage: plumo_render out.wav [--preset N] [--grain-type N] [--grain X] [--air X] [--tone X]\n"
                 "                    [--range X] [--crunch X] [--listen] [--seconds S] [--rate HZ] [--block N]\n"
                 "                    [--input demo|noise|sine|silence|file.wav]\n";
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);
    if (args.isEmpty() || args[0].startsWith ("--"))
        return usage();

    const juce::File outFile = juce::File::getCurrentWorkingDirectory().getChildFile (args[0]);
    double rate = 48000.0, seconds = 10.0;
    int block = 512;
    juce::String input = "demo";
    PlumoProcessor p;
    // Collected here and applied only after prepareToPlay, so the order of options against --rate
    // or --block does not matter.
    std::vector<std::pair<const char*, float>> settings;

    for (int i = 1; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // Past the last argument StringArray gives an empty string, so this read is valid before
        // the check for a missing value below.
        const auto value = args[i + 1];
        // Steps i over the value, so the loop does not read it as an option. Text that is not a
        // number becomes 0.
        auto take = [&] { ++i; return value.getFloatValue(); };
        // The one option without a value, so it is tested before the missing-value check and may
        // come last.
        if (a == "--listen")
            settings.emplace_back ("listen", 1.0f);
        else if (i + 1 >= args.size())
            return usage();
        else if (a == "--preset")
            settings.emplace_back ("preset", take());
        else if (a == "--grain-type")
            settings.emplace_back ("grainType", take());
        else if (a == "--grain")
            settings.emplace_back ("grain", take());
        else if (a == "--air")
            settings.emplace_back ("air", take());
        else if (a == "--tone")
            settings.emplace_back ("tone", take());
        else if (a == "--range")
            settings.emplace_back ("range", take());
        else if (a == "--crunch")
            settings.emplace_back ("crunch", take());
        else if (a == "--seconds")
            seconds = take();
        else if (a == "--rate")
            rate = take();
        else if (a == "--block")
            block = juce::jmax (1, (int) take());
        else if (a == "--input")
        {
            // Kept as text, so it steps i itself instead of calling take().
            input = value;
            ++i;
        }
        else
            return usage();
    }

    // The input, whole, before the processor sees it.
    const int length = (int) (seconds * rate);
    // With the defaults, 10 s at 48000 Hz, this holds 480000 samples per channel.
    juce::AudioBuffer<float> source (2, length);
    source.clear();
    if (input == "demo")
    {
        DemoChords demo;
        demo.prepare (rate);
        demo.render (source.getArrayOfWritePointers(), 2, length);
    }
    else if (input == "noise" || input == "sine")
    {
        // The fixed seed gives the same noise on every run, which a sample for sample comparison
        // needs.
        juce::Random random (1);
        for (int i = 0; i < length; ++i)
        {
            const float x = input == "noise" ? (random.nextFloat() * 2.0f - 1.0f) * 0.3f
                                             : 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / rate);
            source.setSample (0, i, x);
            source.setSample (1, i, x);
        }
    }
    else if (input != "silence")
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File::getCurrentWorkingDirectory().getChildFile (input)));
        if (reader == nullptr)
        {
            std::cerr << "cannot read " << input << "\n";
            return 1;
        }
        // A file brings its own rate and length, which replace --rate and --seconds.
        rate = reader->sampleRate;
        source.setSize (2, (int) reader->lengthInSamples);
        reader->read (&source, 0, (int) reader->lengthInSamples, 0, true, true);
    }

    // Must come after the input is loaded, because an input file may have changed the rate.
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
    for (const auto& [id, value] : settings)
        setParameter (p, id, value);
    if (p.parameters.getParameter ("preset") != nullptr)
        for (const auto& [id, value] : settings)
            if (juce::String (id) == "preset")
                p.selectPreset ((int) value);
    for (const auto& [id, value] : settings) // an explicit grain type wins over the preset's
        if (juce::String (id) == "grainType")
            setParameter (p, id, value);

    juce::AudioBuffer<float> chunk (2, block);
    juce::MidiBuffer midi;
    for (int start = 0; start < source.getNumSamples(); start += block)
    {
        const int n = juce::jmin (block, source.getNumSamples() - start);
        // The last chunk is cut to what is left: 480000 samples in blocks of 512 make 937 full
        // blocks and one of 256. The final true keeps the existing allocation when the size
        // shrinks.
        chunk.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            chunk.copyFrom (ch, 0, source, ch, start, n);
        p.processBlock (chunk, midi);
        // The output overwrites the input just consumed, so source ends up holding the whole
        // result and later chunks still read untouched input.
        for (int ch = 0; ch < 2; ++ch)
            source.copyFrom (ch, start, chunk, ch, 0, n);
    }

    // FileOutputStream adds to the end of an existing file, so the old one has to go first.
    outFile.deleteFile();
    juce::WavAudioFormat wav;
    // 32 bits makes JUCE write floating point samples, so levels beyond full scale are kept. Once
    // created, the writer owns the stream and closes it when it is destroyed.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (outFile), rate, 2, 32, {}, 0));
    if (writer == nullptr)
    {
        std::cerr << "cannot write " << outFile.getFullPathName() << "\n";
        return 1;
    }
    writer->writeFromAudioSampleBuffer (source, 0, source.getNumSamples());
    std::cout << outFile.getFullPathName() << "\n";
    return 0;
}
