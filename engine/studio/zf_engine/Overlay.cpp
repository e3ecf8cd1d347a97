/*
 * Feeds SDL events to Dear ImGui and builds the studio's panels anew in each shown frame. The
 * caller passes a View to draw and gets Actions back: seeks and loops are only reported there for
 * the caller to carry out, while track edits go straight to the TrackEditor and are flagged in
 * tracksEdited. A frame counter, settleFrames, links the calls: events and changed texts raise it,
 * draw counts it down, and wantsFrame reports whether it is still above zero. While the overlay is
 * hidden, events are not taken and nothing is drawn.
 */
#include "Overlay.h"

#include "TrackEditor.h"

#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zf_engine {

namespace {

const char* const fontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

const ImU32 barColour = IM_COL32(30, 30, 36, 220);
const ImU32 cueColour = IM_COL32(230, 230, 240, 255);
const ImU32 beatColour = IM_COL32(120, 170, 255, 150);
const ImU32 loopColour = IM_COL32(90, 200, 120, 90);
const ImU32 headColour = IM_COL32(255, 70, 60, 255);
const ImU32 keyColour = IM_COL32(255, 210, 80, 255);

// Speeds below 1 become a fraction with a whole denominator: 0.25 gives "1/4", and 0.3 gives
// "1/3", since 3.33 is rounded. Others print as they are, such as "1.5" or "2".
std::string speedText(double speed)
{
    char text[16];
    if (speed < 1)
        std::snprintf(text, sizeof text, "1/%.0f", 1 / speed);
    else
        std::snprintf(text, sizeof text, "%g", speed);
    return text;
}

// Shared by the panels that size themselves to their content; the timeline has a fixed size and
// sets its own flags.
const ImGuiWindowFlags panelFlags = ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                    ImGuiWindowFlags_NoNav | ImGuiWindowFlags_AlwaysAutoResize;

} // namespace

// The ImGui context has to exist before the style, the fonts and the two backends are set up,
// since they all work on the current context.
Overlay::Overlay(SDL_Window* window, SDL_GLContext context) : window(window)
{
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // No imgui.ini: the studio's working folder is the guard's, and panels start where they are put.
    io.IniFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGui::GetStyle().WindowRounding = 4;
    ImGui::GetStyle().Colors[ImGuiCol_WindowBg].w = 0.78f;
    // ImGui treats a font file it cannot open as a programming error and asserts, so the file's
    // presence is tested first.
    struct stat status = {};
    if (stat(fontPath, &status) == 0) {
        smallFont = io.Fonts->AddFontFromFileTTF(fontPath, 15);
        largeFont = io.Fonts->AddFontFromFileTTF(fontPath, 22);
    }
    // With one font in both places, draw finds no separate large font and keeps the scale at 1 at
    // any window height.
    if (!smallFont)
        smallFont = largeFont = io.Fonts->AddFontDefault();
    ImGui_ImplSDL2_InitForOpenGL(window, context);
    ImGui_ImplOpenGL3_Init("#version 410 core");
}

Overlay::~Overlay()
{
    // The reverse of the constructor's order: the backends shut down while the context they belong
    // to still exists.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
}

bool Overlay::processEvent(const SDL_Event& event)
{
    if (!shown)
        return false;
    ImGui_ImplSDL2_ProcessEvent(&event);
    // ImGui answers input a frame late, so an event asks for two frames: one to take it in and one
    // to show the result.
    settleFrames = 2;
    const ImGuiIO& io = ImGui::GetIO();
    switch (event.type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
        return io.WantCaptureMouse;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
        // Tests for a text field in use, not for keyboard focus in general, so the studio's
        // shortcut keys keep working after a click on a panel.
        return io.WantTextInput;
    default:
        return false;
    }
}

