/*
 * Builds immutable actions through factory functions and plays them on nodes: advanceActions
 * gathers every node with pending runs, then steps each ActionRun through its leaves against the
 * given clock time. A run keeps the index of its current leaf and the time that leaf began, so
 * each finished leaf is charged exactly its duration. Unfinished runs go back on the node,
 * followed by any that a block queued meanwhile.
 */
#include "scenegraph/action.h"

#include "scenegraph/node.h"

#include <algorithm>
#include <cmath>

namespace arena {

namespace {

// Non-finite or negative durations would stall a sequence forever.
double sane(double duration) {
    // Example: NaN, infinity, −2 and 0 all become 0, so such a fade or wait completes on its first
    // advance.
    return std::isfinite(duration) && duration > 0 ? duration : 0;
}

// Advances one run; true when it has finished.
bool advance(Node& node, ActionRun& run, double time) {
    // The first advance fixes the run's time origin, so a run counts from the frame that first
    // sees it.
    if (!run.started) {
        run.started = true;
        run.stepStart = time;
    }
    while (run.next < run.steps.size()) {
        const Action& a = *run.steps[run.next];
        switch (a.kind()) {
        case Action::Kind::FadeOpacity: {
            // The start opacity is sampled once, when the fade leaf begins, so later frames
            // interpolate from that fixed value.
            if (!run.stepBegun) {
                run.stepBegun = true;
                run.fromOpacity = node.opacity();
            }
            double d = a.duration();
            // Example: d = 2, stepStart = 10, time = 11 gives t = 0.5, halfway from fromOpacity to
            // the target; a zero duration jumps straight to the target.
            double t = d > 0 ? std::clamp((time - run.stepStart) / d, 0.0, 1.0) : 1.0;
            node.setOpacity(run.fromOpacity + (a.targetOpacity() - run.fromOpacity) * static_cast<float>(t));
            if (t < 1)
                return false;
            // Adding d instead of setting stepStart to time carries a long frame's overshoot into
            // the next leaf, so the sequence keeps its total length.
            run.stepStart += d;
            break;
        }
        case Action::Kind::Wait:
            if (time - run.stepStart < a.duration())
                return false;
            run.stepStart += a.duration();
            break;
        case Action::Kind::RemoveFromParent:
            node.removeFromParent();
            break;
        case Action::Kind::Run:
            if (a.block())
                a.block()(node);
            break;
        case Action::Kind::Sequence:
            break; // flattened by runAction
        }
        ++run.next;
        run.stepBegun = false;
    }
    return true;
}

} // namespace

ActionPtr Action::fadeOut(double duration) {
    return fadeOpacityTo(0, duration);
}

ActionPtr Action::fadeIn(double duration) {
    return fadeOpacityTo(1, duration);
}

ActionPtr Action::fadeOpacityTo(float opacity, double duration) {
    auto a = std::shared_ptr<Action>(new Action(Kind::FadeOpacity, sane(duration)));
    a->opacity_ = opacity;
    return a;
}

ActionPtr Action::wait(double duration) {
    return std::shared_ptr<Action>(new Action(Kind::Wait, sane(duration)));
}

ActionPtr Action::removeFromParent() {
    return std::shared_ptr<Action>(new Action(Kind::RemoveFromParent, 0));
}

ActionPtr Action::run(std::function<void(Node&)> block) {
    auto a = std::shared_ptr<Action>(new Action(Kind::Run, 0));
    a->block_ = std::move(block);
    return a;
}

ActionPtr Action::sequence(std::vector<ActionPtr> actions) {
    auto a = std::shared_ptr<Action>(new Action(Kind::Sequence, 0));
    std::erase(actions, nullptr);
    a->actions_ = std::move(actions);
    return a;
}

double Action::duration() const {
    if (kind_ != Kind::Sequence)
        return duration_;
    double total = 0;
    for (const auto& a : actions_)
        total += a->duration();
    return total;
}

void advanceActions(Node& root, double time) {
    // Collect first: actions remove nodes and run arbitrary blocks that may edit the tree.
    std::vector<NodePtr> busy;
    auto collect = [&](Node& n) {
        if (!n.actions_.empty()) {
            // A node held by no shared_ptr gets a non-owning aliasing pointer, so the loop below
            // treats every node alike.
            NodePtr owner = n.weak_from_this().lock();
            busy.push_back(owner ? owner : NodePtr(NodePtr{}, &n));
        }
    };
    collect(root);
    root.enumerateChildNodes(collect);
    for (const NodePtr& node : busy) {
        // Moving the runs out and clearing the list lets a block that starts actions on this node
        // append to an empty list rather than the one being advanced.
        auto runs = std::move(node->actions_);
        node->actions_.clear();
        std::vector<std::unique_ptr<ActionRun>> unfinished;
        for (auto& run : runs)
            if (!advance(*node, *run, time))
                unfinished.push_back(std::move(run));
        // Actions started by a block during this step go after the ones already running.
        for (auto& added : node->actions_)
            unfinished.push_back(std::move(added));
        node->actions_ = std::move(unfinished);
    }
}

} // namespace arena
