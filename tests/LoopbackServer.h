#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

namespace test
{
// A small HTTP server on 127.0.0.1 with a port of its own, on its own thread. It counts
// the requests it reads and answers each with one fixed reply, or holds the connection
// open without ever answering and notes when the client closes it.
class LoopbackServer : private juce::Thread
{
public:
    struct Reply
    {
        int status = 200;
        juce::String body;
        bool hang = false; // accept and read the request, then never answer
    };

    explicit LoopbackServer (Reply reply);
    ~LoopbackServer() override;

    // The address of the release document on this server.
    juce::String address() const;

    // An address on 127.0.0.1 where nothing listens: connections are refused.
    static juce::String refusedAddress();

    int requests() const { return requestCount.load(); }
    juce::String lastRequestLine() const;

    // Waits up to `timeoutMs` until `count` requests have arrived.
    bool waitForRequests (int count, int timeoutMs) const;

    // Held connections the client has closed, and how long the last of them was open (ms).
    int closedByClient() const { return closedCount.load(); }
    double lastHeldForMs() const { return lastHeldMs.load(); }

private:
    struct Held
    {
        std::unique_ptr<juce::StreamingSocket> socket;
        double since;
    };

    void run() override;
    void serve (std::unique_ptr<juce::StreamingSocket> connection);
    void watchHeld();

    const Reply reply;
    juce::StreamingSocket listener;
    std::vector<Held> held;
    std::atomic<int> requestCount { 0 }, closedCount { 0 };
    std::atomic<double> lastHeldMs { 0.0 };
    juce::CriticalSection lineLock;
    juce::String requestLine;
};
} // namespace test
