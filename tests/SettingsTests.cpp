/*
 * Checks where the UI scale is stored, how it is limited when saved, and what is read back from
 * good, odd or absent files. The saving tests share the one object behind settingsFile() and its
 * file in the scratch home, so they judge it through fresh PropertiesFile objects or the raw file,
 * which show only what has reached the disk. The placement tests instead switch to a home of their
 * own for each row and put the environment back afterwards. The reading tests write their files by
 * hand below the scratch home and leave the shared one alone.
 */
#include "ScratchHome.h"
#include "StateSupport.h"

#include "core/Settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace test;

// The pieces are joined as adjacent string literals, so `values` has to be a literal, not a
// variable.
#define PLUMO_SETTINGS_TEXT(values) "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PROPERTIES>" values "</PROPERTIES>"

namespace
{
// What a new instance reads: the file as it is on disk now, not the shared copy.
double storedUiScale()
{
    juce::PropertiesFile fresh (settingsFile().getFile(), settingsFileOptions());
    // -1.0 lies outside the 0.5 to 2.0 that is ever stored, so a missing key cannot pass for a
    // saved scale.
    return fresh.getDoubleValue ("uiScale", -1.0);
}

// Saving goes through the shared file in the user's home, which only the POSIX systems let
// the tests move into a temporary folder.
#if JUCE_LINUX || JUCE_MAC
 #define PLUMO_SKIP_UNLESS_HOME_MOVES()
#else
 // GTEST_SKIP returns from the function it stands in, so this belongs in the test body itself,
 // ahead of the first call that saves.
 #define PLUMO_SKIP_UNLESS_HOME_MOVES() GTEST_SKIP() << "the settings folder cannot be moved away from the real user's here"
#endif
} // namespace

TEST (Settings, theFileIsZintuAudiosPlumoSettingsForThisUser)
{
    const auto options = settingsFileOptions();
    EXPECT_EQ (options.applicationName, "Plumo");
    EXPECT_EQ (options.filenameSuffix, ".settings");
    EXPECT_EQ (options.folderName, "ZINTU Audio");
    EXPECT_EQ (options.osxLibrarySubFolder, "Application Support");

    // Everything else as the framework has it.
    const juce::PropertiesFile::Options defaults;
    EXPECT_FALSE (options.commonToAllUsers);
    // Key names are case-sensitive, which is why the "UISCALE" row of ReadScale falls back to 1.0.
    EXPECT_FALSE (options.ignoreCaseOfKeyNames);
    EXPECT_FALSE (options.doNotSave);
    EXPECT_EQ (options.millisecondsBeforeSaving, defaults.millisecondsBeforeSaving);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ (options.processLock, nullptr);
}

TEST (Settings, savingWritesTheFileWhereTheFrameworkKeepsItInTheHome)
{
    PLUMO_SKIP_UNLESS_HOME_MOVES();
#if JUCE_MAC
    const auto expected = scratchHome().getChildFile ("Library/Application Support/ZINTU Audio/Plumo.settings");
#else
    // The test home's XDG_CONFIG_HOME is its .config folder.
    const auto expected = scratchHome().getChildFile (".config/ZINTU Audio/Plumo.settings");
#endif
    // One object for all callers: a value set through one call, and whether it still waits to be
    // saved, is seen by the next.
    EXPECT_EQ (&settingsFile(), &settingsFile());
    EXPECT_EQ (settingsFile().getFile(), expected);

    // 1.25 is exact in binary, so the float survives the trip through text and double and can be
    // compared with EXPECT_EQ. No message loop runs in between, so the file must be written before
    // this call returns.
    saveUiScale (1.25f);
    ASSERT_TRUE (expected.existsAsFile());
    auto xml = juce::parseXML (expected);
    ASSERT_NE (xml, nullptr);
    auto* value = xml->getChildByAttribute ("name", "uiScale");
    ASSERT_NE (value, nullptr);
    EXPECT_EQ (value->getDoubleAttribute ("val"), 1.25);
}

