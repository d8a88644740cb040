/*
 * Runs the update check against a local HTTP server and a cache file in a temporary home folder,
 * then judges it by the published result, the requests counted and the file left behind. The
 * check's thread starts when the updater is constructed, so a test writes its cache and builds its
 * server first. A usable answer raises `generation` to 1, while `answered` also turns true after a
 * failed check, so each test polls the signal its outcome can reach. Where the cache or a final
 * count matters, it then waits for the thread to end.
 */
#include "LoopbackServer.h"
#include "TestSupport.h"

#include "update/Updater.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

using plumo::upd::Updater;
using test::LoopbackServer;

namespace
{
// 64 bits wide, since it is added to and taken from times in milliseconds since 1970, which do not
// fit an int.
constexpr juce::int64 hourMs = 60 * 60 * 1000;
// The pause between construction and the request; the test that stops the updater during this
// pause sets 10 s instead.
constexpr int shortWaitMs = 30;
constexpr int shortTimeoutMs = 1000;

// A steady counter for measuring durations. Cache times use the wall clock instead, because they
// must keep their meaning between runs.
double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// Polls on the test's own thread. The condition is tested before the deadline, so one that already
// holds succeeds whatever the timeout, and one that comes true during the last sleep still counts.
template <typename Condition>
bool eventually (Condition condition, int timeoutMs)
{
    const auto until = nowMs() + timeoutMs;

    while (! condition())
    {
        if (nowMs() > until)
            return false;

        juce::Thread::sleep (5);
    }

    return true;
}

const char* const downloadPage = "https://zintu.audio/plumo/download";

// The version is pasted in without JSON escaping, so it must hold no quotes or backslashes.
juce::String releaseDocument (const juce::String& version)
{
    return "{\"version\": \"" + version + "\", \"url\": \"" + downloadPage + "\", \"notes\": \"new air\"}";
}

// `t` is the time of writing in milliseconds since 1970. The notes differ from those of
// `releaseDocument`, so a result shows which of the two it came from.
juce::String cacheDocument (juce::int64 t, const juce::String& version)
{
    return "{\"t\": " + juce::String (t) + ", \"version\": \"" + version + "\", \"url\": \"" + downloadPage
           + "\", \"notes\": \"cached air\"}";
}

// Every test gets a home folder of its own, so the cache lands in a temporary folder and
// the real user's files are never touched.
class UpdaterTest : public testing::Test
{
protected:
    UpdaterTest()
    {
        // `TemporaryFile` only picks a free name, so the folder has to be made here. The members,
        // the cache path among them, are already initialised by now.
        home.createDirectory();
    }

    ~UpdaterTest() override
    {
        home.deleteRecursively();
    }

    void SetUp() override
    {
        // A fatal failure in `SetUp` keeps the test body from running, so nothing is written to
        // the real user's folder if the changed environment did not take effect.
        ASSERT_TRUE (cache.isAChildOf (home)) << cache.getFullPathName();
    }

    static std::unique_ptr<Updater> start (const juce::String& address, int timeoutMs = shortTimeoutMs)
    {
        // The settings are, in order, the address, the wait before the request and the request's
        // timeout.
        return std::make_unique<Updater> (Updater::Settings { address, shortWaitMs, timeoutMs });
    }

    // Until the check's thread has ended, so all it does has been done.
    static bool finished (const Updater& updater)
    {
        return eventually ([&] { return ! updater.isThreadRunning(); }, 8000);
    }

    void writeCache (const juce::String& text) const
    {
        // A failed ASSERT leaves only this helper: the test is marked as failed, but its body goes
        // on.
        ASSERT_TRUE (cache.getParentDirectory().createDirectory());
        // The text must have no line breaks, because `replaceWithText` writes them as CR LF and
        // the later comparison with the file would fail.
        ASSERT_TRUE (cache.replaceWithText (text));
    }

