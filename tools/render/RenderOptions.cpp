/*
 * Turns the arguments of plumo-render into options and puts the chosen settings into a processor.
 * The parser walks the arguments once from left to right, fills the options, gathers the file
 * names, and settles the mode at the end from all it has seen. The first error ends the walk and
 * is returned beside the options. Parameter ranges and saved states are checked against a
 * reference processor. Applying the settings is a separate step, which goes through the same
 * option table as the parser.
 */
#include "tools/render/RenderOptions.h"

#include "core/Parameters.h"
#include "core/Presets.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <string>

namespace plumo::render
{
namespace
{
// Locale-independent and whole: "0.5", "+0.5" and "1e400" (too large, but a number) are
// numbers, "0.5x", " 0.5", "0,5", "nan" and "" are not.
struct Number
{
    // Starts as notANumber, so an empty return value means the text was refused.
    enum class Kind { number, notANumber, tooLarge } kind = Kind::notANumber;
    // Means something only when kind is number; for the other kinds it stays 0.
    double value = 0.0;
};

// Lets std::from_chars read the text and then asks whether all of it was used, so "0.5x" stops at
// the x and is refused.
Number toNumber (const juce::String& text)
{
    auto s = text.toStdString();
    // from_chars takes no leading plus, so one is removed first. In "+-5" it stays, and the text
    // fails instead of being read as -5.
    if (! s.empty() && s[0] == '+' && s.size() > 1 && s[1] != '-')
        s.erase (0, 1);
    double value = 0.0;
    const auto [end, error] = std::from_chars (s.data(), s.data() + s.size(), value);
    if (s.empty() || end != s.data() + s.size())
        return {};
    // Text of the right form that does not fit a double ends here: "1e400" comes back from strtod
    // as infinity and is tooLarge, "1e-400" comes back as 0 or next to it and counts as 0.
    if (error == std::errc::result_out_of_range)
    {
        // Too large, or so small that it is 0 (which the C locale's strtod tells apart).
        const double rough = std::strtod (s.c_str(), nullptr);
        if (std::abs (rough) < 1.0)
            return { Number::Kind::number, 0.0 };
        return { Number::Kind::tooLarge, 0.0 };
    }
    // from_chars reads "inf" and "nan" without an error, so these have to be refused by value.
    if (error != std::errc() || ! std::isfinite (value))
        return {};
    return { Number::Kind::number, value };
}

// Takes plain digits with an optional minus. "1.5", "12x", "+3" and a number too big for an int
// all give nothing, so the caller cannot tell overflow from text that is no number.
std::optional<int> toWholeNumber (const juce::String& text)
{
    const auto s = text.toStdString();
    int value = 0;
    const auto [end, error] = std::from_chars (s.data(), s.data() + s.size(), value);
    if (s.empty() || error != std::errc() || end != s.data() + s.size())
        return {};
    return value;
}

juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}

// Writes a range limit for a message: 3600.0 becomes "3600" and 0.5 goes from "0.500" to "0.5".
// Whole values leave by the first branch, so trimming zeros cannot turn 10 into 1.
juce::String numberText (double value)
{
    if (value == std::floor (value))
        return juce::String ((juce::int64) value);
    return juce::String (value, 3).trimCharactersAtEnd ("0");
}

// The --air, --tone ... options and the parameters they set.
struct ValueOption
{
    const char* option;
    const char* id;
    // Points to the member of Settings, so one row tells the parser where to store the value and
    // applySettings where to read it.
    std::optional<float> Settings::*field;
};

// A new row is parsed, range-checked and applied without further code, but its id must exist in
// the processor's parameters and the help text has to be extended by hand.
const ValueOption valueOptions[] = {
    { "--air", "air", &Settings::air },
    { "--tone", "tone", &Settings::tone },
    { "--grain", "grain", &Settings::grain },
    { "--range", "range", &Settings::range },
    { "--crunch", "crunch", &Settings::crunch },
};

// Holds the state of one parse and is meant for a single run(): the error and the flags are not
// reset between runs.
class Parser
{
public:
    Parser (const juce::StringArray& argsIn, const PlumoProcessor& referenceIn)
        : args (argsIn), reference (referenceIn)
    {
    }

