#include "editor/PerfLog.h"

#include <cstring>

#if JUCE_WINDOWS
 #include <memory>
#else
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

bool perfLoggingRequested (const char* value)
{
    return value != nullptr && std::strcmp (value, "1") == 0;
}

bool appendPerfLine (const juce::File& file, const std::string& text)
{
#if JUCE_WINDOWS
    // The user's own temporary folder: no other user can plant a link in it.
    if (file.isSymbolicLink())
        return false;
    juce::FileOutputStream out (file, 16384);
    if (! out.openedOk())
        return false;
    const bool written = out.write (text.data(), text.size());
    out.flush();
    return written;
#else
    // O_NOFOLLOW refuses a link in the last step of the path, and the check after opening
    // refuses pipes and devices; O_NONBLOCK keeps a planted pipe from stalling the window.
    const int fd = ::open (file.getFullPathName().toRawUTF8(),
                           O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;

    struct stat info {};
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode);
    size_t done = 0;
    while (ok && done < text.size())
    {
        const auto n = ::write (fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += (size_t) n;
    }
    ::close (fd);
    return ok;
#endif
}
