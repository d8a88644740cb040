#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace plumo::ui
{
// A process-wide object that lives exactly as long as somebody holds it: the first caller
// after the last holder let go gets a freshly made one.
template <typename T>
class SharedInstance
{
public:
    std::shared_ptr<T> get()
    {
        const juce::SpinLock::ScopedLockType lock (mutex);

        if (auto existing = instance.lock())
            return existing;

        std::shared_ptr<T> made (new T());
        instance = made;
        return made;
    }

private:
    juce::SpinLock mutex;
    std::weak_ptr<T> instance;
};
} // namespace plumo::ui
