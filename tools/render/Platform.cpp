/*
 * Wraps the system calls that differ between Windows and POSIX in small helpers, and builds on
 * them a checked output stream, a forward-only standard input, signal handling and link following.
 * Output bytes collect in a fixed buffer and reach the file descriptor through one retrying loop.
 * The first error met on the way is stored in the stream, makes it refuse later writes and is
 * handed out by close. The signal handler only sets a flag, which the render loop polls.
 */
#include "tools/render/Platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
 #include <fcntl.h>
 #include <io.h>
 #include <sys/stat.h>
#else
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace plumo::render::platform
{
namespace
{
std::atomic<bool>* interruptFlag = nullptr;

// A handler can interrupt a thread in the middle of an allocation or while it holds a lock, so
// nothing but an atomic store happens here.
void onSignal (int)
{
    if (interruptFlag != nullptr)
        interruptFlag->store (true);
}

constexpr size_t kBufferSize = 1 << 16;

#if defined(_WIN32)
// _O_EXCL makes the call fail when the path exists, and _O_BINARY keeps the C runtime from writing
// each line-feed byte of the audio as two bytes.
int openNew (const char* path) { return _open (path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE); }
// _write takes an unsigned int count and returns an int, so one request is capped at 2^30 bytes;
// the loop in writeOut sends the rest.
long long writeSome (int fd, const char* data, size_t n) { return _write (fd, data, (unsigned int) std::min<size_t> (n, 1u << 30)); }
bool seekTo (int fd, long long position) { return _lseeki64 (fd, position, SEEK_SET) == position; }
bool makeDurable (int fd) { return _commit (fd) == 0; }
int closeDescriptor (int fd) { return _close (fd); }
void copyMode (int, const char*) {}
#else
// The umask narrows the mode 0666; copyMode may then set the mode of the file about to be
// replaced.
int openNew (const char* path) { return ::open (path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }
long long writeSome (int fd, const char* data, size_t n) { return (long long) ::write (fd, data, n); }
bool seekTo (int fd, long long position) { return ::lseek (fd, (off_t) position, SEEK_SET) == (off_t) position; }
bool makeDurable (int fd)
{
    // A pipe or a terminal has nothing to make durable.
    return ::fsync (fd) == 0 || errno == EINVAL || errno == EROFS;
}
int closeDescriptor (int fd) { return ::close (fd); }
// A file that replaces another keeps the other's permissions.
void copyMode (int fd, const char* from)
{
    struct stat info;
    // When there is no old file, stat fails and the new one keeps the mode it was created with.
    // The mask 07777 drops the file-type bits that st_mode also carries.
    if (::stat (from, &info) == 0 && S_ISREG (info.st_mode))
        ::fchmod (fd, info.st_mode & 07777);
}
#endif
} // namespace

namespace
{
bool isTerminal (std::FILE* stream)
{
#if defined(_WIN32)
    return _isatty (_fileno (stream)) != 0;
#else
    return isatty (fileno (stream)) != 0;
#endif
}
} // namespace

bool stderrIsTerminal() { return isTerminal (stderr); }
bool stdoutIsTerminal() { return isTerminal (stdout); }

void stopOnInterrupt (std::atomic<bool>& flag)
{
    static_assert (std::atomic<bool>::is_always_lock_free, "the signal handler stores to it");
    // Set before the handlers are installed, so that a signal arriving at once already finds the
    // flag.
    interruptFlag = &flag;
    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);
#if ! defined(_WIN32)
    std::signal (SIGXFSZ, SIG_IGN);
    std::signal (SIGPIPE, SIG_IGN); // a closed pipe then fails the write, which says so
#endif
}

juce::String lastErrorText()
{
    // Later calls may overwrite errno, so this has to run directly after the call that failed.
    return juce::String (std::strerror (errno)).toLowerCase();
}

juce::File followLinks (const juce::File& path)
{
    auto current = path;
    // A loop of links ends here as the path it reached; opening it then says what is wrong.
    for (int hops = 0; hops < 40 && current.isSymbolicLink(); ++hops)
    {
        const auto target = current.getNativeLinkedTarget();
        if (target.isEmpty())
            break;
        // A relative target counts from the folder that holds the link, not from the working
        // directory; getChildFile takes an absolute target as it is.
        current = current.getParentDirectory().getChildFile (target);
    }
    return current;
}

int longestNameIn (const juce::File& folder)
{
#if defined(_WIN32)
    juce::ignoreUnused (folder);
    return 255;
#else
    const long limit = ::pathconf (folder.getFullPathName().toRawUTF8(), _PC_NAME_MAX);
    // pathconf gives -1 on an error and also where there is no limit; both cases fall back to 255.
    return limit > 0 ? (int) std::min<long> (limit, 4096) : 255;
#endif
}

//==============================================================================
CheckedOutput::CheckedOutput (int descriptor, bool ownsDescriptor) : fd (descriptor), owns (ownsDescriptor), buffer (kBufferSize)
{
}

CheckedOutput::~CheckedOutput()
{
    close();
}

std::unique_ptr<CheckedOutput> CheckedOutput::createFile (const juce::File& file, const juce::File& modeOf, juce::String& error)
{
    const int fd = openNew (file.getFullPathName().toRawUTF8());
    if (fd < 0)
    {
        error = lastErrorText();
        return {};
    }
    copyMode (fd, modeOf.getFullPathName().toRawUTF8());
    return std::unique_ptr<CheckedOutput> (new CheckedOutput (fd, true));
}

std::unique_ptr<CheckedOutput> CheckedOutput::standardOutput()
{
#if defined(_WIN32)
    _setmode (_fileno (stdout), _O_BINARY);
#endif
    // Text still held by the C library goes out first: CheckedOutput writes to the descriptor
    // directly and would otherwise overtake it.
    std::fflush (stdout);
    return std::unique_ptr<CheckedOutput> (new CheckedOutput (fileno (stdout), false));
}

void CheckedOutput::fail (const juce::String& reason)
{
    // The reason stored is never empty, because failed() recognises a failure by the text being
    // there.
    if (error.isEmpty())
        error = reason.isNotEmpty() ? reason : juce::String ("write failed");
}

bool CheckedOutput::writeOut (const char* data, size_t numBytes)
{
    while (numBytes > 0 && ! failed())
    {
        const auto written = writeSome (fd, data, numBytes);
        // A signal that interrupts the call before any byte is written is no failure, so the same
        // bytes are tried again. A partial write moves the pointer on and loops for the remainder.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            // A write that stops short without a reason ran into the end of the space.
            fail (written < 0 ? lastErrorText() : juce::String ("no space left on device"));
            break;
        }
        data += written;
        numBytes -= (size_t) written;
    }
    return ! failed();
}