    // The order of these members matters, as each is initialised from those above it. `cache`
    // comes last because its path has to be looked up after both variables point into the
    // temporary home.
    juce::TemporaryFile folder;
    const juce::File home = folder.getFile();
    const test::ScopedEnvironment homeVariable { "HOME", home.getFullPathName().toRawUTF8() };
    const test::ScopedEnvironment configVariable { "XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8() };
    const juce::File cache = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                 .getChildFile ("ZINTU Audio")
                                 .getChildFile ("Plumo")
                                 .getChildFile ("update-check.json");
};

// gtest accepts only letters, digits and underscores in these names, and they must be unique
// within a suite, so the case's `name` is used rather than its version or body.
template <typename Case>
std::string caseName (const testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

//==============================================================================
struct Offer
{
    const char* name;
    const char* version;
    bool newer;
};

// gtest finds this by argument lookup; without it, a failure would print the struct's raw bytes.
// The quotes make the spaces around a version visible.
void PrintTo (const Offer& o, std::ostream* os)
{
    *os << '"' << o.version << '"';
}

class OfferedVersion : public UpdaterTest, public testing::WithParamInterface<Offer>
{
};

TEST_P (OfferedVersion, isAnUpdateExactlyWhenNewerThan110)
{
    LoopbackServer server ({ 200, releaseDocument (GetParam().version) });
    auto updater = start (server.address());

    // Waits for `generation` rather than `answered`, which a failed check would set too.
    ASSERT_TRUE (eventually ([&] { return updater->generation.load() == 1; }, 5000));
    const auto result = updater->getResult();
    EXPECT_TRUE (result.answered);
    EXPECT_EQ (result.updateAvailable, GetParam().newer);
    // Spaces around the version are dropped before it is published: " 1.10.0 " becomes "1.10.0".
    EXPECT_EQ (result.version, juce::String (GetParam().version).trim());
    EXPECT_EQ (result.url, downloadPage);
    EXPECT_EQ (result.notes, "new air");
    EXPECT_EQ (server.requests(), 1);
    EXPECT_EQ (server.lastRequestLine(), "GET /plumo/version.json HTTP/1.1");
}

INSTANTIATE_TEST_SUITE_P (Updater, OfferedVersion,
                          testing::Values (Offer { "same", "1.1.0", false },
                                           Offer { "sameInTwoParts", "1.1", false },
                                           Offer { "sameInFourParts", "1.1.0.0", false },
                                           Offer { "releaseCandidateOfSame", "1.1.0-rc1", false },
                                           Offer { "older", "1.0.9", false },
                                           Offer { "withoutDigits", "latest", false },
                                           Offer { "nextPatch", "1.1.1", true },
                                           Offer { "nextMinorInTwoParts", "1.2", true },
                                           Offer { "nextMajorInOnePart", "2", true },
                                           Offer { "betaOfNextMinor", "1.2.0-beta", true },
                                           Offer { "tenthMinorWithSpaces", " 1.10.0 ", true }),
                          caseName<Offer>);

//==============================================================================
struct NoVersion
{
    const char* name;
    const char* body;
};

void PrintTo (const NoVersion& c, std::ostream* os)
{
    *os << c.body;
}

class DocumentWithoutVersion : public UpdaterTest, public testing::WithParamInterface<NoVersion>
{
};

// An object without a usable version is still an answer: `generation` rises to 1, unlike in
// `FailedCheck`, where it stays at 0.
TEST_P (DocumentWithoutVersion, isPublishedAsNoUpdateAndLeavesTheCacheAsItWas)
{
    // At 25 hours the cache is too old to be reused, so the server has to be asked. Its 1.5.0
    // would count as an update, so falling back to it would show in the result.
    const auto expired = cacheDocument (juce::Time::currentTimeMillis() - 25 * hourMs, "1.5.0");
    writeCache (expired);
    LoopbackServer server ({ 200, GetParam().body });
    auto updater = start (server.address());

    ASSERT_TRUE (eventually ([&] { return updater->generation.load() == 1; }, 5000));
    // Without this wait, a write that came after publishing could be missed by the comparison of
    // the cache below.
    ASSERT_TRUE (finished (*updater));
    const auto result = updater->getResult();
    EXPECT_TRUE (result.answered);
    EXPECT_FALSE (result.updateAvailable);
    EXPECT_EQ (result.version, "");
    EXPECT_EQ (result.url, downloadPage);
    EXPECT_EQ (updater->generation.load(), 1);
    EXPECT_EQ (server.requests(), 1);
    EXPECT_EQ (cache.loadFileAsString(), expired);
}

INSTANTIATE_TEST_SUITE_P (Updater, DocumentWithoutVersion,
                          testing::Values (NoVersion { "emptyVersion", "{\"version\": \"\", \"url\": \"https://zintu.audio/plumo/download\"}" },
                                           NoVersion { "blankVersion", "{\"version\": \"  \", \"url\": \"https://zintu.audio/plumo/download\"}" },
                                           NoVersion { "noVersionKey", "{\"url\": \"https://zintu.audio/plumo/download\", \"notes\": \"x\"}" }),
                          caseName<NoVersion>);

//==============================================================================
enum class Peer
{
    answers,
    // The updater gets an address other than the test server's, which must then see no request.
    refuses,
    none // the build names no address
};

struct Failure
{
    const char* name;
    Peer peer;
    // Status and body matter only when the peer answers; the other cases merely fill them in.
    int status;
    const char* body;
};

void PrintTo (const Failure& f, std::ostream* os)
{
    *os << f.name;
}

class FailedCheck : public UpdaterTest, public testing::WithParamInterface<Failure>
{
};

TEST_P (FailedCheck, isAnsweredSilentlyAndWritesNothing)
{
    const auto& c = GetParam();
    LoopbackServer server ({ c.status, c.body });
    const auto address = c.peer == Peer::answers ? server.address()
                       : c.peer == Peer::refuses ? LoopbackServer::refusedAddress()
                                                 : juce::String();
    auto updater = start (address);

    // `generation` never moves in these cases, so `answered` is the only signal to wait for.
    ASSERT_TRUE (eventually ([&] { return updater->getResult().answered; }, 5000));
    ASSERT_TRUE (finished (*updater));
    const auto result = updater->getResult();
    EXPECT_FALSE (result.updateAvailable);
    EXPECT_EQ (result.version, "");
    EXPECT_EQ (updater->generation.load(), 0);
    EXPECT_FALSE (cache.exists());
    // The server runs in every case, so a count of 0 shows that nothing reached it by mistake.
    EXPECT_EQ (server.requests(), c.peer == Peer::answers ? 1 : 0);
}

// The 9.0 in the array and in the error replies would be an update, so a check that overlooked the
// status or the document's shape would fail here.
INSTANTIATE_TEST_SUITE_P (Updater, FailedCheck,
                          testing::Values (Failure { "notJson", Peer::answers, 200, "plumo 1.2.0 is out" },
                                           Failure { "emptyBody", Peer::answers, 200, "" },
                                           Failure { "array", Peer::answers, 200, "[{\"version\": \"9.0\"}]" },
                                           Failure { "serverError", Peer::answers, 500, "{\"version\": \"9.0\"}" },
                                           Failure { "notFound", Peer::answers, 404, "{\"version\": \"9.0\"}" },
                                           Failure { "refusedConnection", Peer::refuses, 200, "" },
                                           Failure { "noAddress", Peer::none, 200, "" }),
                          caseName<Failure>);

TEST_F (UpdaterTest, aServerThatNeverAnswersEndsTheCheckSilentlyAtTheRequestTimeOut)
{
    // The third value makes the server take the request and hold it without a reply.
    LoopbackServer server ({ 200, "", true });
    auto updater = start (server.address());

    ASSERT_TRUE (server.waitForRequests (1, 3000));
    // Timing starts once the request has arrived, which leaves the initial wait out of it.
    const auto asked = nowMs();
    ASSERT_TRUE (eventually ([&] { return updater->getResult().answered; }, 6000));
    const auto waited = nowMs() - asked;
    // The lower bound of 500 ms shows that the check really waited for its timeout; the upper one
    // of 2500 ms leaves room for a slow machine.
    EXPECT_GT (waited, shortTimeoutMs * 0.5);
    EXPECT_LT (waited, shortTimeoutMs + 1500);

    ASSERT_TRUE (finished (*updater));
    EXPECT_EQ (updater->generation.load(), 0);
    EXPECT_FALSE (updater->getResult().updateAvailable);
    EXPECT_FALSE (cache.exists());
}

//==============================================================================
struct CacheCase
{
    const char* name;
    const char* content; // nullptr: a cache of version 1.5.0 written `ageHours` ago; $t: an hour ago
    // Used only when `content` is null. 23.0 puts the time 82,800,000 ms back; a negative age puts
    // it in the future.
    double ageHours;
    bool reused;
};

void PrintTo (const CacheCase& c, std::ostream* os)
{
    *os << c.name;
}

class CachedAnswer : public UpdaterTest, public testing::WithParamInterface<CacheCase>
{
};

TEST_P (CachedAnswer, isReusedWithoutARequestOnlyWithinADay)
{
    const auto& c = GetParam();
    // Taken before the check starts, so that a newly written `t` must lie between `before` and
    // `after`.
    const auto before = juce::Time::currentTimeMillis();
    // `$t` becomes a time one hour ago, so the broken text and the array are turned down for their
    // form and not for their age.
    const auto content = c.content != nullptr ? juce::String (c.content).replace ("$t", juce::String (before - hourMs))
                                              : cacheDocument (before - (juce::int64) (c.ageHours * (double) hourMs), "1.5.0");
    writeCache (content);
    // Both 1.2.0 here and 1.5.0 in the cache are newer than 1.1.0, so an update is expected either
    // way and the version tells the source.
    LoopbackServer server ({ 200, releaseDocument ("1.2.0") });
    auto updater = start (server.address());

    ASSERT_TRUE (eventually ([&] { return updater->generation.load() == 1; }, 5000));
    ASSERT_TRUE (finished (*updater));
    const auto after = juce::Time::currentTimeMillis();
    const auto result = updater->getResult();
    EXPECT_TRUE (result.updateAvailable);

    if (c.reused)
    {
        EXPECT_EQ (result.version, "1.5.0");
        EXPECT_EQ (result.notes, "cached air");
        EXPECT_EQ (server.requests(), 0);
        // Reuse must not renew the time, or a cache read every day would never expire.
        EXPECT_EQ (cache.loadFileAsString(), content);
    }
    else
    {
        EXPECT_EQ (result.version, "1.2.0");
        EXPECT_EQ (server.requests(), 1);
        const auto written = juce::JSON::parse (cache);
        EXPECT_EQ (written["version"].toString(), "1.2.0");
        EXPECT_GE ((juce::int64) written["t"], before);
        EXPECT_LE ((juce::int64) written["t"], after);
    }
}

// A time in the future has a negative age, which is less than a day but must still lead to a
// request.
INSTANTIATE_TEST_SUITE_P (Updater, CachedAnswer,
                          testing::Values (CacheCase { "written23HoursAgo", nullptr, 23.0, true },
                                           CacheCase { "writtenAMinuteAgo", nullptr, 1.0 / 60.0, true },
                                           CacheCase { "written25HoursAgo", nullptr, 25.0, false },
                                           CacheCase { "writtenInTheFuture", nullptr, -1.0, false },
                                           CacheCase { "withoutTime", "{\"version\": \"1.5.0\", \"notes\": \"cached air\"}", 0.0, false },
                                           CacheCase { "broken", "{\"t\": $t, \"version\": \"1.5.0\", \"notes\": \"cached", 0.0, false },
                                           CacheCase { "anArray", "[$t, \"1.5.0\", \"cached air\"]", 0.0, false }),
                          caseName<CacheCase>);

TEST_F (UpdaterTest, theCacheHoldsFourPropertiesInOrderAsUtf8WithCrLfLineEnds)
{
    const juce::String notes (juce::CharPointer_UTF8 ("fixes for caf\xc3\xa9 air\nand more"));
    // The keys come in another order, with an extra one and a padded version, so a cache that
    // merely copied the body would fail. The doubled backslash sends JSON's own escape for a line
    // feed, which parsing turns into the one in `notes`.
    const juce::String body (juce::CharPointer_UTF8 ("{\"notes\": \"fixes for caf\xc3\xa9 air\\nand more\", \"extra\": [1, 2], "
                                                     "\"url\": \"https://zintu.audio/plumo/1.2.0\", \"version\": \" 1.2.0 \"}"));
    LoopbackServer server ({ 200, body });
    const auto before = juce::Time::currentTimeMillis();
    auto updater = start (server.address());
    ASSERT_TRUE (eventually ([&] { return updater->generation.load() == 1; }, 5000));
    ASSERT_TRUE (finished (*updater));
    const auto after = juce::Time::currentTimeMillis();
    EXPECT_EQ (updater->getResult().notes, notes);

    // Read as raw bytes, because loading the file as text would hide a byte order mark.
    juce::MemoryBlock data;
    ASSERT_TRUE (cache.loadFileAsData (data));
    const std::string bytes (static_cast<const char*> (data.getData()), data.getSize());
    EXPECT_NE (bytes.substr (0, 3), "\xef\xbb\xbf");
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size()));