Overlay::Actions Overlay::draw(const View& view)
{
    Actions actions;
    if (!shown)
        return actions;
    // Counted down before anything below can raise it, so a request made during this frame
    // survives for the next one.
    if (settleFrames > 0)
        --settleFrames;
    std::string texts;
    for (const ShaderGuard::Message& message : view.messages)
        texts += message.line() + "\n";
    if (view.tracks)
        texts += view.tracks->getTrack() + "\n" + view.tracks->getTracks().text();
    if (texts != drawnTexts) {
        drawnTexts = texts;
        settleFrames = 2;
    }
    int width = 0;
    int height = 0;
    SDL_GL_GetDrawableSize(window, &width, &height);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    // The backend takes the pointer from the screen's position less the window's, which SDL can have
    // wrong under a reparenting window manager; the position SDL's own events give is the window's.
    if (SDL_GetMouseFocus() == window) {
        int x = 0;
        int y = 0;
        SDL_GetMouseState(&x, &y);
        ImGui::GetIO().MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
    }
    ImGui::NewFrame();
    // From 1000 drawable pixels of height the larger font is used, and the layout grows with it by
    // 22/15: the timeline's 34-pixel bar becomes about 50.
    const bool large = height >= 1000 && largeFont != smallFont;
    // The fonts are kept as void pointers, which spares the header from including ImGui.
    ImGui::PushFont(static_cast<ImFont*>(large ? largeFont : smallFont));
    const float scale = large ? 22.0f / 15.0f : 1.0f;
    status(view, scale);
    timeline(view, actions, scale);
    if (!view.messages.empty())
        report(view, scale);
    if (view.tracks)
        tracksPanel(view, actions, scale);
    ImGui::PopFont();
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // A drag or an edit in progress: its next frame comes even while nothing else moves.
    if (ImGui::IsAnyItemActive())
        settleFrames = std::max(settleFrames, 1);
    return actions;
}

void Overlay::status(const View& view, float scale)
{
    ImGui::SetNextWindowPos(ImVec2(10 * scale, 10 * scale));
    ImGui::Begin("status", nullptr, panelFlags | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove);
    ImGui::Text("t %.3f   frame %ld   %s", view.t, view.frame, view.place.c_str());
    std::string state = view.paused ? "paused" : "playing";
    state += "   speed " + speedText(view.speed);
    if (view.hasLoop) {
        char loop[64];
        std::snprintf(loop, sizeof loop, "   loop %.3f-%.3f", view.loopStart, view.loopEnd);
        state += loop;
    }
    ImGui::Text("%.0f fps   %s", view.fps, state.c_str());
    ImGui::TextDisabled("draws: %s", view.drawing.c_str());
    ImGui::End();
}

