// The studio's overlay, drawn with Dear ImGui over the picture after the frame is done, so that it is
// never in a picture taken of the frame: the time, the row, the rate, the transport's state and which
// shader builds draw; a timeline of the production's rows and beat grids to click or drag on (with
// Shift, to set the loop); the compiler's messages, each clickable to copy its place; and the sync
// tracks' keys. Shown and hidden by Tab.
#pragma once

#include <SDL.h>

#include <string>
#include <vector>

#include "ShaderGuard.h"

namespace zf_engine {

class TrackEditor;

class Overlay {
public:
    struct Grid {
        double first, period, end;
    };
    // What a frame of the overlay shows.
    struct View {
        double t = 0;
        double length = 0;
        long frame = 0;
        double fps = 0;
        bool paused = false;
        double speed = 1;
        std::string place;   // "row 9", or the production's name for the time
        std::string drawing; // which shader builds draw
        bool hasLoop = false;
        double loopStart = 0;
        double loopEnd = 0;
        std::vector<double> cues; // the times where rows change
        std::vector<Grid> grids;
        std::vector<ShaderGuard::Message> messages;
        TrackEditor* tracks = nullptr; // null: no tracks panel
    };
    // What the user asked for in that frame.
    struct Actions {
        bool seek = false;
        double seekTo = 0;
        bool loop = false;
        double loopStart = 0;
        double loopEnd = 0;
        bool tracksEdited = false;
    };

    // Needs the window's GL context current.
    Overlay(SDL_Window* window, SDL_GLContext context);
    ~Overlay();
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;

    // Hands an event to the overlay; true when the overlay takes it (a click on one of its panels,
    // typing into one of its fields), so that the studio does not act on it too.
    bool processEvent(const SDL_Event& event);
    bool isShown() const { return shown; }
    void toggle() { shown = !shown; }
    // Draws the overlay into the current framebuffer, when shown.
    Actions draw(const View& view);
    // Whether the overlay needs another frame to settle (it draws a hover or an edit a frame late).
    bool wantsFrame() const { return settleFrames > 0; }

private:
    void status(const View& view, float scale);
    void timeline(const View& view, Actions& actions, float scale);
    void report(const View& view, float scale);
    void tracksPanel(const View& view, Actions& actions, float scale);

    SDL_Window* window;
    bool shown = true;
    int settleFrames = 2;
    void* smallFont = nullptr;
    void* largeFont = nullptr;
    // Where a Shift-drag on the timeline began, or -1.
    double loopDragFrom = -1;
    std::string copied;
    // The panels' texts last drawn: when they change, ImGui sizes a panel in one frame and shows it in
    // the next.
    std::string drawnTexts;
    char newTrack[64] = "";
};

} // namespace zf_engine