    // The line feed inside the notes is written as an escape, so the ones counted here belong to
    // the layout.
    size_t lineFeeds = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        if (bytes[i] == '\n')
        {
            ++lineFeeds;
            EXPECT_TRUE (i > 0 && bytes[i - 1] == '\r') << "bare line feed at byte " << i;
        }
    }
    EXPECT_GE (lineFeeds, 4u); // the framework's multi-line layout, one property a line

    const auto written = juce::JSON::parse (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()));
    auto* object = written.getDynamicObject();
    ASSERT_NE (object, nullptr);
    // The object keeps its properties in the order they were parsed, so the joined names show
    // their order in the file.
    juce::StringArray names;
    for (const auto& property : object->getProperties())
        names.add (property.name.toString());
    EXPECT_EQ (names.joinIntoString (","), "t,version,url,notes");
    // The parser picks the integer type by size, so either will do; a floating-point number or a
    // string will not.
    EXPECT_TRUE (written["t"].isInt64() || written["t"].isInt());
    EXPECT_GE ((juce::int64) written["t"], before);
    EXPECT_LE ((juce::int64) written["t"], after);
    EXPECT_EQ (written["version"].toString(), "1.2.0");
    EXPECT_EQ (written["url"].toString(), "https://zintu.audio/plumo/1.2.0");
    EXPECT_EQ (written["notes"].toString(), notes);
}

