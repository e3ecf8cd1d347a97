// The host's command line: every way a user may ask for, and every line the host must refuse, with
// the one line it says about it.
#include <zf_engine/Host.h>
#include <zf_engine/HostCommand.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using zf_engine::HostCommand;

namespace {

// Splits at white space and puts "demo" first, where a real command line has the program's name.
// An empty line therefore gives just {"demo"}, and a table row cannot express an empty argument or
// one with a space in it.
std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> result{"demo"};
    for (std::string word; in >> word;)
        result.push_back(word);
    return result;
}

HostCommand parse(const std::string& line)
{
    // The pointers in argv point into these strings, so the vector has to stay alive and unchanged
    // until parse returns.
    const std::vector<std::string> args = words(line);
    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    return HostCommand::parse(static_cast<int>(argv.size()), argv.data());
}

// One row of the table of good lines: the line and the whole command expected from it, including
// the fields the line does not mention.
struct Accepted {
    const char* name;
    const char* line;
    HostCommand::Way way;
    bool windowed;
    int width, height;
    const char* outDir;
    std::vector<double> times;
    // Rows that leave this out expect existing files to be replaced, so only a row ending in -n
    // has to name the other value.
    zf_engine::OutputFile::Overwrite overwrite = zf_engine::OutputFile::REPLACE_EXISTING;
};

class HostCommandAccepts : public testing::TestWithParam<Accepted> {};

TEST_P(HostCommandAccepts, Line)
{
    const Accepted& expected = GetParam();
    const HostCommand command = parse(expected.line);
    // Stops at a refused line and prints the parser's message, since comparing the fields would
    // then tell nothing more.
    ASSERT_TRUE(command.isValid()) << command.error;
    EXPECT_EQ(command.way, expected.way);
    EXPECT_EQ(command.windowed, expected.windowed);
    EXPECT_EQ(command.width, expected.width);
    EXPECT_EQ(command.height, expected.height);
    EXPECT_EQ(command.outDir, expected.outDir);
    EXPECT_EQ(command.times, expected.times);
    EXPECT_EQ(command.overwrite, expected.overwrite);
}

// A row that sets no size expects 1280 x 720, also for frames. "FramesLastOfYAndNWins" names no
// overwrite value and so expects replacement, the effect of its later -y. In "HelpAfterAFault" the
// bad size comes before -h, yet the result is a valid HELP with the size untouched.
const Accepted accepted[] = {
    {"NothingPlaysFullScreen", "", HostCommand::PLAY, false, 1280, 720, "", {}},
    {"PlayByName", "play", HostCommand::PLAY, false, 1280, 720, "", {}},
    {"Window", "--window 640x360", HostCommand::PLAY, true, 640, 360, "", {}},
    {"WindowAfterPlay", "play --window 800X600", HostCommand::PLAY, true, 800, 600, "", {}},
    {"FramesInTheirOrder", "frame --out shots 8 2 0 1e-3", HostCommand::FRAME, false, 1280, 720, "shots",
     {8, 2, 0, 0.001}},
    {"FramesWithASize", "frame 1.5 --size 96x54 --out /tmp/f", HostCommand::FRAME, false, 96, 54, "/tmp/f", {1.5}},
    {"FramesKeptUnderN", "frame -n --out d 1", HostCommand::FRAME, false, 1280, 720, "d", {1},
     zf_engine::OutputFile::KEEP_EXISTING},
    {"FramesLastOfYAndNWins", "frame -n --out d -y 1", HostCommand::FRAME, false, 1280, 720, "d", {1}},
    // 0.0004 and 0.0006 round to different milliseconds.
    {"FramesOneMillisecondApart", "frame --out d 0.0004 0.0006", HostCommand::FRAME, false, 1280, 720, "d",
     {0.0004, 0.0006}},
    {"Help", "--help", HostCommand::HELP, false, 1280, 720, "", {}},
    {"HelpAfterAFault", "frame --size huge -h", HostCommand::HELP, false, 1280, 720, "", {}},
};

// The row's name becomes part of the test's name, so GoogleTest needs it to be unique and made of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(HostCommand, HostCommandAccepts, testing::ValuesIn(accepted),
                         [](const testing::TestParamInfo<Accepted>& info) { return std::string(info.param.name); });

struct Refused {
    const char* name;
    const char* line;
    const char* error;
};

class HostCommandRefuses : public testing::TestWithParam<Refused> {};

TEST_P(HostCommandRefuses, Line)
{
    // The whole message is compared, so changing a word or a quote mark in the parser's text means
    // changing the row too.
    EXPECT_EQ(parse(GetParam().line).error, GetParam().error);
}

