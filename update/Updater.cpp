#include "update/Updater.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace plumo::upd
{
namespace
{
constexpr juce::int64 cacheLifetimeMs = 24 * 60 * 60 * 1000;
constexpr size_t maxDocumentBytes = 64 * 1024; // a release document is a few hundred bytes
constexpr int pollMs = 20;                     // how often a waiting thread looks up
constexpr int cancelGraceMs = 2000;            // for a cancelled request to return

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// Shared with the standalone and every other build of the product on this account.
juce::File cacheFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("ZINTU Audio")
        .getChildFile ("Plumo")
        .getChildFile ("update-check.json");
}

juce::String textOf (const juce::var& document, const char* key)
{
    return document.getProperty (key, {}).toString();
}

void writeCache (juce::int64 time, const juce::String& version, const juce::String& url, const juce::String& notes)
{
    juce::DynamicObject::Ptr object (new juce::DynamicObject());
    object->setProperty ("t", time);
    object->setProperty ("version", version);
    object->setProperty ("url", url);
    object->setProperty ("notes", notes);

    const auto file = cacheFile();
    file.getParentDirectory().createDirectory();
    // Written whole through a temporary file, so a reader never sees half a cache.
    file.replaceWithText (juce::JSON::toString (juce::var (object.get())), false, false, "\r\n");
}

// The numbers of a version, each part read like C's atoi: " 1.2.0-beta" gives 1, 2, 0.
std::vector<long> versionParts (const juce::String& version)
{
    auto rest = version.trim().upToFirstOccurrenceOf ("-", false, false);
    std::vector<long> parts;

    for (;;)
    {
        // strtol reads what atoi reads, but clamps where atoi would overflow.
        parts.push_back (std::strtol (rest.upToFirstOccurrenceOf (".", false, false).toRawUTF8(), nullptr, 10));

        if (! rest.containsChar ('.'))
            return parts;

        rest = rest.fromFirstOccurrenceOf (".", false, false);
    }
}

bool isNewer (const juce::String& offered, const juce::String& current)
{
    const auto a = versionParts (offered);
    const auto b = versionParts (current);

    for (size_t i = 0; i < std::max (a.size(), b.size()); ++i)
    {
        const auto x = i < a.size() ? a[i] : 0;
        const auto y = i < b.size() ? b[i] : 0;

        if (x != y)
            return x > y;
    }

    return false;
}

// One GET of the release document. It runs on a thread of its own that holds it through a
// shared pointer, so the updater (and its window) can go away while the request runs out;
// no thread is ever killed in the middle of a request.
class Fetch
{
public:
    // The stream is made here, before the fetch is registered, so the network layer's
    // own statics exist before the registry and are destroyed after it.
    Fetch (const juce::String& address, int timeoutMs)
        : stream (juce::URL (address), false),
          deadline (nowMs() + timeoutMs)
    {
        // The framework's curl back end turns this into a connect time-out and an abort
        // after as long a stall below 100 bytes a second; without it a silent server
        // would hold the request for ever.
        stream.withConnectionTimeout (timeoutMs);
    }

    // Fetch thread: the whole body of a 2xx answer; an error page is never taken for the
    // document, and anything larger than a release document is refused.
    void run()
    {
        juce::MemoryOutputStream received;
        bool ok = stream.connect (nullptr) && stream.getStatusCode() / 100 == 2;
        char buffer[1024];

        while (ok && ! stream.isExhausted())
        {
            const int n = stream.read (buffer, (int) sizeof (buffer));

            if (n <= 0)
                break;

            received.write (buffer, (size_t) n);
            ok = received.getDataSize() <= maxDocumentBytes;
        }

        succeeded = ok && ! stream.isError();

        if (succeeded)
            body = received.toUTF8();

        // Publishes `succeeded` and `body` to whoever waits on `ended`.
        ended.signal();
    }

    // Any thread: waits up to `ms` (at least one poll) for the request to end, and cancels
    // it once it has run past its deadline. True when it has ended.
    bool awaitEnd (double ms)
    {
        const auto until = nowMs() + ms;

        while (! ended.wait (pollMs))
        {
            if (nowMs() >= deadline && ! cancelled.exchange (true))
                stream.cancel(); // the framework's streams may be cancelled from another thread

            if (nowMs() >= until)
                return false;
        }

        return true;
    }

    double msUntilDeadline() const
    {
        return std::max (0.0, deadline - nowMs());
    }

    // Valid once `ended` has been signalled.
    bool succeeded = false;
    juce::String body;

private:
    juce::WebInputStream stream;
    const double deadline;
    juce::WaitableEvent ended { true };
    std::atomic<bool> cancelled { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Fetch)
};

// The fetches still running in this module. Its destructor runs when the module is
// unloaded or the program ends and waits for them (each is cancelled at its deadline), so
// no fetch thread is left running code of an unloaded library.
class RunningFetches
{
public:
    // Made on first use, which comes after the first stream (see Fetch).
    static RunningFetches& get()
    {
        static RunningFetches fetches;
        return fetches;
    }

    // Starts `fetch` on a detached background thread; false when no thread could start.
    bool start (const std::shared_ptr<Fetch>& fetch)
    {
        {
            const juce::ScopedLock sl (lock);
            running.push_back (fetch);
        }

        const bool started = juce::Thread::launch (juce::Thread::Priority::background, [fetch] () mutable
        {
            auto mine = std::move (fetch);
            mine->run();
            get().finish (std::move (mine)); // after this only the thread's own teardown runs
        });

        if (! started)
            finish (fetch);

        return started;
    }

    ~RunningFetches()
    {
        for (;;)
        {
            std::shared_ptr<Fetch> next;
            {
                const juce::ScopedLock sl (lock);

                if (running.empty())
                    return;

                next = running.front();
            }

            // Until the request has ended (cancelled at its deadline) and its thread has let
            // go of it. One that does not even return after its cancel is given up: nothing
            // is left to do for it, and waiting on would hang the host.
            if (! next->awaitEnd (next->msUntilDeadline() + cancelGraceMs) || ! finished.wait (cancelGraceMs))
                finish (next);
        }
    }

private:
    void finish (std::shared_ptr<Fetch> fetch)
    {
        {
            const juce::ScopedLock sl (lock);
            running.erase (std::remove (running.begin(), running.end(), fetch), running.end());
        }

        fetch.reset();
        finished.signal();
    }

    juce::CriticalSection lock; // guards running
    std::vector<std::shared_ptr<Fetch>> running;
    juce::WaitableEvent finished;
};
} // namespace

