// A simulation stepped at a fixed rate: the steps it takes for a time depend on that time alone, and
// going back starts it again.
#include <zf_engine/FixedStep.h>

#include <gtest/gtest.h>

#include <vector>

using zf_engine::FixedStep;

namespace {

// A simulation whose state is the list of the times it was updated at.
struct Recorder {
    FixedStep steps{0.25, 1.0};
    std::vector<double> updates;
    int restarts = 0;

    void advance(double t)
    {
        steps.advance(t, [this] {
            ++restarts;
            updates.clear();
        }, [this](double time) { updates.push_back(time); });
    }
};

} // namespace

TEST(FixedStep, StepsEveryWholeStepUpToTheTimeFromItsStart)
{
    Recorder run;
    run.advance(0.5); // before the start: nothing to step
    EXPECT_EQ(run.restarts, 1) << "the first advance restarts";
    EXPECT_TRUE(run.updates.empty());
    EXPECT_EQ(run.steps.getTime(), 1.0);
    run.advance(1.6);
    EXPECT_EQ(run.updates, (std::vector<double>{1.25, 1.5}));
    run.advance(2.0); // a step ending on t is taken
    EXPECT_EQ(run.updates, (std::vector<double>{1.25, 1.5, 1.75, 2.0}));
    EXPECT_EQ(run.steps.getTime(), 2.0);
    EXPECT_EQ(run.restarts, 1);
}

// However a time is reached, the state there is the one of a single advance to it.
TEST(FixedStep, StateAtATimeIsTheSameHoweverItWasReached)
{
    Recorder straight;
    straight.advance(3.1);
    for (const std::vector<double>& path :
         {std::vector<double>{1.1, 1.2, 2.9, 3.1}, std::vector<double>{9, 3.1}, std::vector<double>{3.2, 3.1},
          std::vector<double>{3.1, 0, 3.1}}) {
        Recorder run;
        for (double t : path)
            run.advance(t);
        EXPECT_EQ(run.updates, straight.updates) << "through " << testing::PrintToString(path);
    }
    Recorder back;
    back.advance(9);
    back.advance(3.1);
    EXPECT_EQ(back.restarts, 2) << "going back restarts the simulation once";
}

TEST(FixedStep, ANonPositiveStepIsASixtiethOfASecond)
{
    EXPECT_EQ(FixedStep(0).getStep(), 1.0 / 60);
    EXPECT_EQ(FixedStep(-1).getStep(), 1.0 / 60);
}