    // Options may stand before, between or after the files, and a repeated option overwrites its
    // earlier value. Conflicts between options are therefore judged after the loop, when all of
    // them are known.
    ParseResult run()
    {
        juce::StringArray files;
        bool onlyFiles = false;
        // Kept apart from the values themselves, so that --seconds 10 without --demo is refused
        // even though 10 is the default.
        bool seenDemoOption = false;
        for (int i = 0; i < args.size() && error.isEmpty(); ++i)
        {
            auto arg = args[i];
            // A lone "-" is a file name here and stands for standard input or output later. After
            // "--" a name such as "-take.wav" is a file too.
            if (onlyFiles || ! arg.startsWith ("-") || arg == "-")
            {
                files.add (arg);
                continue;
            }
            if (arg == "--")
            {
                onlyFiles = true;
                continue;
            }

            // --name=value is the same as --name value.
            std::optional<juce::String> inlineValue;
            // The split is at the first "=", so --state=a=b has the value "a=b". Short options are
            // not split: "-t=wav" stays whole and ends as an unknown option.
            if (arg.startsWith ("--") && arg.containsChar ('='))
            {
                inlineValue = arg.fromFirstOccurrenceOf ("=", false, false);
                arg = arg.upToFirstOccurrenceOf ("=", false, false);
            }
            // Moves i past the argument it takes, so a branch must call it no more than once. The
            // next argument is taken whatever it looks like, which lets --tone -0.5 work. An empty
            // inline value, as in --state=, counts as given and does not reach for the next
            // argument.
            auto value = [&]() -> std::optional<juce::String>
            {
                if (inlineValue)
                    return inlineValue;
                if (i + 1 < args.size())
                    return args[++i];
                fail (arg + " needs a value");
                return {};
            };
            // Returns true even when it fails, so it can be assigned directly; the error then
            // keeps the flag from having an effect.
            auto isFlag = [&]
            {
                if (inlineValue)
                    fail (arg + " takes no value");
                return true;
            };

            if (arg == "--help" || arg == "-h")
                help = isFlag();
            else if (arg == "--version")
                version = isFlag();
            else if (arg == "--quiet" || arg == "-q")
                options.quiet = isFlag();
            else if (arg == "--no-dither")
                options.noDither = isFlag();
            else if (arg == "-t" || arg == "--type")
            {
                if (auto text = value())
                {
                    options.type = fileTypeNamed (*text);
                    if (! options.type)
                        fail ("-t " + quoted (*text) + " is not a type that is written: use wav, aiff, flac or ogg");
                }
            }
            else if (arg == "--tail")
            {
                if (auto text = value())
                    options.tailSeconds = number (arg, *text, 0.0, 3600.0);
            }
            else if (arg == "--list-presets")
                listPresets = isFlag();
            else if (arg == "--demo")
                demo = isFlag();
            else if (arg == "--listen")
                options.settings.listen = isFlag();
            else if (arg == "--force")
                options.force = isFlag();
            else if (auto* v = findValueOption (arg))
            {
                if (auto text = value())
                    options.settings.*(v->field) = parameterValue (arg, v->id, *text);
            }
            else if (arg == "--preset")
            {
                if (auto text = value())
                    options.settings.preset = presetIndex (*text);
            }
            else if (arg == "--grain-type")
            {
                if (auto text = value())
                    options.settings.grainType = grainType (*text);
            }
            else if (arg == "--state")
            {
                if (auto text = value())
                    loadState (*text);
            }
            else if (arg == "--save-state")
            {
                if (auto text = value())
                    options.saveState = fileFor (*text);
            }
            else if (arg == "--out-dir")
            {
                if (auto text = value())
                {
                    if (text->isEmpty())
                        fail ("--out-dir needs a folder name (--out-dir . is the current folder)");
                    else
                        options.outDir = fileFor (*text);
                }
            }
            else if (arg == "--block")
            {
                if (auto text = value())
                    options.block = wholeNumber (arg, *text, 1, 65536);
            }
            else if (arg == "--jobs")
            {
                if (auto text = value())
                    options.jobs = wholeNumber (arg, *text, 1, 1024);
            }
            else if (arg == "--bits")
            {
                if (auto text = value())
                {
                    // The check has two steps: 8 is outside 16 to 32 and fails in wholeNumber,
                    // while 20 passes there and is refused by the next test.
                    options.bits = wholeNumber (arg, *text, 16, 32);
                    if (error.isEmpty() && options.bits != 16 && options.bits != 24 && options.bits != 32)
                        fail ("--bits " + *text + " is not offered: use 16, 24 or 32 (float)");
                }
            }
            else if (arg == "--seconds")
            {
                seenDemoOption = true;
                if (auto text = value())
                    options.demoSeconds = number (arg, *text, 0.001, 3600.0);
            }
            else if (arg == "--rate")
            {
                seenDemoOption = true;
                if (auto text = value())
                {
                    // Read as a decimal number, so "48e3" is taken as 48000. 44100.5 is within the
                    // range and is refused by the floor test below.
                    options.demoRate = number (arg, *text, 8000.0, 384000.0);
                    if (error.isEmpty() && options.demoRate != std::floor (options.demoRate))
                        fail ("--rate " + *text + " is no whole number of Hz");
                }
            }
            else
                fail ("unknown option " + arg + " (plumo-render --help lists the options)");
        }

        // Help goes before version, and both skip chooseMode, so neither needs files. An error
        // anywhere on the line still wins: --help followed by an unknown option reports the
        // option.
        if (help && error.isEmpty())
            options.mode = Options::Mode::help;
        else if (version && error.isEmpty())
            options.mode = Options::Mode::version;
        else if (error.isEmpty())
            chooseMode (files, seenDemoOption);
        // With an error the options may be half filled, so the caller has to look at the error
        // first.
        return { options, error };
    }

private:
    // Keeps the first message, as later ones may only follow from it. It does not leave the
    // caller, which goes on with some fallback value until the loop sees the error.
    void fail (const juce::String& message)
    {
        if (error.isEmpty())
            error = message;
    }