void Overlay::timeline(const View& view, Actions& actions, float scale)
{
    const ImGuiIO& io = ImGui::GetIO();
    const float barHeight = 34 * scale;
    ImGui::SetNextWindowPos(ImVec2(0, io.DisplaySize.y - barHeight - 16 * scale));
    ImGui::SetNextWindowSize(ImVec2(io.DisplaySize.x, barHeight + 16 * scale));
    ImGui::Begin("timeline", nullptr,
                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoNav);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float barWidth = ImGui::GetContentRegionAvail().x;
    // The invisible button covers the whole bar and gives it hover and drag state; the picture is
    // then painted over the same rectangle through the draw list.
    ImGui::InvisibleButton("bar", ImVec2(barWidth, barHeight));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The floor of a millisecond keeps the division in x defined when the production has no
    // length.
    const double length = std::max(view.length, 1e-3);
    // Maps a time to a screen position: with a length of 60 s and a bar 1200 pixels wide, t = 15
    // lies 300 pixels from the left edge.
    auto x = [&](double t) { return origin.x + static_cast<float>(t / length) * barWidth; };
    const float top = origin.y;
    const float bottom = origin.y + barHeight;
    draw->AddRectFilled(ImVec2(origin.x, top), ImVec2(origin.x + barWidth, bottom), barColour);
    if (view.hasLoop)
        draw->AddRectFilled(ImVec2(x(view.loopStart), top), ImVec2(x(view.loopEnd), bottom), loopColour);
    // Needs a period above zero, as beat has to reach the grid's end for the loop to finish.
    for (const Grid& grid : view.grids)
        for (double beat = grid.first; beat < grid.end; beat += grid.period)
            draw->AddLine(ImVec2(x(beat), bottom - barHeight * 0.35f), ImVec2(x(beat), bottom), beatColour);
    // The rows between the cues, numbered where there is room.
    double from = 0;
    // Runs one step past the last cue to cover the final row. Cues at 4 and 10 in a length of 20
    // give row 1 from 0 to 4, row 2 from 4 to 10 and row 3 from 10 to 20.
    for (std::size_t i = 0; i <= view.cues.size(); ++i) {
        const double to = i < view.cues.size() ? view.cues[i] : length;
        if (i < view.cues.size())
            draw->AddLine(ImVec2(x(to), top), ImVec2(x(to), bottom), cueColour);
        char label[8];
        std::snprintf(label, sizeof label, "%zu", i + 1);
        const ImVec2 size = ImGui::CalcTextSize(label);
        if (x(to) - x(from) > size.x + 4)
            draw->AddText(ImVec2((x(from) + x(to) - size.x) / 2, top + 2), cueColour, label);
        from = to;
    }
    if (view.tracks)
        for (const auto& key : view.tracks->getTracks().track(view.tracks->getTrack()).getKeys())
            draw->AddCircleFilled(ImVec2(x(key.time), bottom - 4 * scale), 3 * scale, keyColour);
    draw->AddLine(ImVec2(x(view.t), top - 2), ImVec2(x(view.t), bottom + 2), headColour, 2 * scale);

    // The clamp keeps a drag that leaves the bar within 0 and length. A pointer a quarter of the
    // way along a 60 s bar gives 15 s.
    const double mouseTime = std::clamp((io.MousePos.x - origin.x) / barWidth, 0.0f, 1.0f) * length;
    // The bar stays active while the button is held, so a drag sends a new seek or loop in each
    // frame. Shift is read only on the press: letting go of it midway does not turn a loop drag
    // into a seek. As mouseTime is never negative, -1 can mark a plain drag.
    if (ImGui::IsItemActive()) {
        if (ImGui::IsItemActivated())
            loopDragFrom = io.KeyShift ? mouseTime : -1;
        if (loopDragFrom >= 0) {
            actions.loop = true;
            // The ends are ordered here, so a loop can be dragged from right to left too.
            actions.loopStart = std::min(loopDragFrom, mouseTime);
            actions.loopEnd = std::max(loopDragFrom, mouseTime);
        } else {
            actions.seek = true;
            actions.seekTo = mouseTime;
        }
    }
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::Text("%.3f s%s", mouseTime, loopDragFrom >= 0 ? "" : "   (Shift-drag: loop)");
        ImGui::EndTooltip();
    }
    ImGui::End();
}

void Overlay::report(const View& view, float scale)
{
    const ImGuiIO& io = ImGui::GetIO();
    // Above the timeline, clear of the panels at the top.
    ImGui::SetNextWindowPos(ImVec2(10 * scale, io.DisplaySize.y - 60 * scale), ImGuiCond_Always, ImVec2(0, 1));
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(io.DisplaySize.x - 20 * scale, io.DisplaySize.y * 0.5f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(70, 10, 16, 235));
    ImGui::Begin("Shader messages (click one to copy its place)", nullptr, panelFlags | ImGuiWindowFlags_NoMove);
    int index = 0;
    for (const ShaderGuard::Message& message : view.messages) {
        // ImGui tells items apart by their label; the index keeps two messages with the same text
        // separate.
        ImGui::PushID(index++);
        if (ImGui::Selectable(message.line().c_str()) && !message.location.empty()) {
            ImGui::SetClipboardText(message.location.c_str());
            copied = message.location;
        }
        ImGui::PopID();
    }
    if (!copied.empty())
        ImGui::TextDisabled("copied: %s", copied.c_str());
    ImGui::End();
    ImGui::PopStyleColor();
}

