// What every way of running a production shares: the window and its context with the state the host
// sets for every production, the production itself, made once, and the frame: the viewport to the
// whole drawable, a cleared screen, Demo::show. The ways (HostPlay, HostFrames) bring the clock.
#pragma once

#include "GLWindow.h"
#include "Production.h"

#include <memory>
#include <string>

namespace zf_engine {

class Demo;

// Owns the window; not copyable, so that exactly one object closes it.
class HostStage {
public:
    // `name` starts the messages and titles the window, unless the production gives a title.
    HostStage(const Production& production, std::string name);
    HostStage(const HostStage&) = delete;
    HostStage& operator=(const HostStage&) = delete;

    // Opens the window (SDL's video must be up) and sets the state every production starts from: clear
    // colour black with alpha 0, depth test on, point sizes from the vertex shader. False after one line
    // on standard error.
    bool open(GLWindow::Mode mode, int width, int height);
    // Makes the production for the drawable's size (or the window's: Production::makesAtWindowSize)
    // and runs its init(). False after one line on
    // standard error when the factory is missing or the production throws.
    bool load();
    // One frame at time t, not yet presented: the viewport over the whole drawable (a scene may have
    // changed it), the colour and depth cleared, so that a time where no scene runs is black in every
    // way, then Demo::show(t).
    void draw(double t);
    // Demo::show(t) alone, on whatever the back buffer and the viewport hold (Production::playsBare).
    void drawBare(double t);
    // Hands an event to the window, which follows its resizes; true when it was one.
    bool followResize(const SDL_Event& event) { return window && window->followResize(event); }
    // Closes the window and its context; the production's GL objects go with them, unreleased.
    void close() { window.reset(); }

    GLWindow& getWindow() { return *window; }
    const std::string& getName() const { return name; }
    const Production& getProduction() const { return production; }
    // The production once load() made it; null before.
    Demo* getDemo() const { return demo; }

private:
    const Production& production;
    std::string name;
    std::unique_ptr<GLWindow> window;
    Demo* demo = nullptr;
};

} // namespace zf_engine
