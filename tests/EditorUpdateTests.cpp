#include "LoopbackServer.h"
#include "TestSupport.h"

#include "editor/PlumoEditor.h"

#include <gtest/gtest.h>

using plumo::upd::Updater;

namespace
{
// The window over an update check of its own, against a release server on loopback, with
// the cache in a temporary home.
struct NoticeFixture
{
    explicit NoticeFixture (const juce::String& offeredVersion, const juce::String& url = "https://zintu.audio/plumo/1.2")
        : server ({ 200, "{\"version\": \"" + offeredVersion + "\", \"url\": \"" + url + "\", \"notes\": \"\"}" })
    {
        home.createDirectory();
        // The check waits long enough that the first frame always comes before its answer,
        // however slowly the window is built (a sanitizer build on a busy machine took more
        // than 300 ms to build it).
        updater = std::make_shared<Updater> (Updater::Settings { server.address(), 1500, 2000 });
        editor = std::make_unique<PlumoEditor> (processor, updater);
    }

    ~NoticeFixture()
    {
        editor.reset();
        updater.reset();
        home.deleteRecursively();
    }

    // Frames until the editor has taken the updater's first published result.
    bool tickUntilAnswered()
    {
        for (int frame = 0; frame < 500; ++frame)
        {
            editor->frameTick (1.0f / 60.0f);
            if (updater->generation.load() > 0)
            {
                editor->frameTick (1.0f / 60.0f);
                return true;
            }
            juce::Thread::sleep (10);
        }
        return false;
    }

    juce::TemporaryFile folder;
    const juce::File home = folder.getFile();
    const test::ScopedEnvironment homeVariable { "HOME", home.getFullPathName().toRawUTF8() };
    const test::ScopedEnvironment configVariable { "XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8() };
    test::LoopbackServer server;
    PlumoProcessor processor;
    std::shared_ptr<Updater> updater;
    std::unique_ptr<PlumoEditor> editor;
};
} // namespace

TEST (UpdateNotice, aNewerReleaseShowsTheChipWithItsVersionAndHint)
{
    NoticeFixture f ("1.2.0");
    const auto& chip = f.editor->getUpdateChip();
    f.editor->frameTick (1.0f / 60.0f); // before any answer: hidden, empty version
    EXPECT_FALSE (chip.isVisible());
    EXPECT_EQ (chip.getButtonText(), "update ");

    ASSERT_TRUE (f.tickUntilAnswered());
    EXPECT_TRUE (chip.isVisible());
    EXPECT_EQ (chip.getButtonText(), "update 1.2.0");
    EXPECT_EQ (chip.getProperties()["tip"].toString(), "plumo 1.2.0 is out: click to download it");
}

TEST (UpdateNotice, theSameReleaseKeepsTheChipHidden)
{
    NoticeFixture f ("1.1.0");
    ASSERT_TRUE (f.tickUntilAnswered());
    const auto& chip = f.editor->getUpdateChip();
    EXPECT_FALSE (chip.isVisible());
    EXPECT_EQ (chip.getButtonText(), "update 1.1.0");
    EXPECT_EQ (chip.getProperties()["tip"].toString(), "plumo 1.1.0 is out: click to download it");
}

TEST (UpdateNotice, onlyAnHttpsPageFromTheReleaseIsOpened)
{
    Updater::Result r;
    r.url = "https://zintu.audio/plumo/1.2";
    EXPECT_EQ (PlumoEditor::downloadAddress (r), "https://zintu.audio/plumo/1.2");
    for (const char* url : { "http://zintu.audio/plumo/1.2", "HTTPS://zintu.audio/plumo", "", "file:///etc/passwd", "javascript:alert(1)" })
    {
        r.url = url;
        EXPECT_EQ (PlumoEditor::downloadAddress (r), PLUMO_PRODUCT_PAGE) << url;
        EXPECT_TRUE (PlumoEditor::downloadAddress (r).startsWith ("https://"));
    }
}
