#pragma once

// Times the parts of a frame when asked to: the GPU is drained at every mark, so each part's
// figure holds its own work and nothing queued before it. Off, it costs nothing.

#include "render/renderer.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <ctime>

namespace arena::render {

class PassTimer {
public:
    using Field = double PassTimes::*;

    // Starts a frame's timing; `wall` and `cpu` receive the figures.
    void start(bool on, PassTimes& wall, PassTimes& cpu) {
        QOpenGLContext* context = QOpenGLContext::currentContext();
        gl_ = on && context ? context->functions() : nullptr;
        wall_ = &wall;
        cpu_ = &cpu;
        if (gl_)
            restart(true);
    }
    bool on() const { return gl_ != nullptr; }

    // Ends the part running since the last mark and charges it to `field`.
    void mark(Field field) {
        if (!gl_)
            return;
        gl_->glFinish();
        double wall = 0, cpu = 0;
        now(wall, cpu);
        wall_->*field += wall - wallStart_;
        cpu_->*field += cpu - cpuStart_;
        wallStart_ = wall;
        cpuStart_ = cpu;
    }
    // Starts the next part here, leaving out what ran since the last mark.
    void restart(bool finish = false) {
        if (!gl_)
            return;
        if (finish)
            gl_->glFinish();
        now(wallStart_, cpuStart_);
    }

private:
    // Milliseconds of the monotonic clock, and of every thread of the process (the software
    // rasterizer shades on its own threads).
    static void now(double& wall, double& cpu) {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        wall = double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        cpu = double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }

    QOpenGLFunctions* gl_ = nullptr;
    PassTimes* wall_ = nullptr;
    PassTimes* cpu_ = nullptr;
    double wallStart_ = 0, cpuStart_ = 0;
};

} // namespace arena::render