bool CheckedOutput::write (const void* data, size_t numBytes)
{
    if (failed() || closed)
        return false;
    const auto* bytes = static_cast<const char*> (data);
    // With 65000 bytes buffered, a write of 1000 would pass 65536, so the 65000 go out first and
    // the 1000 start a new buffer. A block of 65536 bytes or more skips the buffer, which is empty
    // by then, so the order of the bytes holds.
    if (buffered + numBytes > kBufferSize)
    {
        if (! writeOut (buffer.get(), buffered))
            return false;
        buffered = 0;
    }
    if (numBytes >= kBufferSize)
    {
        if (! writeOut (bytes, numBytes))
            return false;
    }
    else
    {
        std::memcpy (buffer.get() + buffered, bytes, numBytes);
        buffered += numBytes;
    }
    position += (juce::int64) numBytes;
    return true;
}

void CheckedOutput::flush()
{
    if (buffered > 0 && ! closed)
        writeOut (buffer.get(), buffered);
    // Emptied after a failed write too: the error is already kept, and the same bytes must not be
    // sent again by a later flush.
    buffered = 0;
}

bool CheckedOutput::setPosition (juce::int64 newPosition)
{
    if (newPosition == position)
        return true;
    // The buffered bytes belong at the old position and have to be written before the descriptor
    // moves.
    flush();
    if (failed())
    {
        // The failure is kept already; a writer finishing its header after it is let be.
        position = newPosition;
        return true;
    }
    if (closed || ! seekTo (fd, newPosition))
        return false;
    position = newPosition;
    return true;
}

juce::String CheckedOutput::close()
{
    if (closed)
        return error;
    flush();
    // The sync comes before the descriptor is closed and is skipped after an earlier failure. The
    // descriptor is closed even then, if it is owned, so a failed output does not leak it.
    if (! failed() && ! makeDurable (fd))
        fail (lastErrorText());
    if (owns && closeDescriptor (fd) != 0)
        fail (lastErrorText());
    closed = true;
    return error;
}

//==============================================================================
namespace
{
class StandardInput : public juce::InputStream
{
public:
    juce::int64 getTotalLength() override { return -1; }
    bool isExhausted() override { return atEnd; }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override
    {
        // Forward only, by reading on.
        while (position < newPosition && ! atEnd)
        {
            char scrap[4096];
            read (scrap, (int) std::min<juce::int64> ((juce::int64) sizeof scrap, newPosition - position));
        }
        return position == newPosition;
    }
    int read (void* destination, int maxBytes) override
    {
        const auto n = std::fread (destination, 1, (size_t) std::max (0, maxBytes), stdin);
        // fread blocks until it has the full count, so a short count means the end of the input or
        // a read error. Once set, the flag stays set.
        atEnd = atEnd || n < (size_t) maxBytes;
        position += (juce::int64) n;
        return (int) n;
    }

private:
    juce::int64 position = 0;
    bool atEnd = false;
};
} // namespace

std::unique_ptr<juce::InputStream> standardInput()
{
#if defined(_WIN32)
    _setmode (_fileno (stdin), _O_BINARY);
#endif
    return std::make_unique<StandardInput>();
}
} // namespace plumo::render::platform
