// What gets installed, checked against the real programs and tools: the manual pages hold
// every option and environment variable the programs know, the desktop entry is valid, and
// the installed tree holds exactly the files that the package and `make install` copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
struct Run
{
    int exitCode = -1;
    std::string output;
};

// Runs a shell command and collects its standard output (and standard error, if the command
// sends it there).
Run run (const std::string& command)
{
    Run result;
    FILE* pipe = popen (command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    std::array<char, 4096> buffer {};
    size_t n = 0;
    while ((n = fread (buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.output.append (buffer.data(), n);
    const int status = pclose (pipe);
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return result;
}

std::string quoted (const std::string& s)
{
    std::string q = "'";
    for (const char c : s)
        q += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return q + "'";
}

std::string readFile (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> linesOf (const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in (text);
    for (std::string line; std::getline (in, line);)
        lines.push_back (line);
    return lines;
}

// The option names in the words of `tag` ("-q, --quiet" or "--preset NAME|INDEX").
void addOptionNames (const std::string& tag, std::set<std::string>& names)
{
    std::istringstream words (tag);
    for (std::string word; words >> word;)
    {
        if (! word.empty() && word.back() == ',')
            word.pop_back();
        if (word.size() > 1 && word[0] == '-')
            names.insert (word);
    }
}

// The options that a --help text lists: lines that begin, after at most two spaces, with a
// dash; the option's names and arguments end at the first run of two spaces.
std::set<std::string> helpOptions (const std::string& help)
{
    static const std::regex optionLine ("^ {1,2}(-[^ ].*)$");
    std::set<std::string> names;
    for (const auto& line : linesOf (help))
    {
        std::smatch m;
        if (! std::regex_match (line, m, optionLine))
            continue;
        const auto rest = m[1].str();
        addOptionNames (rest.substr (0, rest.find ("  ")), names);
    }
    return names;
}

// Roff text as a reader sees it: font changes dropped, escaped minus signs as dashes.
std::string plainRoff (std::string s)
{
    s = std::regex_replace (s, std::regex (R"(\\f[BIRP])"), "");
    s = std::regex_replace (s, std::regex (R"(\\-)"), "-");
    s = std::regex_replace (s, std::regex (R"(\\&)"), "");
    return s;
}

// The tags (the line after each .TP) in one section (.SH NAME) of a manual page.
std::vector<std::string> sectionTags (const std::string& page, const std::string& section)
{
    std::vector<std::string> tags;
    bool inSection = false, tagNext = false;
    for (const auto& line : linesOf (page))
    {
        if (line.rfind (".SH ", 0) == 0)
        {
            inSection = line == ".SH " + section;
            continue;
        }
        if (! inSection)
            continue;
        if (tagNext)
            tags.push_back (plainRoff (line));
        tagNext = line == ".TP";
    }
    return tags;
}

std::set<std::string> manOptions (const std::string& page)
{
    std::set<std::string> names;
    for (const auto& tag : sectionTags (page, "OPTIONS"))
        addOptionNames (tag, names);
    return names;
}

struct TempDir
{
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "plumo-package-XXXXXX").string();
        if (mkdtemp (pattern.data()) != nullptr)
            path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (! path.empty())
            fs::remove_all (path, ignored);
    }
    fs::path path;
};

std::string joined (const std::set<std::string>& names)
{
    std::string s;
    for (const auto& n : names)
        s += n + " ";
    return s;
}
} // namespace

// ---------------------------------------------------------------------------------------
// The manual page of plumo-render, as the build made it from the built program.

TEST (RenderManPage, HoldsEveryOptionThatHelpPrints)
{
    const auto help = run (quoted (PLUMO_RENDER_PATH) + " --help");
    ASSERT_EQ (help.exitCode, 0);
    const auto fromHelp = helpOptions (help.output);
    const auto fromPage = manOptions (readFile (PLUMO_RENDER_MAN));

    EXPECT_GE (fromHelp.size(), 20u) << "the option lines of --help were not recognised";
    EXPECT_EQ (joined (fromPage), joined (fromHelp));
}

TEST (RenderManPage, NamesTheProgramAndItsVersion)
{
    const auto page = readFile (PLUMO_RENDER_MAN);
    EXPECT_EQ (linesOf (page).at (0).rfind (".TH PLUMO-RENDER 1 ", 0), 0u);
    EXPECT_NE (page.find ("\"Plumo " + std::string (PLUMO_VERSION) + "\""), std::string::npos);
    EXPECT_NE (page.find (".SH SYNOPSIS\n\\fBplumo\\-render\\fR"), std::string::npos);
}

// The generator against --help texts of the shapes the program may print, each with the
// options a reader must find in the page.
struct HelpCase
{
    const char* name;
    const char* help;
    std::set<std::string> options;
};

void PrintTo (const HelpCase& c, std::ostream* os)
{
    *os << c.name;
}

class HelpToMan : public testing::TestWithParam<HelpCase>
{
};

TEST_P (HelpToMan, KeepsEveryOption)
{
    const auto& c = GetParam();
    TempDir dir;
    ASSERT_FALSE (dir.path.empty());
    const auto helpFile = dir.path / "help.txt";
    const auto program = dir.path / "program";
    const auto extra = dir.path / "extra";
    const auto page = dir.path / "page.1";
    std::ofstream (helpFile) << c.help;
    std::ofstream (program) << "#!/bin/sh\ncat " << quoted (helpFile.string()) << "\n";
    std::ofstream (extra) << ".SH SEE ALSO\nnothing\n";
    fs::permissions (program, fs::perms::owner_all);

    const auto made = run ("sh " + quoted (PLUMO_HELP_TO_MAN) + " " + quoted (program.string()) + " tool 9.9 'does things' "
                           + quoted (extra.string()) + " " + quoted (page.string()) + " 2>&1");
    ASSERT_EQ (made.exitCode, 0) << made.output;

    const auto text = readFile (page);
    EXPECT_EQ (joined (helpOptions (c.help)), joined (c.options));
    EXPECT_EQ (joined (manOptions (text)), joined (c.options));
    EXPECT_NE (text.find (".SH SEE ALSO\nnothing\n"), std::string::npos);

    // Every line that roff would take as a request is one the generator wrote itself.
    for (const auto& line : linesOf (text))
    {
        if (! line.empty() && (line[0] == '.' || line[0] == '\''))
        {
            EXPECT_TRUE (std::regex_match (line, std::regex (R"(\.(TH|SH|SS|TP|PP|br) ?.*)"))) << line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Shapes, HelpToMan, testing::Values (
    HelpCase { "LongOptionsWithArguments",
               "usage: tool IN OUT [options]\n\nDoes things.\n\nSettings:\n"
               "  --air X               0 to 1 (default 0.5)\n"
               "  --preset NAME|INDEX   a preset\n"
               "  --listen              only the layer\n",
               { "--air", "--preset", "--listen" } },
    HelpCase { "ShortAndLongNames",
               "usage: tool IN OUT\n\nOther:\n"
               "  -q, --quiet           print nothing\n"
               "  -t, --tail S          go on for S seconds\n"
               "  -h                    this text\n",
               { "-q", "--quiet", "-t", "--tail", "-h" } },
    HelpCase { "ContinuedTextAndRemarks",
               "usage: tool IN OUT\n       tool --demo OUT\n\nFirst paragraph\nthat goes on.\n\n"
               "Rendering (in this order; never clamped):\n"
               "  --block N             block size,\n"
               "                        -1 is refused; .5 is not a request\n"
               "  --bits 16|24|32       the format\n\n"
               "Other:\n  --help                print this text\n\n"
               "'Quoted' last paragraph with a \\ backslash.\n",
               { "--block", "--bits", "--help" } }),
    [] (const testing::TestParamInfo<HelpCase>& param) { return std::string (param.param.name); });

// ---------------------------------------------------------------------------------------
// The standalone's manual page documents every environment variable the product reads.

TEST (StandaloneManPage, DocumentsEveryEnvironmentVariableTheProductReads)
{
    static const std::regex variable ("\"(PLUMO_[A-Z0-9_]+)\"");
    std::set<std::string> read;
    for (const char* folder : { "core", "editor", "ui", "update", "engine" })
        for (const auto& entry : fs::recursive_directory_iterator (fs::path (PLUMO_SOURCE_DIR) / folder))
        {
            const auto ext = entry.path().extension();
            if (ext != ".cpp" && ext != ".h")
                continue;
            const auto text = readFile (entry.path());
            for (std::sregex_iterator it (text.begin(), text.end(), variable), end; it != end; ++it)
                read.insert ((*it)[1].str());
        }
    ASSERT_TRUE (read.count ("PLUMO_DEMO") == 1 && read.count ("PLUMO_PERF") == 1) << joined (read);

    std::set<std::string> documented;
    for (const auto& tag : sectionTags (readFile (PLUMO_STANDALONE_MAN), "ENVIRONMENT"))
        documented.insert (std::regex_replace (tag, std::regex (R"(^\.B )"), ""));
    for (const auto& name : read)
        EXPECT_EQ (documented.count (name), 1u) << name << " is not in the ENVIRONMENT section";
}

// ---------------------------------------------------------------------------------------
// The desktop entry.

TEST (DesktopEntry, PassesDesktopFileValidate)
{
    const auto result = run ("desktop-file-validate " + quoted (PLUMO_DESKTOP_ENTRY) + " 2>&1");
    EXPECT_EQ (result.exitCode, 0);
    EXPECT_EQ (result.output, "");
}

// ---------------------------------------------------------------------------------------
// The installed tree, as `cmake --install` makes it for the package and for make install.

std::string desktopValue (const std::string& entry, const std::string& key)
{
    for (const auto& line : linesOf (entry))
        if (line.rfind (key + "=", 0) == 0)
            return line.substr (key.size() + 1);
    return {};
}

TEST (InstallTree, HoldsExactlyTheProductsFiles)
{
    TempDir dir;
    ASSERT_FALSE (dir.path.empty());
    const auto result = run ("DESTDIR=" + quoted (dir.path.string()) + " " + quoted (PLUMO_CMAKE) + " --install "
                             + quoted (PLUMO_BUILD_DIR) + " --config " + PLUMO_BUILD_CONFIG + " --prefix /usr 2>&1");
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const auto root = dir.path / "usr";
    std::set<std::string> files, bundleFiles;
    for (const auto& entry : fs::recursive_directory_iterator (root))
    {
        if (! entry.is_regular_file())
            continue;
        const auto relative = fs::relative (entry.path(), root).string();
        if (relative.rfind ("lib/vst3/Plumo.vst3/", 0) == 0 || relative.rfind ("lib/lv2/Plumo.lv2/", 0) == 0)
            bundleFiles.insert (relative);
        else
            files.insert (relative);
    }

    const std::set<std::string> expected {
        "bin/plumo",
        "bin/plumo-render",
        "share/applications/audio.zintu.plumo.desktop",
        "share/icons/hicolor/48x48/apps/audio.zintu.plumo.png",
        "share/icons/hicolor/128x128/apps/audio.zintu.plumo.png",
        "share/icons/hicolor/256x256/apps/audio.zintu.plumo.png",
        "share/icons/hicolor/512x512/apps/audio.zintu.plumo.png",
        "share/man/man1/plumo.1",
        "share/man/man1/plumo-render.1",
    };
    EXPECT_EQ (joined (files), joined (expected));
    for (const char* inBundle : { "lib/vst3/Plumo.vst3/Contents/x86_64-linux/Plumo.so", "lib/lv2/Plumo.lv2/libPlumo.so",
                                  "lib/lv2/Plumo.lv2/manifest.ttl" })
        EXPECT_EQ (bundleFiles.count (inBundle), 1u) << inBundle;

    // The programs are executable, the entry starts the installed standalone and names the
    // installed icon, and every program has its page.
    for (const char* program : { "bin/plumo", "bin/plumo-render" })
    {
        EXPECT_NE (fs::status (root / program).permissions() & fs::perms::others_exec, fs::perms::none) << program;
        const auto name = fs::path (program).filename().string();
        EXPECT_EQ (files.count ("share/man/man1/" + name + ".1"), 1u) << name;
    }
    const auto entry = readFile (root / "share/applications/audio.zintu.plumo.desktop");
    EXPECT_EQ (files.count ("bin/" + desktopValue (entry, "Exec")), 1u);
    EXPECT_EQ (files.count ("share/icons/hicolor/48x48/apps/" + desktopValue (entry, "Icon") + ".png"), 1u);
}