//==============================================================================
TEST_F (UpdaterTest, stoppingDuringTheInitialWaitEndsTheThreadWithoutARequest)
{
    LoopbackServer server ({ 200, releaseDocument ("1.2.0") });
    // With a wait of 10 s, the thread is still in it after the 100 ms below. Destruction within
    // 500 ms then shows that stopping cuts the wait short.
    auto updater = std::make_unique<Updater> (Updater::Settings { server.address(), 10000, shortTimeoutMs });
    juce::Thread::sleep (100);
    ASSERT_TRUE (updater->isThreadRunning());

    const auto stopping = nowMs();
    updater.reset();
    EXPECT_LT (nowMs() - stopping, 500.0);
    // Gives a request that slipped out during the stop time to reach the server before the count
    // is read.
    juce::Thread::sleep (200);
    EXPECT_EQ (server.requests(), 0);
    EXPECT_FALSE (cache.exists());
}

TEST_F (UpdaterTest, closingDuringAHangingRequestReturnsAtOnceAndTheRequestRunsOutOnItsOwn)
{
    // Longer than the destructor's 2 s, so a request that ran on the stopped thread itself
    // would be killed with it and never close its connection.
    constexpr int timeoutMs = 3000;
    LoopbackServer server ({ 200, "", true });
    auto updater = start (server.address(), timeoutMs);
    // The request must have arrived before the updater is destroyed, or this would only test
    // stopping during the initial wait.
    ASSERT_TRUE (server.waitForRequests (1, 3000));

    const auto closing = nowMs();
    updater.reset();
    EXPECT_LT (nowMs() - closing, 2000.0);

    // The updater is gone by now, so only the request itself can close the connection. Held for
    // more than 2000 ms of its 3000, it ran to its own timeout and was not cut off by the closing.
    ASSERT_TRUE (eventually ([&] { return server.closedByClient() == 1; }, timeoutMs + 3000));
    EXPECT_GT (server.lastHeldForMs(), timeoutMs - 1000.0);
}

