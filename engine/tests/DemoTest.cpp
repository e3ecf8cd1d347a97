// The timeline: which scenes Demo::show runs for a given time, and in which order.
#include <zf_engine/Demo.h>
#include <zf_engine/Scene.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each scene writes its name into one vector held by reference, so the runs of several scenes end
// up in a single sequence. The vector has to outlive the scenes; the test declares it first for
// that.
class RecordingScene : public zf_engine::Scene {
public:
    RecordingScene(std::string name, double from, double to, std::vector<std::string>& log)
        : name(std::move(name)), log(log)
    {
        start = from;
        end = to;
    }
    void show(double) override { log.push_back(name); }

private:
    std::string name;
    std::vector<std::string>& log;
};

class TimelineDemo : public zf_engine::Demo {
public:
    TimelineDemo() : Demo(640, 360) {}
    void init() override {}
    // Stores the bare pointer at the end of the list, so the order of the add calls is the order
    // the table below checks.
    void add(zf_engine::Scene* scene) { scenes.push_back(scene); }
};

// Turns the log into one string to compare with a table row: {"whole", "late"} gives "whole late",
// and an empty log gives "".
std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : " ") + name;
    return text;
}

} // namespace

TEST(DemoTest, RunsEveryScene_WhoseWindowHoldsTStrictly_InListOrder)
{
    std::vector<std::string> log;
    // "late" is added before "early" although its window starts later: the list order decides.
    RecordingScene whole("whole", 0.0, 92.0, log);
    RecordingScene late("late", 50.0, 60.0, log);
    RecordingScene early("early", 10.0, 55.0, log);
    TimelineDemo demo;
    demo.add(&whole);
    demo.add(&late);
    demo.add(&early);

    // Times sit on and just beside the window edges: "early" is absent at 10.0, present at 10.001
    // and gone again at 55.0. At 52.5 all three windows are open, which is where the list order
    // shows.
    const struct {
        double t;
        const char* ran;
    } cases[] = {
        {-1.0, ""},
        {0.0, ""},
        {0.001, "whole"},
        {10.0, "whole"},
        {10.001, "whole early"},
        {50.0, "whole early"},
        {52.5, "whole late early"},
        {55.0, "whole late"},
        {60.0, "whole"},
        {91.999, "whole"},
        {92.0, ""},
        {100.0, ""},
    };
    for (const auto& row : cases) {
        // The log is shared by all rows, so without this a row would also see the names of the
        // rows before it.
        log.clear();
        demo.show(row.t);
        EXPECT_EQ(joined(log), row.ran) << "at t = " << row.t;
    }
}
