// plumo-render: renders audio files through Plumo offline (plumo-render --help).

#include "tools/render/RenderJob.h"
#include "tools/render/RenderOptions.h"
#include "tools/render/Terminal.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

namespace
{
using namespace plumo::render;

// Failure codes besides 0: bad arguments and two inputs of the same file name give 2, while a
// refused or failed file, a folder that cannot be made and a state that cannot be saved give 1.
constexpr int kUsageError = 2;
constexpr int kFailed = 1;
constexpr int kInterrupted = 130; // as a shell reports a process ended by Ctrl-C

void printError (const juce::String& message)
{
    std::cerr << "plumo-render: " << message << std::endl;
}

// Redraws one line on stderr: a bar of the frames rendered over all files.
class ProgressBar
{
public:
    explicit ProgressBar (int64_t totalFrames) : total (totalFrames) {}

    // Both counts may come from running threads, so they need not belong to the same moment. The
    // file count is left out when there is just one file.
    void show (int64_t done, int filesDone, int files)
    {
        constexpr int width = 32;
        // A total of 0 frames, as with empty inputs, counts as complete instead of dividing by 0.
        // The limit keeps the share within 0 to 1, so neither half of the bar gets a negative
        // length.
        const double share = total > 0 ? juce::jlimit (0.0, 1.0, (double) done / (double) total) : 1.0;
        // Rounds down: 50 of 200 frames is a share of 0.25, which fills 8 of the 32 cells and
        // prints 25%. The last cell fills only at a full share.
        const int filled = (int) (share * width);
        juce::String line = "\r[" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString ("-", width - filled)
                          + "] " + juce::String ((int) (share * 100.0)).paddedLeft (' ', 3) + "%";
        if (files > 1)
            line << "  " << filesDone << "/" << files << " files";
        // An unchanged line is not sent again, since the caller polls far more often than the
        // percentage moves.
        if (line != lastLine)
            std::cerr << line << std::flush;
        lastLine = line;
    }

    // Blanks the bar and returns the cursor to the line's start, so that the text printed next
    // does not mix with it. Prints nothing if no bar was ever shown.
    void clear()
    {
        if (lastLine.isNotEmpty())
            std::cerr << "\r" << juce::String::repeatedString (" ", lastLine.length()) << "\r" << std::flush;
        lastLine = {};
    }

private:
    int64_t total;
    juce::String lastLine; // what the terminal shows now
};

// Renders the jobs on `threads` threads, each job with its own processor, while the
// calling thread draws the progress bar. Results come back in job order.
std::vector<JobResult> renderAll (const std::vector<Job>& jobs, const Options& options, RunState& run, int threads)
{
    // Sized before the threads start and not resized after, so each worker can write its own
    // element without a lock.
    std::vector<JobResult> results (jobs.size());
    // Hands out job indices; the atomic increment gives no index twice. Each worker stops at its
    // first index past the end, so 3 jobs on 2 threads leave it at 5.
    std::atomic<size_t> next { 0 };
    std::atomic<int> finished { 0 };
    std::mutex mutex;
    std::condition_variable done;

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&]
        {
            for (size_t i = next++; i < jobs.size(); i = next++)
            {
                results[i] = renderJob (jobs[i], options, run);
                {
                    // The waiting loop tests the count while holding this mutex. Raising it under
                    // the same mutex keeps the last notification from falling between that test
                    // and the wait.
                    const std::lock_guard<std::mutex> lock (mutex);
                    ++finished;
                }
                done.notify_one();
            }
        });

    int64_t totalFrames = 0;
    // The lengths were filled in by checkJob, so only checked jobs give the bar a correct total.
    for (const auto& job : jobs)
        totalFrames += job.length;
    ProgressBar bar (totalFrames);
    const bool showBar = stderrIsTerminal();
    const auto start = std::chrono::steady_clock::now();
    {
        std::unique_lock<std::mutex> lock (mutex);
        // Tested before the first wait, so an empty job list goes straight on to the joins.
        while (finished < (int) jobs.size())
        {
            // The timeout wakes the loop even when no job has finished, which is what moves the
            // bar during one long file.
            done.wait_for (lock, std::chrono::milliseconds (100));
            // Only a render that takes a while gets a bar.
            if (showBar && std::chrono::steady_clock::now() - start > std::chrono::milliseconds (400))
                bar.show (run.framesDone.load(), finished.load(), (int) jobs.size());
        }
    }
    // The workers hold references to this function's locals, so they must all end before it
    // returns.
    for (auto& w : workers)
        w.join();
    bar.clear();
    return results;
}

