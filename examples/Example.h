// What every example shares: its command line, the window or the hidden context, the frame loop and
// the one-frame mode that writes a PNG. An example is one scene; this runs it like a demo.
#pragma once

#include <zf_engine/Scene.h>

#include <functional>
#include <memory>
#include <string>

class Example {
public:
    // Makes the scene once the GL context is current, for a drawable of width x height pixels. Scene
    // has no virtual destructor, so a scene class is final and destroyed as itself.
    using Factory = std::function<std::shared_ptr<zf_engine::Scene>(int width, int height)>;

    // Runs the example of examples/FOLDER, as the program example-FOLDER:
    //   example-FOLDER [--size WxH]                            plays in a window until Escape or close
    //   example-FOLDER --frame T --out FILE.png [--size WxH]   renders the frame at T seconds offscreen
    // Returns the process's exit status: 0, 1 when the context, the scene or the file fails, 2 for a
    // bad command line.
    static int run(int argc, char** argv, const char* folder, const Factory& make);

    template <class SceneType>
    static int run(int argc, char** argv, const char* folder)
    {
        return run(argc, argv, folder, [](int width, int height) -> std::shared_ptr<zf_engine::Scene> {
            return std::make_shared<SceneType>(width, height);
        });
    }

    // A file of the running example's own folder, copied beside the executable by the build:
    // BINDIR/examples/FOLDER/FILE.
    static std::string path(const char* file);
};
