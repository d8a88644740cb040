// plumo-render: renders audio files through Plumo offline (plumo-render --help).

#include "tools/render/RenderJob.h"
#include "tools/render/RenderOptions.h"
#include "tools/render/Platform.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

namespace
{
using namespace plumo::render;

constexpr int kUsageError = 2;
constexpr int kFailed = 1;
constexpr int kInterrupted = 130; // as a shell reports a process ended by Ctrl-C
constexpr const char* kVersion = PLUMO_VERSION;

void printError (const juce::String& message)
{
    std::cerr << "plumo-render: " << message << std::endl;
}

// Redraws one line on stderr: a bar of the frames rendered over all files, and the time
// left at the pace so far.
class ProgressBar
{
public:
    explicit ProgressBar (int64_t totalFrames) : total (totalFrames) {}

    // Called repeatedly with running totals. With a quarter of the frames done after 10 s, 8 of
    // the 32 cells are filled and the time left is 10 * 0.75 / 0.25 = 30 s, shown as 0:30. A total
    // of 0 means the length is unknown, and only the frame count is shown.
    void show (int64_t done, int filesDone, int files, double secondsSoFar)
    {
        constexpr int width = 32;
        juce::String line = "\r";
        if (total > 0)
        {
            const double share = juce::jlimit (0.0, 1.0, (double) done / (double) total);
            const int filled = (int) (share * width);
            line << "[" << juce::String::repeatedString ("#", filled) << juce::String::repeatedString ("-", width - filled)
                 << "] " << juce::String ((int) (share * 100.0)).paddedLeft (' ', 3) << "%";
            if (share > 0.0)
                line << "  ETA " << clockText (secondsSoFar * (1.0 - share) / share);
        }
        else
            line << done << " frames rendered"; // a stream that did not say its length
        if (files > 1)
            line << "  " << filesDone << "/" << files << " files";
        // An unchanged line is not sent again, which spares the terminal needless redraws.
        if (line != lastLine)
            std::cerr << line << std::flush;
        lastLine = line;
    }

    void clear()
    {
        // Overwrites the bar with blanks and returns to the start of the line, so that a message
        // printed next does not mix with it. Nothing is written when no bar is showing.
        if (lastLine.isNotEmpty())
            std::cerr << "\r" << juce::String::repeatedString (" ", lastLine.length()) << "\r" << std::flush;
        lastLine = {};
    }

private:
    static juce::String clockText (double seconds)
    {
        // Rounds up, so 59.2 s shows as 1:00. Minutes are not split into hours: 3725 s shows as
        // 62:05.
        const int s = (int) std::ceil (seconds);
        return juce::String (s / 60) + ":" + juce::String (s % 60).paddedLeft ('0', 2);
    }