TEST_F (UpdaterTest, windowsShareOneCheckAndTheNextOneAfterAllLetGoAnswersFromTheCache)
{
    // Has to be written before the first `shared()`, whose thread may read it. At one hour old it
    // is fresh enough to answer without a request.
    writeCache (cacheDocument (juce::Time::currentTimeMillis() - hourMs, "1.4.0"));

    auto first = Updater::shared();
    auto second = Updater::shared();
    EXPECT_EQ (first, second);
    // A weak pointer does not keep the updater alive, so its expiry below shows that `shared()`
    // holds no owning reference of its own.
    const std::weak_ptr<Updater> shared = first;
    first.reset();
    second.reset();
    EXPECT_TRUE (shared.expired());

    auto third = Updater::shared();
    EXPECT_EQ (third->getThreadName(), "Plumo update check");
    // `shared()` takes no settings, so the test cannot shorten the wait and allows 7 s in all.
    ASSERT_TRUE (eventually ([&] { return third->generation.load() == 1; }, 4000 + 3000));
    const auto result = third->getResult();
    EXPECT_TRUE (result.updateAvailable);
    EXPECT_EQ (result.version, "1.4.0");
    // `third` still holds the updater, so another call joins it instead of starting a new check.
    EXPECT_EQ (Updater::shared(), third);
}
} // namespace