void Overlay::tracksPanel(const View& view, Actions& actions, float scale)
{
    TrackEditor& editor = *view.tracks;
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x - 10 * scale, 10 * scale), ImGuiCond_Always, ImVec2(1, 0));
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(io.DisplaySize.x * 0.4f, io.DisplaySize.y * 0.7f));
    ImGui::Begin("Sync tracks", nullptr, panelFlags | ImGuiWindowFlags_NoMove);
    ImGui::TextDisabled("%s", editor.getPath().c_str());
    for (const auto& entry : editor.getTracks().all()) {
        char line[128];
        std::snprintf(line, sizeof line, "%-12s %10.4f", entry.first.c_str(), entry.second.at(view.t));
        if (ImGui::Selectable(line, entry.first == editor.getTrack()))
            editor.selectTrack(entry.first);
    }
    ImGui::SetNextItemWidth(120 * scale);
    ImGui::InputText("##newtrack", newTrack, sizeof newTrack);
    ImGui::SameLine();
    if (ImGui::Button("add track")) {
        editor.addTrack(newTrack);
        newTrack[0] = '\0';
    }
    ImGui::Separator();
    const SyncTrack& track = editor.getTracks().track(editor.getTrack());
    ImGui::Text("%s: keys (Alt+Left/Right go to them)", editor.getTrack().c_str());
    // Room for the keys and one spare row, at 20 pixels each: 3 keys take 80. From 12 keys on the
    // height stays at 260 and the list scrolls.
    ImGui::BeginChild("keys", ImVec2(0, std::min(260 * scale, (track.getKeys().size() + 1) * 20 * scale)));
    for (std::size_t i = 0; i < track.getKeys().size(); ++i) {
        const SyncTrack::Key& key = track.getKeys()[i];
        char line[96];
        std::snprintf(line, sizeof line, "%9.3f  %10.4f  %s", key.time, key.value,
                      SyncTrack::nameOf(key.interpolation));
        if (ImGui::Selectable(line, static_cast<long>(i) == editor.getKey())) {
            editor.selectKey(static_cast<long>(i));
            actions.seek = true;
            actions.seekTo = key.time;
        }
    }
    ImGui::EndChild();
    // In these button handlers the editor's call stands left of the ||, so it runs even if
    // tracksEdited is already set, and an edit that returns false does not clear the flag.
    if (ImGui::Button("key at t (K)"))
        actions.tracksEdited = editor.addKey(view.t) || actions.tracksEdited;
    ImGui::SameLine();
    if (ImGui::Button("move to t (M)"))
        actions.tracksEdited = editor.moveKey(view.t) || actions.tracksEdited;
    ImGui::SameLine();
    if (ImGui::Button("delete (Del)"))
        actions.tracksEdited = editor.deleteKey() || actions.tracksEdited;
    if (editor.getKey() >= 0) {
        // A copy, so the values compared below stay those from before any edit made in this block.
        const SyncTrack::Key key = track.getKeys()[static_cast<std::size_t>(editor.getKey())];
        float value = key.value;
        ImGui::SetNextItemWidth(140 * scale);
        ImGui::InputFloat("value", &value, 0.01f, 0.1f, "%.4f");
        // The field starts from the key's value in each frame. A changed value is held back while
        // the field is active, so a half-typed number does not reach the track.
        if (ImGui::IsItemDeactivatedAfterEdit() || (!ImGui::IsItemActive() && value != key.value))
            actions.tracksEdited = editor.setValue(value) || actions.tracksEdited;
        int kind = key.interpolation;
        ImGui::SetNextItemWidth(140 * scale);
        // The chosen index is cast straight to SyncTrack::Interpolation, so the names must stay in
        // the enum's order.
        if (ImGui::Combo("interpolation", &kind, "step\0linear\0smooth\0ramp\0"))
            actions.tracksEdited =
                editor.setInterpolation(static_cast<SyncTrack::Interpolation>(kind)) || actions.tracksEdited;
    }
    if (editor.writeFailed())
        ImGui::TextColored(ImVec4(1, 0.4f, 0.4f, 1), "cannot write the file: see standard error");
    ImGui::End();
}

} // namespace zf_engine