    int64_t total;
    juce::String lastLine; // what the terminal shows now
};

struct Tally
{
    int rendered = 0, failed = 0, interrupted = 0;
};

// Renders the jobs on `threads` threads, each job with its own processor, while the
// calling thread draws the progress bar and prints each file's line as it finishes.
Tally renderAll (std::vector<Job>& jobs, const Options& options, RunState& run, int threads, std::ostream& lines)
{
    // Sized once before the threads start and never resized, so each worker can store its result
    // under its job's own index.
    std::vector<JobResult> results (jobs.size());
    std::vector<bool> reported (jobs.size(), false);
    // A vector of bool packs neighbouring entries into one word, so even writes to different
    // indices need the mutex.
    std::vector<bool> finishedJobs (jobs.size(), false);
    std::atomic<size_t> next { 0 };
    int finished = 0;
    std::mutex mutex;
    std::condition_variable done;

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&]
        {
            // The atomic increment hands each index to exactly one worker. A worker ends when it
            // draws an index past the last job, so a long file does not hold up the files after
            // it.
            for (size_t i = next++; i < jobs.size(); i = next++)
            {
                // Rendered outside the lock; only storing the result is serialised.
                auto result = renderJob (jobs[i], options, run);
                {
                    const std::lock_guard<std::mutex> lock (mutex);
                    results[i] = std::move (result);
                    finishedJobs[i] = true;
                    ++finished;
                }
                done.notify_one();
            }
        });

    int64_t totalFrames = 0;
    bool lengthsKnown = true;
    for (const auto& job : jobs)
    {
        totalFrames += job.length;
        // checkJob leaves a length of 0 when the source does not say how long it is. One such job
        // makes the sum meaningless, so the bar then gets a total of 0 and counts frames instead.
        lengthsKnown = lengthsKnown && job.length > 0;
    }
    ProgressBar bar (lengthsKnown ? totalFrames : 0);
    const bool showBar = ! options.quiet && platform::stderrIsTerminal();
    const auto start = std::chrono::steady_clock::now();
    Tally tally;
    // Must run with the mutex held, as it reads what the workers write. It prints each finished
    // job once, in job order within a pass. An interrupted job is recognised by the exact message
    // "interrupted" that renderJob returns, so the two texts have to stay the same; otherwise such
    // jobs would count as failed.
    auto report = [&]
    {
        for (size_t i = 0; i < jobs.size(); ++i)
        {
            if (! finishedJobs[i] || reported[i])
                continue;
            reported[i] = true;
            const auto& result = results[i];
            bar.clear();
            if (result.ok)
            {
                ++tally.rendered;
                if (! options.quiet)
                    lines << result.message << std::endl;
            }
            else if (run.cancelled && result.message == "interrupted")
                ++tally.interrupted;
            else
            {
                ++tally.failed;
                printError (result.message);
            }
        }
    };
    {
        std::unique_lock<std::mutex> lock (mutex);
        while (finished < (int) jobs.size())
        {
            // Wakes when a job finishes or after 100 ms, whichever comes first, so the bar moves
            // during a long file too. The lock is released while waiting, and a wake without news
            // does no harm because the loop tests the count again.
            done.wait_for (lock, std::chrono::milliseconds (100));
            report();
            const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            // Only a render that takes a while gets a bar.
            if (showBar && elapsed > 0.4)
                bar.show (run.framesDone.load(), finished, (int) jobs.size(), elapsed);
        }
        // If all jobs finish before this thread first takes the lock, the loop body never runs and
        // this call prints their lines.
        report();
    }
    // A worker may still be inside notify_one after the last result is counted, so the threads are
    // joined before the mutex and the condition variable go out of scope.
    for (auto& w : workers)
        w.join();
    bar.clear();
    return tally;
}

