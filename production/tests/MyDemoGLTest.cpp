// The production's fixed GL state, set once by MyDemo's constructor for the whole run.
#include "GLTest.h"
#include "duskmere.h"

using MyDemoGLTest = GLTest;

TEST_F(MyDemoGLTest, ConstructorSetsTheRunsGLState)
{
    // Values unlike the expected ones go in first, so a constructor that skips one of these calls
    // fails below.
    glClearColor(0.5f, 0.5f, 0.5f, 0.5f);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_PROGRAM_POINT_SIZE);

    MyDemo demo(640, 360);

    // Starting at -1 makes a query that writes nothing fail too.
    GLfloat clear[4] = {-1, -1, -1, -1};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(clear[0], 0.0f);
    EXPECT_EQ(clear[1], 0.0f);
    EXPECT_EQ(clear[2], 0.0f);
    EXPECT_EQ(clear[3], 0.0f);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_PROGRAM_POINT_SIZE));
    // Not changed before construction, unlike the state above: this catches a constructor that
    // sets another function.
    GLint depthFunc = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    EXPECT_EQ(depthFunc, GL_LESS) << "the depth function stays GL's default";
}
