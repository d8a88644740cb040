/*
 * Serves HTTP requests on a loopback port for tests, one at a time on its own thread. The loop
 * hands a new connection to serve, which reads the headers, then replies or parks the socket in
 * the held list; each pass ends by checking that list for closed sockets. Only the server thread
 * touches the list while it runs, so it has no lock.
 */
#include "LoopbackServer.h"

namespace test
{
namespace
{
juce::String documentAddress (int port)
{
    return "http://127.0.0.1:" + juce::String (port) + "/plumo/version.json";
}

juce::String reasonPhrase (int status)
{
    return status == 200 ? "OK" : status == 404 ? "Not Found" : "Error";
}
} // namespace

LoopbackServer::LoopbackServer (Reply r)
    : juce::Thread ("loopback server"),
      reply (std::move (r))
{
    // Port 0: the system picks a free one, so tests in parallel never collide.
    listener.createListener (0, "127.0.0.1");
    // Started last: run uses the listener at once, so the port must already be bound.
    startThread();
}

LoopbackServer::~LoopbackServer()
{
    signalThreadShouldExit();
    // serve stops waiting for a request after about 2 s, so 4 s lets the loop end by itself. The
    // listener closes only after that, when the thread no longer uses it.
    stopThread (4000);
    listener.close();
}

juce::String LoopbackServer::address() const
{
    return documentAddress (listener.getBoundPort());
}

juce::String LoopbackServer::refusedAddress()
{
    juce::StreamingSocket socket;
    socket.createListener (0, "127.0.0.1");
    const int port = socket.getBoundPort();
    socket.close();
    return documentAddress (port);
}

juce::String LoopbackServer::lastRequestLine() const
{
    const juce::ScopedLock sl (lineLock);
    return requestLine;
}

bool LoopbackServer::waitForRequests (int count, int timeoutMs) const
{
    const auto until = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (requests() < count)
    {
        if (juce::Time::getMillisecondCounterHiRes() > until)
            return false;

        juce::Thread::sleep (5);
    }

    return true;
}

void LoopbackServer::run()
{
    while (! threadShouldExit())
    {
        // The 10 ms limit keeps the loop coming round to the exit flag and the held sockets when
        // no client connects.
        if (listener.waitUntilReady (true, 10) == 1)
            if (auto* connection = listener.waitForNextConnection())
                serve (std::unique_ptr<juce::StreamingSocket> (connection));

        watchHeld();
    }
}

void LoopbackServer::serve (std::unique_ptr<juce::StreamingSocket> connection)
{
    juce::MemoryOutputStream request;
    const auto until = juce::Time::getMillisecondCounterHiRes() + 2000.0;

    while (! request.toString().contains ("\r\n\r\n"))
    {
        if (juce::Time::getMillisecondCounterHiRes() > until)
            return;

        const int ready = connection->waitUntilReady (true, 50);

        if (ready < 0)
            return;

        if (ready == 0)
            continue;

        char buffer[512];
        const int n = connection->read (buffer, (int) sizeof (buffer), false);

        if (n <= 0)
            return;

        request.write (buffer, (size_t) n);
    }

    {
        const juce::ScopedLock sl (lineLock);
        requestLine = request.toString().upToFirstOccurrenceOf ("\r\n", false, false);
    }
    // Counted after the line is stored, so a test that has waited for this request doesn't read
    // the line of the one before.
    ++requestCount;

    if (reply.hang)
    {
        held.push_back ({ std::move (connection), juce::Time::getMillisecondCounterHiRes() });
        return;
    }

    // Content-Length counts UTF-8 bytes, not characters: a body of one "é" needs 2.
    const auto header = "HTTP/1.1 " + juce::String (reply.status) + " " + reasonPhrase (reply.status) + "\r\n"
                        + "Content-Type: application/json\r\n"
                        + "Content-Length: " + juce::String ((int) reply.body.getNumBytesAsUTF8()) + "\r\n"
                        + "Connection: close\r\n\r\n";
    connection->write (header.toRawUTF8(), (int) header.getNumBytesAsUTF8());
    connection->write (reply.body.toRawUTF8(), (int) reply.body.getNumBytesAsUTF8());
}

void LoopbackServer::watchHeld()
{
    for (auto it = held.begin(); it != held.end();)
    {
        char buffer[256];

        // Readable with nothing to read: the client has closed its end.
        if (it->socket->waitUntilReady (true, 0) != 0 && it->socket->read (buffer, (int) sizeof (buffer), false) <= 0)
        {
            // Stored before the count goes up, so whoever sees the new count also finds this
            // duration.
            lastHeldMs = juce::Time::getMillisecondCounterHiRes() - it->since;
            ++closedCount;
            it = held.erase (it);
        }
        else
        {
            ++it;
        }
    }
}
} // namespace test
