// Ping-pong echo: each repeat crosses to the other side, a little darker than the last.
#pragma once

#include "Bus.h"

class PingPongEcho {
public:
    PingPongEcho(double seconds, double feedback) : seconds(seconds), feedback(feedback) {}
    // Adds the repeats of in, times wet, into out.
    void process(const Bus& in, Bus& out, double wet) const;

private:
    double seconds, feedback;
};
