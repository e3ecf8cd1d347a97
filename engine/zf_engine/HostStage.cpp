#include "HostStage.h"

#include "Demo.h"

#include <GL/glew.h>

#include <cstdio>
#include <exception>

namespace zf_engine {

// The production lives until the process ends (Demo has no public destructor). It is held here, in a
// plain pointer with external linkage that no destructor clears at exit, so that it stays reachable to
// the very end and leak checkers tell it apart from memory that was really lost.
Demo* hostProduction = nullptr;

HostStage::HostStage(const Production& production, std::string name) : production(production), name(std::move(name))
{
}

bool HostStage::open(GLWindow::Mode mode, int width, int height)
{
    const std::string& title = production.title.empty() ? name : production.title;
    window = std::make_unique<GLWindow>(title.c_str(), width, height, mode);
    if (!window->isOpen()) {
        if (mode == GLWindow::FULLSCREEN)
            std::fprintf(stderr, "%s: %s\n", name.c_str(), window->getError().c_str());
        else
            std::fprintf(stderr, "%s: %dx%d: %s\n", name.c_str(), width, height, window->getError().c_str());
        window.reset();
        return false;
    }
    glClearColor(0, 0, 0, 0);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_PROGRAM_POINT_SIZE);
    return true;
}

bool HostStage::load()
{
    if (!production.make) {
        std::fprintf(stderr, "%s: the production gives the host no way to make its Demo\n", name.c_str());
        return false;
    }
    try {
        int width = window->getWidth();
        int height = window->getHeight();
        if (production.makesAtWindowSize)
            SDL_GetWindowSize(window->getWindow(), &width, &height);
        demo = production.make(width, height);
        if (!demo) {
            std::fprintf(stderr, "%s: the production's factory made no Demo\n", name.c_str());
            return false;
        }
        hostProduction = demo;
        demo->init();
    } catch (const std::exception& failure) {
        // Files a production cannot make or read (the OBJ reader throws for a face that names what the
        // file lacks) end the run with the reason, not with an abort.
        std::fprintf(stderr, "%s: %s\n", name.c_str(), failure.what());
        return false;
    }
    return true;
}

void HostStage::draw(double t)
{
    glViewport(0, 0, window->getWidth(), window->getHeight());
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    demo->show(t);
}

void HostStage::drawBare(double t)
{
    demo->show(t);
}

} // namespace zf_engine
