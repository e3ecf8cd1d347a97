// A simulation stepped at a fixed rate of the timeline (particles, physics), so that its state at a
// time is the same however that time was reached: played through at any frame rate, rendered on its
// own, sought back to in a studio, or where a capture starts. Going back, the simulation starts again
// from its start and is replayed step by step, without drawing. Needs no GL.
#pragma once

namespace zf_engine {

class FixedStep {
public:
    // Steps of `step` seconds from `start`, the time the simulation's first state belongs to.
    explicit FixedStep(double step, double start = 0) : step(step > 0 ? step : 1.0 / 60), start(start), simulated(start) {}

    // Brings the simulation to t. First, and whenever t lies before the time simulated so far, calls
    // restart(), which must put back every piece of state the updates change (a random sequence too);
    // then calls update(time) once per whole step, with the step's time, while it is at most t. The
    // state after advance(t) is thus always that of the same steps from the start.
    template <typename Restart, typename Update>
    void advance(double t, Restart&& restart, Update&& update)
    {
        if (!begun || t < simulated) {
            restart();
            simulated = start;
            begun = true;
        }
        while (simulated + step <= t) {
            simulated += step;
            update(simulated);
        }
    }

    // The time of the last step taken (the start before any).
    double getTime() const { return simulated; }
    double getStep() const { return step; }

private:
    double step;
    double start;
    double simulated;
    bool begun = false;
};

} // namespace zf_engine