    // The pointer leads into the static table and stays valid; nullptr means that the name is none
    // of the parameter options.
    static const ValueOption* findValueOption (const juce::String& arg)
    {
        for (const auto& v : valueOptions)
            if (arg == v.option)
                return &v;
        return nullptr;
    }

    // A relative path is resolved against the current folder at the time of parsing; an absolute
    // path is kept as it is.
    static juce::File fileFor (const juce::String& path)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    // Takes the limits from the reference processor's parameter, so they follow the processor
    // instead of being repeated here. The id must name an existing parameter.
    float parameterValue (const juce::String& option, const char* id, const juce::String& text)
    {
        auto* param = reference.parameters.getParameter (id);
        jassert (param != nullptr);
        const auto& range = param->getNormalisableRange();
        return (float) number (option, text, range.start, range.end);
    }

    // The result lies within low and high even after an error: with limits 0 and 3600, "5000"
    // fails and gives 3600, while "abc" and "1e400" fail and give 0. The error, not the value,
    // tells that the input was refused.
    double number (const juce::String& option, const juce::String& text, double low, double high)
    {
        const auto n = toNumber (text);
        if (n.kind == Number::Kind::notANumber)
            fail (option + " " + quoted (text) + " is not a number");
        else if (n.kind == Number::Kind::tooLarge || n.value < low || n.value > high)
            fail (option + " " + text + " is out of range: it takes " + numberText (low) + " to " + numberText (high));
        return n.kind == Number::Kind::number ? juce::jlimit (low, high, n.value) : low;
    }

    // Unlike number(), this does not clamp: --jobs 5000 sets the error and still returns 5000.
    // Text that is no whole number gives low.
    int wholeNumber (const juce::String& option, const juce::String& text, int low, int high)
    {
        const auto value = toWholeNumber (text);
        if (! value)
            fail (option + " " + quoted (text) + " is not a whole number");
        else if (*value < low || *value > high)
            fail (option + " " + text + " is out of range: it takes " + juce::String (low) + " to " + juce::String (high));
        return value.value_or (low);
    }

    // Text that reads as a whole number is taken as an index and is not looked up as a name. Names
    // must match exactly, including case, and the first match wins.
    int presetIndex (const juce::String& text)
    {
        const auto& presets = getPresets();
        if (const auto index = toWholeNumber (text))
        {
            if (*index < 0 || *index >= (int) presets.size())
                fail ("--preset " + text + " is out of range: it takes 0 to " + juce::String ((int) presets.size() - 1)
                      + " or a name (plumo-render --list-presets shows them)");
            // May lie outside the list when the error is set, so it must not be used before the
            // error is checked.
            return *index;
        }
        // The name as the program list shows it ("air / spray"), or the bare name.
        for (size_t i = 0; i < presets.size(); ++i)
            if (text == juce::String (presetDisplayText (presets[i])) || text == juce::String (presets[i].name))
                return (int) i;
        fail ("no preset is called " + quoted (text) + " (plumo-render --list-presets shows them)");
        // A placeholder for the return type; the error set above keeps preset 0 from being used.
        return 0;
    }

    // The position in the name list is the value that applySettings later gives to the "grainType"
    // parameter, so the list and the parameter must keep the same order.
    int grainType (const juce::String& text)
    {
        const auto& names = grainTypeNames();
        const int index = names.indexOf (text);
        if (index < 0)
            fail ("--grain-type " + quoted (text) + " is not a grain type: use " + names.joinIntoString (", "));
        // indexOf gives -1 for an unknown name; this turns it into 0 beside the error.
        return juce::jmax (0, index);
    }

