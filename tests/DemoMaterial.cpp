/*
 * Renders the demo chords to memory or to a file and hands tests the finished samples.
 * demoMaterial builds one shared table on its first call, from the file if read accepts it and by
 * rendering otherwise. Writing and reading both walk kDemoRates in order and take their lengths
 * from demoBlocks, so the file needs no header, but both sides must change together.
 */
#include "tests/DemoMaterial.h"

#include "core/DemoChords.h"

#include <cstdio>
#include <iterator>
#include <memory>

namespace test
{
int demoBlocks (double rate)
{
    // The cast drops the partial block: at 44100 Hz, 220500 / 512 = 430.66 gives 430 blocks, or
    // 220160 samples.
    return (int) (kDemoSeconds * rate / kDemoBlock);
}

std::vector<float> renderDemoMaterial (double rate)
{
    DemoChords demo;
    demo.prepare (rate);
    std::vector<float> out ((size_t) demoBlocks (rate) * kDemoBlock);
    for (size_t start = 0; start < out.size(); start += kDemoBlock)
    {
        float* channel = out.data() + start;
        demo.render (&channel, 1, kDemoBlock);
    }
    return out;
}

bool writeDemoMaterial (const char* path)
{
    const std::unique_ptr<std::FILE, int (*) (std::FILE*)> file (std::fopen (path, "wb"), std::fclose);
    if (file == nullptr)
        return false;
    for (double rate : kDemoRates)
    {
        const auto material = renderDemoMaterial (rate);
        if (std::fwrite (material.data(), sizeof (float), material.size(), file.get()) != material.size())
            return false;
    }
    return true;
}

namespace
{
#ifdef PLUMO_DEMO_MATERIAL
constexpr const char* kMaterialFile = PLUMO_DEMO_MATERIAL;
#else
constexpr const char* kMaterialFile = nullptr;
#endif

struct AllRates
{
    std::vector<float> material[std::size (kDemoRates)];

    AllRates()
    {
        if (! read())
            for (size_t r = 0; r < std::size (kDemoRates); ++r)
                material[r] = renderDemoMaterial (kDemoRates[r]);
    }

    // False on a missing, short or overlong file; the constructor then renders over whatever was
    // already filled.
    bool read()
    {
        if (kMaterialFile == nullptr)
            return false;
        const std::unique_ptr<std::FILE, int (*) (std::FILE*)> file (std::fopen (kMaterialFile, "rb"), std::fclose);
        if (file == nullptr)
            return false;
        for (size_t r = 0; r < std::size (kDemoRates); ++r)
        {
            material[r].resize ((size_t) demoBlocks (kDemoRates[r]) * kDemoBlock);
            if (std::fread (material[r].data(), sizeof (float), material[r].size(), file.get()) != material[r].size())
                return false;
        }
        return std::fgetc (file.get()) == EOF; // nothing more than this code writes
    }
};
} // namespace

const std::vector<float>& demoMaterial (double rate)
{
    // Built once, at the first call, and kept until exit, so returned references stay valid.
    static const AllRates all;
    for (size_t r = 0; r < std::size (kDemoRates); ++r)
        if (kDemoRates[r] == rate)
            return all.material[r];
    // Rates are compared exactly; an unlisted one gets this empty vector.
    static const std::vector<float> none;
    return none;
}
} // namespace test