// In "TwoTimesOneFile" 40.0004 s is 40000.4 ms and rounds to 40000, the number 40 already has.
// 39.9996 would round there as well, but the message names the first clash. In "TimeBeyondNames"
// 1e9 s would be 10^12 ms, far more digits than the six in a frame's name.
const Refused refused[] = {
    {"UnknownWay", "studio", "\"studio\": unknown command"},
    {"StrayWord", "--window 640x360 now", "\"now\": unknown command"},
    {"UnknownOption", "--fast", "play: \"--fast\": unknown option"},
    {"SizeIsForFrames", "--size 640x360", "play: \"--size\": unknown option"},
    {"WindowIsForPlaying", "frame --window 640x360 --out d 1", "frame: \"--window\": unknown option"},
    {"WindowWithoutValue", "--window", "--window needs a value"},
    {"WindowNotASize", "--window big", "--window \"big\": expected WxH, e.g. 1280x720"},
    {"WindowTooLarge", "--window 20000x10", "--window \"20000x10\": expected WxH, e.g. 1280x720"},
    {"SizeNotASize", "frame --size 0x10 --out d 1", "--size \"0x10\": expected WxH, e.g. 1280x720"},
    {"FramesWithoutOut", "frame 1 2", "frame: --out DIR is needed"},
    {"FramesWithoutTimes", "frame --out d", "frame: no time given"},
    {"OutWithoutValue", "frame 1 --out", "--out needs a value"},
    {"OverwriteIsForFrames", "-y", "play: \"-y\": unknown option"},
    {"TwoTimesOneFile", "frame --out d 40 40.0004 39.9996", "frame: \"40\" and \"40.0004\" both name frame_040000.png"},
    {"NegativeTime", "frame --out d -1", "frame: \"-1\": not a time in seconds (0 or more)"},
    {"TimeNotANumber", "frame --out d 2s", "frame: \"2s\": not a time in seconds (0 or more)"},
    {"TimeNotFinite", "frame --out d inf", "frame: \"inf\": not a time in seconds (0 or more)"},
    {"TimeBeyondNames", "frame --out d 1e9", "frame: \"1e9\": not a time in seconds (0 or more)"},
    // The first fault is the one named.
    {"FirstFault", "frame --size big --out d x", "--size \"big\": expected WxH, e.g. 1280x720"},
};

INSTANTIATE_TEST_SUITE_P(HostCommand, HostCommandRefuses, testing::ValuesIn(refused),
                         [](const testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// A program with a command line of its own (velmora-frame) adds its times one by one: one that names
// an earlier one's file is refused with both words, also for times put in directly.
TEST(HostCommand, AddTimeRefusesTwoTimesOfOneFile)
{
    // The 2 goes in without a word of its own, so the first clash quotes it as "2.000000", while
    // 2.001, added with its word, is quoted as typed. 2.0004 rounds to 2000 ms and 2.0012 to 2001
    // ms, both taken by then. A refused time is not kept: the list still holds two at the end.
    HostCommand command;
    command.times.push_back(2);
    EXPECT_TRUE(command.addTime(2.001, "2.001"));
    EXPECT_FALSE(command.addTime(2.0004, "2.0004"));
    EXPECT_EQ(command.error, "\"2.000000\" and \"2.0004\" both name frame_002000.png");
    EXPECT_FALSE(command.addTime(2.0012, "2.0012"));
    EXPECT_EQ(command.error, "\"2.001\" and \"2.0012\" both name frame_002001.png");
    EXPECT_EQ(command.times, (std::vector<double>{2, 2.001}));
    EXPECT_EQ(HostCommand::frameName(12.3456), "frame_012346.png");
}

// A word quoted in a message cannot reach the terminal as a control sequence.
TEST(HostCommand, QuotesWordsSafely)
{
    // The word starts with the escape byte itself; the expected message spells it as a backslash,
    // x, 1 and b, and leaves the printable characters after it as they are.
    EXPECT_EQ(parse("\x1b[2J").error, "\"\\x1b[2J\": unknown command");
}

// The usage names every way; the help says what each does.
TEST(HostCommand, UsageAndHelpNameTheProgramAndEveryWay)
{
    const std::string usage = HostCommand::usage("mydemo");
    EXPECT_EQ(usage, "usage: mydemo [--window WxH]\n"
                     "       mydemo frame [--size WxH] [-y | -n] --out DIR T...\n"
                     "       mydemo --help");
    const std::string help = HostCommand::help("mydemo");
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the help begins with the usage.
    EXPECT_EQ(help.rfind(usage, 0), 0u);
    for (const char* word : {"play", "frame", "--window WxH", "--size WxH", "--out DIR", "frame_NNNNNN.png"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

// A component's way is chosen by its name and gets the rest of the line; the usage and the help list
// it among the host's own.
TEST(HostCommand, WaysOfComponentsAreChosenByNameAndListed)
{
    // The callback below captures these by reference and fills them in, so they show what the host
    // passed on once run has returned.
    std::vector<std::string> given;
    std::string program;
    // Besides its name, the way brings its arguments for the usage, its line for the help and the
    // function to call.
    const zf_engine::HostWay studio{"studio", "[--loop]", "  studio             a window to work in\n",
                                    [&](const zf_engine::Production&, const std::string& name,
                                        const std::vector<std::string>& args) {
                                        program = name;
                                        given = args;
                                        // An unusual status, so that the check on run's result
                                        // shows it comes from this callback.
                                        return 7;
                                    }};
    // The program's name is expected without its folder, "mydemo" for "/bin/mydemo". The callback
    // gets the words after "studio" unparsed, so "--start", which the usage text of the way does
    // not list, arrives too.
    const char* argv[] = {"/bin/mydemo", "studio", "--loop", "--start", "4"};
    EXPECT_EQ(zf_engine::Host::run(5, const_cast<char**>(argv), zf_engine::Production{}, {studio}), 7);
    EXPECT_EQ(program, "mydemo");
    EXPECT_EQ(given, (std::vector<std::string>{"--loop", "--start", "4"}));

    const std::string usage = HostCommand::usage("mydemo", {studio});
    // The component's line is expected between the play and frame lines, not at the end.
    EXPECT_EQ(usage, "usage: mydemo [--window WxH]\n"
                     "       mydemo studio [--loop]\n"
                     "       mydemo frame [--size WxH] [-y | -n] --out DIR T...\n"
                     "       mydemo --help");
    const std::string help = HostCommand::help("mydemo", {studio});
    EXPECT_EQ(help.rfind(usage, 0), 0u);
    // The way's help line has to appear exactly as given, with its spacing and line end.
    EXPECT_NE(help.find("  studio             a window to work in\n"), std::string::npos);
}

} // namespace