Updater::Settings Updater::Settings::fromBuild()
{
    return { PLUMO_UPDATE_URL, 4000, 5000 };
}

std::shared_ptr<Updater> Updater::shared()
{
    static juce::SpinLock instanceLock;
    static std::weak_ptr<Updater> instance;

    const juce::SpinLock::ScopedLockType sl (instanceLock);

    if (auto existing = instance.lock())
        return existing;

    auto created = std::make_shared<Updater>();
    instance = created;
    return created;
}

Updater::Updater (Settings s)
    : juce::Thread ("Plumo update check"),
      settings (std::move (s))
{
    startThread (juce::Thread::Priority::background);
}

Updater::~Updater()
{
    // The thread only ever waits in slices of pollMs, so this never comes near killing it.
    stopThread (2000);
}

Updater::Result Updater::getResult() const
{
    const juce::ScopedLock sl (lock);
    return result;
}

void Updater::run()
{
    // stopThread wakes this wait early.
    wait (juce::jmax (0, settings.initialWaitMs));

    if (threadShouldExit())
        return;

    const auto now = juce::Time::currentTimeMillis();
    const auto cached = juce::JSON::parse (cacheFile().loadFileAsString());
    const auto t = (juce::int64) cached.getProperty ("t", 0);

    if (t > 0 && now - t >= 0 && now - t < cacheLifetimeMs)
    {
        publish (textOf (cached, "version"), textOf (cached, "url"), textOf (cached, "notes"));
        return;
    }

    const auto document = fetchDocument();

    if (threadShouldExit())
        return;

    // Anything but an object (a failed request, an error status, an array...) is answered
    // without a new generation, so no window notices.
    if (document.getDynamicObject() == nullptr)
    {
        const juce::ScopedLock sl (lock);
        result.answered = true;
        return;
    }

    const auto version = textOf (document, "version").trim();
    const auto url = textOf (document, "url");
    const auto notes = textOf (document, "notes");

    if (version.isNotEmpty())
        writeCache (now, version, url, notes);

    publish (version, url, notes);
}

juce::var Updater::fetchDocument()
{
    if (settings.address.isEmpty())
        return {};

    auto fetch = std::make_shared<Fetch> (settings.address, settings.requestTimeoutMs);

    if (! RunningFetches::get().start (fetch))
        return {};

    // Polls, so that stopping never waits for the request; the fetch keeps itself alive.
    while (! fetch->awaitEnd (pollMs))
        if (threadShouldExit())
            return {};

    return fetch->succeeded ? juce::JSON::parse (fetch->body) : juce::var();
}

void Updater::publish (const juce::String& version, const juce::String& url, const juce::String& notes)
{
    {
        const juce::ScopedLock sl (lock);
        result.answered = true;
        result.version = version;
        result.url = url;
        result.notes = notes;
        result.updateAvailable = version.isNotEmpty() && isNewer (version, JucePlugin_VersionString);
    }

    // After the lock: whoever sees the new generation also sees the new result.
    ++generation;
}
} // namespace plumo::upd