    // The reference processor reads the bytes as a trial, so a bad file is refused while parsing
    // and not during a render. The raw bytes are kept, and applySettings hands them to a processor
    // later.
    void loadState (const juce::String& path)
    {
        const auto file = fileFor (path);
        juce::MemoryBlock block;
        if (! file.existsAsFile() || ! file.loadFileAsData (block))
            fail ("cannot read the state " + file.getFullPathName());
        else if (reference.readState (block.getData(), (int) block.getSize()) == nullptr)
            fail (file.getFullPathName() + " is not a saved Plumo state");
        else
            options.settings.state = std::move (block);
    }

    // The order of the tests decides which use of the program is meant: listing, demo, batch,
    // saving a state alone, and last one input with one output. The early returns with fail leave
    // the mode unset.
    void chooseMode (const juce::StringArray& files, bool seenDemoOption)
    {
        // Checked before the modes, so it holds for each of them. An empty name can come from a
        // quoted shell variable that has no value.
        if (files.contains (""))
            return fail ("an empty file name was given");
        if (listPresets)
        {
            if (demo || ! files.isEmpty())
                fail ("--list-presets takes no files");
            options.mode = Options::Mode::listPresets;
            return;
        }
        // Stands after the listing branch, which returns first, so --list-presets with --rate is
        // not refused.
        if (seenDemoOption && ! demo)
            return fail ("--seconds and --rate belong to --demo");
        if (demo)
        {
            if (files.size() != 1)
                return fail ("--demo takes one output file: plumo-render --demo OUT");
            // A default-constructed File means that no folder was given; an empty --out-dir was
            // already refused during the walk, so the two do not mix.
            if (options.outDir != juce::File())
                return fail ("--demo writes one file and takes no --out-dir");
            options.mode = Options::Mode::demo;
            setOutput (files[0]);
            return;
        }
        if (options.outDir != juce::File())
        {
            if (files.isEmpty())
                return fail ("--out-dir needs input files: plumo-render IN... --out-dir DIR");
            // Standard input has no file name to give an output in the folder. A real file called
            // "-" can still be passed as "./-".
            if (files.contains ("-"))
                return fail ("standard input (-) cannot be part of a batch: plumo-render - OUT");
            options.mode = Options::Mode::render;
            // In a batch options.output stays empty; the folder and the inputs describe the
            // outputs.
            for (const auto& f : files)
                options.inputs.add (fileFor (f));
            return;
        }
        // Applies without files only. With an input and an output the mode becomes render and
        // saveState stays set beside it.
        if (files.isEmpty() && options.saveState != juce::File())
        {
            options.mode = Options::Mode::saveStateOnly;
            return;
        }
        if (files.size() != 2)
            return fail (files.isEmpty() ? juce::String ("no files given: plumo-render IN OUT (plumo-render --help shows more)")
                                         : juce::String ("give one input and one output, or several inputs with --out-dir DIR"));
        options.mode = Options::Mode::render;
        // For standard input the list of inputs stays empty, so code that reads the options must
        // look at the flag before taking the first input.
        if (files[0] == "-")
            options.inputIsStandardInput = true;
        else
            options.inputs.add (fileFor (files[0]));
        setOutput (files[1]);
    }

    // Sets either the flag or the file, for the demo as well as for a single render.
    void setOutput (const juce::String& name)
    {
        if (name == "-")
            options.outputIsStandardOutput = true;
        else
            options.output = fileFor (name);
    }

    // Both references are borrowed, so the arguments and the processor must outlive the parser.
    const juce::StringArray& args;
    const PlumoProcessor& reference;
    Options options;
    // Empty as long as nothing went wrong; this is also what keeps the loop in run() going.
    juce::String error;
    // These four are just noted during the walk and turned into a mode afterwards, so their place
    // on the command line does not matter.
    bool help = false;
    bool version = false;
    bool listPresets = false;
    bool demo = false;
};

// The value is in the parameter's own units, while the setter expects 0 to 1: on a linear range of
// -1 to 1, a value of 0 is passed as 0.5. An id that is not found is skipped.
void setPlainValue (PlumoProcessor& processor, const char* id, float value)
{
    if (auto* param = processor.parameters.getParameter (id))
        param->setValueNotifyingHost (param->convertTo0to1 (value));
}
} // namespace

// The parser lives just for this call, and the result holds its own copies of the options and the
// error.
ParseResult parseCommandLine (const juce::StringArray& args, const PlumoProcessor& reference)
{
    return Parser (args, reference).run();
}

