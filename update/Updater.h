#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace plumo::upd
{
// Finds out in the background whether a newer release exists: one check per instance, on
// a thread of its own, answered from a cache of the last 24 hours or by one request for
// the release document. Every window of the process shares one instance through `shared`.
class Updater final : public juce::Thread
{
public:
    struct Result
    {
        bool answered = false;        // an answer has been stored
        bool updateAvailable = false; // the offered version is newer than this build's
        juce::String version;         // offered by the server or the cache
        juce::String url;             // the download page offered
        juce::String notes;           // release notes text
    };

    // Where the check asks and how long it waits; the shared instance runs `fromBuild`.
    struct Settings
    {
        juce::String address;         // the release document; empty: no request is made
        int initialWaitMs = 4000;     // keeps the check out of the way of a window opening
        int requestTimeoutMs = 5000;  // the request is cancelled once it has run this long

        // The build's PLUMO_UPDATE_URL with the product's waits.
        static Settings fromBuild();
    };

    // Message thread: the instance the windows share; made, and started, when nobody holds one.
    static std::shared_ptr<Updater> shared();

    // Starts the thread at once.
    explicit Updater (Settings settings = Settings::fromBuild());

    // Returns within about 2 s: a request still running is left to end on its own thread.
    ~Updater() override;

    // Any thread: a copy of the last answer.
    Result getResult() const;

    void run() override;

    std::atomic<int> generation { 0 }; // counted up after every published result; windows poll it

private:
    void publish (const juce::String& version, const juce::String& url, const juce::String& notes);
    juce::var fetchDocument();

    juce::CriticalSection lock; // guards result
    Result result;
    const Settings settings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Updater)
};
} // namespace plumo::upd
