#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plumo::ui
{
// A transparent surface whose painting the editor supplies, so all of the window's free
// drawing stays in one place while the canvas carries the design transform.
class Canvas : public juce::Component
{
public:
    Canvas() = default;

    void paint (juce::Graphics& g) override
    {
        if (onPaint)
            onPaint (g);
    }

    std::function<void (juce::Graphics&)> onPaint;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Canvas)
};
} // namespace plumo::ui