Job makeJob (const juce::File& input, const juce::File& output, bool fromStandardInput, bool toStandardOutput)
{
    Job job;
    job.input = input;
    job.output = output;
    job.fromStandardInput = fromStandardInput;
    job.toStandardOutput = toStandardOutput;
    return job;
}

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
    if (options.mode == Options::Mode::version)
    {
        std::cout << "plumo-render " << kVersion << " (ZINTU Audio)" << std::endl;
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
    if (options.mode == Options::Mode::demo)
        jobs.push_back (makeJob ({}, options.output, false, options.outputIsStandardOutput));
    else if (options.mode == Options::Mode::render && options.outDir == juce::File())
        jobs.push_back (makeJob (options.inputIsStandardInput ? juce::File() : options.inputs[0], options.output,
                                 options.inputIsStandardInput, options.outputIsStandardOutput));
    else if (options.mode == Options::Mode::render)
    {
        std::set<juce::String> names;
        for (const auto& input : options.inputs)
        {
            // Only the file name is kept in the output folder, so a/x.wav and b/x.wav would both
            // become x.wav. This is refused before the folder is made or a file is rendered.
            if (! names.insert (input.getFileName()).second)
            {
                printError ("two inputs are called " + input.getFileName() + " and would make the same output in "
                            + options.outDir.getFullPathName());
                return kUsageError;
            }
            jobs.push_back (makeJob (input, options.outDir.getChildFile (input.getFileName()), false, false));
        }
        if (options.outDir.exists() && ! options.outDir.isDirectory())
        {
            printError ("cannot use " + options.outDir.getFullPathName() + " as the output folder: it is a file");
            return kUsageError;
        }
        // The folder has to exist before the jobs are checked, because checkWritable refuses an
        // output whose parent folder is missing.
        if (! options.outDir.isDirectory())
        {
            if (const auto made = options.outDir.createDirectory(); made.failed())
            {
                printError ("cannot make the folder " + options.outDir.getFullPathName() + ": " + made.getErrorMessage().toLowerCase());
                return kFailed;
            }
        }
    }

    // What can fail before rendering fails here; one file alone then writes nothing at all.
    std::vector<Job> ready;
    int failed = 0;
    bool commandLineWrong = false;
    for (auto& job : jobs)
    {
        // Every job is checked before any decision is taken, so one run reports all the refusals.
        // checkJob also fills in the job's length and, for standard input, its opened source,
        // which the copy in the ready list carries along.
        if (const auto refused = checkJob (job, options); ! refused.isEmpty())
        {
            printError (refused.message);
            ++failed;
            commandLineWrong = commandLineWrong || refused.commandLine;
        }
        else
            ready.push_back (job);
    }
    // A mistake in the command line stops the whole run, even when other files are ready. Files
    // refused for other reasons are only left out and counted, and the rest of a batch still
    // renders.
    if (commandLineWrong)
        return kUsageError;
    if (jobs.size() == 1 && failed > 0)
        return kFailed;

    // With the audio on standard output, the lines go to standard error.
    std::ostream& lines = options.outputIsStandardOutput ? std::cerr : std::cout;

    if (options.saveState != juce::File())
    {
        const auto refused = checkWritable (options.saveState, options.inputs, options.force);
        juce::MemoryBlock state;
        // The settings go into the reference processor before its state is read, so the saved
        // state includes them. When the target was refused, the state is still built but not
        // written.
        applySettings (reference, options.settings);
        reference.getStateInformation (state);
        if (const auto problem = refused.isNotEmpty() ? refused : writeWhole (options.saveState, state); problem.isNotEmpty())
        {
            printError (problem);
            return kFailed;
        }
        if (! options.quiet)
            lines << "saved the state in " << options.saveState.getFullPathName() << std::endl;
    }

    RunState state;
    // Installed only now, so an interrupt during the checks above still ends the process in the
    // system's usual way.
    platform::stopOnInterrupt (state.cancelled);
    const int cores = (int) juce::jmax (1u, std::thread::hardware_concurrency());
    // hardware_concurrency may return 0, hence the floor of 1 above. Three ready files on eight
    // cores get three threads, or two if two were asked for; an empty list still gets one, which
    // ends at once.
    const int threads = juce::jlimit (1, juce::jmax (1, (int) ready.size()), options.jobs > 0 ? options.jobs : cores);
    const auto tally = renderAll (ready, options, state, threads, lines);
    failed += tally.failed;

    if (jobs.size() > 1 && ! options.quiet)
        lines << tally.rendered << " of " << (int) jobs.size() << " files rendered" << std::endl;
    lines << std::flush;
    if (state.cancelled)
    {
        // The count of failures holds the files refused before rendering as well. Of 10 files with
        // 1 refused and 4 rendered, 5 are unfinished.
        const int unfinished = (int) jobs.size() - tally.rendered - failed;
        printError ("interrupted: " + juce::String (tally.rendered) + " of " + juce::String ((int) jobs.size())
                    + (jobs.size() == 1 ? " file" : " files") + " rendered"
                    + (unfinished > 0 ? "; the unfinished " + juce::String (unfinished) + " left nothing behind" : juce::String()));
        return kInterrupted;
    }
    return failed == 0 ? 0 : kFailed;
}
} // namespace

int main (int argc, char** argv)
{
    // Lives until run has returned, because the processors created in there rely on the framework
    // being initialised.
    juce::ScopedJuceInitialiser_GUI framework;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    return run (args);
}