// Lists the jobs, checks them, saves the state if asked, renders what passed and reports it in job
// order. Files refused by the check and files that fail while rendering go into the same count,
// which decides the exit code.
int run (const juce::StringArray& args)
{
    PlumoProcessor reference; // the ranges to check against, and the state to save
    const auto [options, error] = parseCommandLine (args, reference);
    if (error.isNotEmpty())
    {
        printError (error);
        return kUsageError;
    }

    if (options.mode == Options::Mode::help)
    {
        std::cout << helpText();
        return 0;
    }
    if (options.mode == Options::Mode::listPresets)
    {
        for (int i = 0; i < reference.getNumPrograms(); ++i)
            std::cout << juce::String (i).paddedLeft (' ', 2) << "  " << reference.getProgramName (i) << "\n";
        return 0;
    }

    // The files to make, each named once.
    std::vector<Job> jobs;
    // An empty input is what makes openSource choose the demo chords. With only a state to save no
    // branch applies, and the empty list passes through the rest to exit code 0.
    if (options.mode == Options::Mode::demo)
        jobs.push_back ({ {}, options.output });
    else if (options.mode == Options::Mode::render && options.outDir == juce::File())
        jobs.push_back ({ options.inputs[0], options.output });
    else if (options.mode == Options::Mode::render)
    {
        // Outputs take the input's bare name, so a/x.wav and b/x.wav would both become x.wav in
        // the folder. This is refused before the folder is made.
        std::set<juce::String> names;
        for (const auto& input : options.inputs)
        {
            if (! names.insert (input.getFileName()).second)
            {
                printError ("two inputs are called " + input.getFileName() + " and would make the same output in "
                            + options.outDir.getFullPathName());
                return kUsageError;
            }
            jobs.push_back ({ input, options.outDir.getChildFile (input.getFileName()) });
        }
        // Must come before the checks, because checkWritable refuses an output whose folder does
        // not exist.
        if (! options.outDir.isDirectory() && ! options.outDir.createDirectory())
        {
            printError ("cannot make the folder " + options.outDir.getFullPathName());
            return kFailed;
        }
    }

    // What can fail before rendering fails here; one file alone then writes nothing at all.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::vector<Job> ready;
    int failed = 0;
    // Taken by reference because checkJob writes the length into the job, which is then copied to
    // the ready list.
    for (auto& job : jobs)
    {
        if (const auto refused = checkJob (job, options, formats); refused.isNotEmpty())
        {
            printError (refused);
            ++failed;
        }
        else
            ready.push_back (job);
    }
    if (jobs.size() == 1 && failed > 0)
        return kFailed;

    if (options.saveState != juce::File())
    {
        const auto refused = checkWritable (options.saveState, options.inputs, options.force);
        juce::MemoryBlock state;
        // The reference gets the settings only now, when the parser no longer needs it. Saving
        // comes before rendering, so a bad path for the state is reported without waiting for the
        // audio.
        applySettings (reference, options.settings);
        reference.getStateInformation (state);
        if (const auto problem = refused.isNotEmpty() ? refused : writeWhole (options.saveState, state); problem.isNotEmpty())
        {
            printError (problem);
            return kFailed;
        }
        std::cout << "saved the state in " << options.saveState.getFullPathName() << std::endl;
    }

    RunState state;
    stopOnInterrupt (state.cancelled);
    // The standard lets hardware_concurrency return 0 when the number is unknown, hence the floor
    // of 1.
    const int cores = (int) juce::jmax (1u, std::thread::hardware_concurrency());
    // No more threads than files: 3 ready files on 8 cores get 3 threads, or 2 with --jobs 2. An
    // empty list still gets one thread, which finds nothing to do.
    const int threads = juce::jlimit (1, juce::jmax (1, (int) ready.size()), options.jobs > 0 ? options.jobs : cores);
    const auto results = renderAll (ready, options, state, threads);

    // After an interrupt the unfinished files are not reported one by one; the single message
    // below stands for them.
    for (const auto& result : results)
    {
        if (result.ok)
            std::cout << result.message << "\n";
        else if (! state.cancelled)
        {
            printError (result.message);
            ++failed;
        }
    }
    if (jobs.size() > 1)
        std::cout << (int) jobs.size() - failed << " of " << (int) jobs.size() << " files rendered" << std::endl;
    std::cout << std::flush;
    // An interrupt decides the exit code even if some files had failed before it.
    if (state.cancelled)
    {
        printError ("interrupted; unfinished files were removed");
        return kInterrupted;
    }
    return failed == 0 ? 0 : kFailed;
}
} // namespace

int main (int argc, char** argv)
{
    // Declared first so that it outlives every processor made inside run.
    juce::ScopedJuceInitialiser_GUI framework;
    juce::StringArray args;
    // Starts at 1 to leave out the program's own name. Decoding as UTF-8 keeps file names beyond
    // ASCII intact.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    return run (args);
}