#if JUCE_LINUX
//==============================================================================
// A home of its own for one test, with XDG_CONFIG_HOME set as the case says; the run's
// scratch home comes back afterwards.
struct OwnHome
{
    // The old values are read in the initialisers, before the body changes the environment. The
    // label names the folder and has to differ between rows.
    explicit OwnHome (const char* label, const char* xdgConfigHome)
        : home (scratchHome().getChildFile ("homes").getChildFile (label)),
          savedHome (juce::String::fromUTF8 (std::getenv ("HOME"))),
          savedConfig (juce::String::fromUTF8 (std::getenv ("XDG_CONFIG_HOME")))
    {
        home.deleteRecursively();
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        if (xdgConfigHome == nullptr)
            unsetenv ("XDG_CONFIG_HOME");
        else
        {
            // With "/elsewhere/cfg" the variable becomes the test home's path followed by
            // /elsewhere/cfg, which keeps an absolute path inside the scratch home. "conf" and ""
            // are passed on unchanged.
            const juce::String value (xdgConfigHome);
            const auto path = value.startsWithChar ('/') ? home.getFullPathName() + value : value;
            setenv ("XDG_CONFIG_HOME", path.toRawUTF8(), 1);
        }
    }

    // Runs on a failed ASSERT too, so later tests do not inherit this home. The folder itself goes
    // when the scratch home is removed.
    ~OwnHome()
    {
        setenv ("HOME", savedHome.toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", savedConfig.toRawUTF8(), 1);
    }

    juce::File home;
    juce::String savedHome, savedConfig;
};

struct PlaceRow
{
    // GoogleTest prints a row through this operator; without it a failure would show the struct's
    // raw bytes.
    friend std::ostream& operator<< (std::ostream& os, const PlaceRow& row) { return os << row.label; }
    const char* label;
    const char* xdgConfigHome; // nullptr: unset; a leading "/" is put below the test's home
    const char* expected;      // below the test's home
};

class SettingsPlace : public testing::TestWithParam<PlaceRow> {};

// The three stages build on each other in one home. They ask settingsFileLocation() each time and
// open files of their own, because the shared settings object stays with the path it was opened
// with.
TEST_P (SettingsPlace, isInTheConfigurationFolderAndAnOldFileMovesThereWithItsScale)
{
    const auto& row = GetParam();
    OwnHome own (row.label, row.xdgConfigHome);
    const auto expected = own.home.getChildFile (row.expected);
    const auto old = own.home.getChildFile ("ZINTU Audio/Plumo.settings");

    // Nothing anywhere: the place is the new one, and nothing is made before a save.
    EXPECT_EQ (settingsFileLocation(), expected);
    EXPECT_FALSE (expected.exists());

    // A file at the old place is moved, and keeps its scale; its emptied folder goes.
    ASSERT_TRUE (old.getParentDirectory().createDirectory());
    ASSERT_TRUE (old.replaceWithText (PLUMO_SETTINGS_TEXT ("<VALUE name=\"uiScale\" val=\"1.75\"/>")));
    // Asking for the location is what performs the move; no save is involved.
    EXPECT_EQ (settingsFileLocation(), expected);
    EXPECT_TRUE (expected.existsAsFile());
    EXPECT_FALSE (old.exists());
    EXPECT_FALSE (old.getParentDirectory().exists());
    EXPECT_EQ (readUiScale (juce::PropertiesFile (expected, settingsFileOptions())), 1.75f);

    // Once moved, a file that turns up at the old place again never replaces the new one.
    ASSERT_TRUE (old.getParentDirectory().createDirectory());
    // 0.5 differs from the 1.75 moved before, so an overwritten new file would show in the last
    // check.
    ASSERT_TRUE (old.replaceWithText (PLUMO_SETTINGS_TEXT ("<VALUE name=\"uiScale\" val=\"0.5\"/>")));
    EXPECT_EQ (settingsFileLocation(), expected);
    EXPECT_TRUE (old.existsAsFile());
    EXPECT_EQ (readUiScale (juce::PropertiesFile (expected, settingsFileOptions())), 1.75f);
}

// Unset, empty and relative values all lead to .config; the XDG rules accept only absolute paths.
INSTANTIATE_TEST_SUITE_P (Settings, SettingsPlace, testing::Values (
    PlaceRow { "xdgUnset", nullptr, ".config/ZINTU Audio/Plumo.settings" },
    PlaceRow { "xdgEmpty", "", ".config/ZINTU Audio/Plumo.settings" },
    PlaceRow { "xdgRelative", "conf", ".config/ZINTU Audio/Plumo.settings" },
    PlaceRow { "xdgSet", "/elsewhere/cfg", "elsewhere/cfg/ZINTU Audio/Plumo.settings" }),
    ByLabel());
#endif

struct SavedScaleRow
{
    friend std::ostream& operator<< (std::ostream& os, const SavedScaleRow& row) { return os << row.label; }
    const char* label;
    float scale;
    // Exact in both float and double, so the disk and the loaded value can be compared without a
    // tolerance.
    double stored;
};

class SavedScale : public testing::TestWithParam<SavedScaleRow> {};

TEST_P (SavedScale, isClampedAndOnDiskAtOnce)
{
    PLUMO_SKIP_UNLESS_HOME_MOVES();
    const auto& row = GetParam();
    saveUiScale (row.scale);
    EXPECT_EQ (storedUiScale(), row.stored);
    EXPECT_EQ (loadUiScale(), (float) row.stored);
    EXPECT_FALSE (settingsFile().needsToBeSaved());
}

// NaN compares false with both bounds, so a clamp made of plain comparisons could let it through;
// its row expects the lower bound.
INSTANTIATE_TEST_SUITE_P (Settings, SavedScale, testing::Values (
    SavedScaleRow { "aboveTheRange", 2.7f, 2.0 },
    SavedScaleRow { "belowTheRange", 0.1f, 0.5 },
    SavedScaleRow { "theLowerBound", 0.5f, 0.5 },
    SavedScaleRow { "theUpperBound", 2.0f, 2.0 },
    SavedScaleRow { "inTheRange", 0.75f, 0.75 },
    SavedScaleRow { "negative", -3.0f, 0.5 },
    SavedScaleRow { "infinite", std::numeric_limits<float>::infinity(), 2.0 },
    SavedScaleRow { "notANumber", std::numeric_limits<float>::quiet_NaN(), 0.5 }),
    ByLabel());

TEST (Settings, savingTheStoredValueWritesNothing)
{
    PLUMO_SKIP_UNLESS_HOME_MOVES();
    saveUiScale (2.0f);
    const auto file = settingsFile().getFile();
    // juce::Time counts months from 0. A whole second far in the past survives coarse file
    // timestamps, and any rewrite is sure to change it.
    const juce::Time longAgo (2001, 0, 1, 0, 0, 0);
    ASSERT_TRUE (file.setLastModificationTime (longAgo));
    const auto contents = file.loadFileAsString();

    saveUiScale (2.0f);
    saveUiScale (2.7f); // clamped to the value already stored
    EXPECT_EQ (file.getLastModificationTime(), longAgo);
    EXPECT_EQ (file.loadFileAsString(), contents);

    // The counter-check: a value that does differ moves the timestamp, so the equality above means
    // something.
    saveUiScale (1.5f);
    EXPECT_NE (file.getLastModificationTime(), longAgo);
    EXPECT_EQ (storedUiScale(), 1.5);
}

TEST (Settings, aFailedSaveIsSilentAndTheNextSaveCatchesUp)
{
    PLUMO_SKIP_UNLESS_HOME_MOVES();
    const auto folder = settingsFile().getFile().getParentDirectory();
    ASSERT_TRUE (folder.deleteRecursively());
    // When this test runs alone, nothing has been saved yet and the parent folder may not exist.
    ASSERT_TRUE (folder.getParentDirectory().createDirectory());
    // A plain file under the folder's name keeps the folder from being created, so the save fails
    // whatever permissions the user has.
    ASSERT_TRUE (folder.replaceWithText ("a file where the folder belongs"));

    // No other test saves 1.75 to the shared file, so this is a real change that stays pending
    // when the write fails.
    saveUiScale (1.75f);
    EXPECT_EQ (loadUiScale(), 1.75f);
    EXPECT_TRUE (settingsFile().needsToBeSaved());

    ASSERT_TRUE (folder.deleteFile());
    // The value is the same as before, yet it must be written now, since the earlier change is
    // still pending. Skipping on equal values alone would lose it.
    saveUiScale (1.75f);
    EXPECT_FALSE (settingsFile().needsToBeSaved());
    EXPECT_EQ (storedUiScale(), 1.75);
}

//==============================================================================
struct ReadScaleRow
{
    friend std::ostream& operator<< (std::ostream& os, const ReadScaleRow& row) { return os << row.label; }
    const char* label;
    const char* contents; // nullptr: no file; "/": a folder in its place
    float scale;
};

class ReadScale : public testing::TestWithParam<ReadScaleRow> {};

TEST_P (ReadScale, asANewEditorSeesIt)
{
    const auto& row = GetParam();
    // A folder for each label, so that one row's file cannot be read by another.
    const auto file = scratchHome().getChildFile ("reading").getChildFile (row.label).getChildFile ("Plumo.settings");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    if (row.contents != nullptr && juce::String (row.contents) == "/")
    {
        ASSERT_TRUE (file.createDirectory());
    }
    else if (row.contents != nullptr)
    {
        ASSERT_TRUE (file.replaceWithText (row.contents));
    }

    const juce::PropertiesFile settings (file, settingsFileOptions());
    EXPECT_EQ (readUiScale (settings), row.scale);
}

#define PLUMO_SETTINGS(values) "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PROPERTIES>" values "</PROPERTIES>"

// Without a usable "uiScale" entry the result is 1.0, but an entry that is present gets clamped:
// "large" parses as 0 and so gives 0.5, not the default.
INSTANTIATE_TEST_SUITE_P (Settings, ReadScale, testing::Values (
    ReadScaleRow { "noFile", nullptr, 1.0f },
    ReadScaleRow { "aFolderInItsPlace", "/", 1.0f },
    ReadScaleRow { "emptyFile", "", 1.0f },
    ReadScaleRow { "noXml", "\x01\x02 uiScale = 2", 1.0f },
    ReadScaleRow { "anotherDocument", "<SETTINGS><VALUE name=\"uiScale\" val=\"1.5\"/></SETTINGS>", 1.0f },
    ReadScaleRow { "noUiScale", PLUMO_SETTINGS ("<VALUE name=\"scale\" val=\"1.5\"/>"), 1.0f },
    ReadScaleRow { "theKeyInOtherCase", PLUMO_SETTINGS ("<VALUE name=\"UISCALE\" val=\"1.5\"/>"), 1.0f },
    ReadScaleRow { "inTheRange", PLUMO_SETTINGS ("<VALUE name=\"uiScale\" val=\"1.25\"/>"), 1.25f },
    ReadScaleRow { "aboveTheRange", PLUMO_SETTINGS ("<VALUE name=\"uiScale\" val=\"2.7\"/>"), 2.0f },
    ReadScaleRow { "belowTheRange", PLUMO_SETTINGS ("<VALUE name=\"uiScale\" val=\"0.1\"/>"), 0.5f },
    ReadScaleRow { "textThatIsNoNumber", PLUMO_SETTINGS ("<VALUE name=\"uiScale\" val=\"large\"/>"), 0.5f },
    ReadScaleRow { "notANumber", PLUMO_SETTINGS ("<VALUE name=\"uiScale\" val=\"nan\"/>"), 0.5f },
    ReadScaleRow { "infinite", PLUMO_SETTINGS ("<VALUE name=\"uiScale\" val=\"inf\"/>"), 2.0f }),
    ByLabel());
