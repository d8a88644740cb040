/*
 * Drives components with hand-built mouse events and reads back what they paint. The shorter
 * mouseAt overloads forward to the one that takes modifier keys, and click hands such an event
 * straight to the component's handlers. render paints into an image that brightestPixel samples
 * and nearColour compares. Work that a component posts for later is delivered by runMessages, so a
 * test has to pump before checking it.
 */
#include "ComponentTestSupport.h"

// The framework's own step of its message loop; the product builds without modal loops,
// so the tests pump the queue with it.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace test
{
void runMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    do
    {
        // With true the call returns at once on an empty queue; the sleep then keeps the wait from
        // spinning. The loop tests the time last, so even 0 milliseconds makes one dispatch
        // attempt.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounter() < end);
}

juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position, juce::Point<float> downPosition)
{
    return mouseAt (component, position, downPosition, juce::ModifierKeys());
}

juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position, juce::Point<float> downPosition,
                          juce::ModifierKeys mods)
{
    const auto now = juce::Time::getCurrentTime();
    // The last argument marks a drag: pressed at (5, 5) and now at (9, 5) gives true, the same
    // point gives false.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, downPosition, now, 1,
                             position != downPosition);
}

juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position)
{
    return mouseAt (component, position, position);
}

void click (juce::Component& component, juce::Point<float> position)
{
    const auto e = mouseAt (component, position);
    component.mouseDown (e);
    component.mouseUp (e);
}

juce::Image render (juce::Component& component, float scale, juce::Colour backdrop)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) component.getWidth() * scale),
                       juce::roundToInt ((float) component.getHeight() * scale), true);
    image.clear (image.getBounds(), backdrop);
    juce::Graphics g (image);
    // Painting stays in component coordinates: at scale 3 a 110 x 26 key fills 330 x 78 pixels.
    g.addTransform (juce::AffineTransform::scale (scale));
    component.paintEntireComponent (g, false);
    return image;
}

juce::Colour brightestPixel (const juce::Image& image, juce::Rectangle<int> area)
{
    juce::Colour best;
    // Below any real sum, so a black pixel still counts. An area wholly outside the image returns
    // the default transparent colour.
    int bestSum = -1;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            const int sum = (int) c.getRed() + (int) c.getGreen() + (int) c.getBlue();
            if (sum > bestSum)
            {
                bestSum = sum;
                best = c;
            }
        }
    return best;
}

bool nearColour (juce::Colour a, juce::Colour b, int tolerance)
{
    // Alpha is not compared. With tolerance 3, reds of 100 and 103 agree, 100 and 104 do not.
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
           && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
           && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance;
}

namespace
{
class CountingImage : public juce::CachedComponentImage
{
public:
    CountingImage (juce::Component& c, std::shared_ptr<int> n) : component (c), counter (std::move (n)) {}

    void paint (juce::Graphics& g) override { component.paint (g); }
    // Returning true lets the repaint carry on past the cache.
    bool invalidateAll() override { ++*counter; return true; }
    bool invalidate (const juce::Rectangle<int>&) override { ++*counter; return true; }
    void releaseResources() override {}

private:
    juce::Component& component;
    // Shared with RepaintCounter, so the count outlives whichever of the two goes first.
    std::shared_ptr<int> counter;
};
} // namespace

RepaintCounter::RepaintCounter (juce::Component& component) : counter (std::make_shared<int> (0))
{
    // The component takes ownership of the raw pointer.
    component.setCachedComponentImage (new CountingImage (component, counter));
    *counter = 0; // installing the cache repaints once
}
} // namespace test