// Later steps overwrite earlier ones, so the order must stay: the state is the base, the preset
// goes over it, and single values go over both. What was not given keeps the value left by the
// steps before.
void applySettings (PlumoProcessor& processor, const Settings& settings)
{
    if (settings.state)
        processor.setStateInformation (settings.state->getData(), (int) settings.state->getSize());
    if (settings.preset)
        processor.selectPreset (*settings.preset);
    // Tests whether an option was given, not whether it is zero, so --grain 0 does override a
    // preset.
    for (const auto& v : valueOptions)
        if (const auto& value = settings.*(v.field))
            setPlainValue (processor, v.id, *value);
    // Can only switch it on; without --listen the parameter stays as the state or preset left it.
    if (settings.listen)
        setPlainValue (processor, "listen", 1.0f);
    // Has to come after selectPreset, since a preset brings its own grain type and would replace
    // this one.
    if (settings.grainType)
        setPlainValue (processor, "grainType", (float) *settings.grainType);
}

// The text is fixed and not built from the parser's tables, so defaults, ranges, the preset count
// and the grain type names here must be changed by hand along with the code.
juce::String helpText()
{
    return R"(usage: plumo-render IN OUT [options]
       plumo-render IN... --out-dir DIR [--jobs N] [options]
       plumo-render --demo OUT [--seconds S] [--rate HZ] [options]
       plumo-render --save-state FILE [options]
       plumo-render --list-presets | --help | --version

Renders audio files through Plumo offline, in host blocks as a DAW does. Inputs are WAV
(integer or float, up to 64-bit), AIFF, FLAC or Ogg Vorbis, recognised by their content;
an input that ends before its header says, or fails to decode, is refused. Outputs are
WAV, AIFF, FLAC or Ogg Vorbis, chosen by the file name's extension or by -t. The output
keeps the input's sample rate (8000 to 384000 Hz), channels (mono or stereo) and sample
format: float stays float (WAV) and integers keep their depth (24 bits after a lossy
input). "-" as IN reads a WAV, FLAC or Ogg Vorbis from standard input; "-" as OUT
writes a WAV to standard output.

Settings (applied in this order; values in the parameters' own units, never clamped):
  --state FILE          start from a state saved by the standalone's "Save current
                        state..." menu or by --save-state
  --preset NAME|INDEX   a factory preset, by name as the program list shows it
                        ("air / spray", or just "spray") or by index 0..47; it brings
                        its grain type with it
  --air X               0 to 1 (default 0.5)
  --tone X              -1 to 1 (default 0)
  --grain X             0 to 1 (default 0.35)
  --range X             0 to 1 (default 0.5)
  --crunch X            0 to 1 (default 0)
  --grain-type TYPE     tape, vhs, vinyl or cloud (wins over the preset's)
  --listen              write only the added air layer

Rendering:
  --block N             host block size in samples, 1 to 65536 (default 512)
  --bits 16|24|32       sample format of WAV, AIFF and FLAC output: 16 or 24-bit PCM
                        or 32-bit float (WAV only); default: the input's
  --no-dither           round to 16 bits without TPDF dither (dither is added
                        whenever the output has fewer bits than the input)
  -t TYPE               the output's format, whatever its name: wav, aiff, flac or
                        ogg (for a name without extension; standard output is WAV)
  --tail S              also render S seconds of silence after the input, for the
                        effect's tail (default 0: the output is as long as the input)
  --force               replace an existing output file
  --out-dir DIR         render every input into DIR under its own file name
  --jobs N              files rendered at once in a batch (default: one per core)
  --save-state FILE     also save the state the settings make, for --state or the
                        standalone's "Load a saved state..." menu
  --demo                render the built-in demo chords instead of an input file
  --seconds S           length of the demo (default 10)
  --rate HZ             sample rate of the demo, 8000 to 384000 (default 48000)

Other:
  -q, --quiet           print no summary lines and no progress bar, only errors
  --list-presets        print the 48 presets with their indices
  --version             print the program's name and version
  --help                print this text

An output is written to a temporary file beside it and renamed when it is complete, so
it is whole or not there at all; a file it replaces keeps its permissions, and through
a symbolic link the link's target is written. An input is never written over. Each file
gets one line as it finishes: its duration, format, the output's peak (and how many
samples clipped, if any) and the RMS of the added air layer; the progress bar shows the
time left. The lines go to standard output, or to standard error when the audio does.
The exit code is 0 when every file was rendered, 1 when a file failed, 2 when the
command line was wrong and 130 when the render was interrupted.
)";
}
} // namespace plumo::render
