#pragma once

// Timed node actions (fade, removal, sequences), advanced by the view's clock: the view calls
// advanceActions(root, now) once per frame with its monotonic time in seconds. An action
// starts at the first advance after runAction.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace arena {

class Node;
class Action;
using ActionPtr = std::shared_ptr<const Action>;

class Action {
public:
    enum class Kind { FadeOpacity, Wait, RemoveFromParent, Run, Sequence };

    // Opacity to 0 over the duration, from whatever it is when the fade starts.
    static ActionPtr fadeOut(double duration);
    static ActionPtr fadeIn(double duration);
    static ActionPtr fadeOpacityTo(float opacity, double duration);
    static ActionPtr wait(double duration);
    static ActionPtr removeFromParent();
    static ActionPtr run(std::function<void(Node&)> block);
    static ActionPtr sequence(std::vector<ActionPtr> actions);

    Kind kind() const { return kind_; }
    double duration() const; // total, for a sequence the sum
    float targetOpacity() const { return opacity_; }
    const std::vector<ActionPtr>& actions() const { return actions_; }
    const std::function<void(Node&)>& block() const { return block_; }

private:
    Action(Kind kind, double duration)
        : kind_(kind)
        , duration_(duration) {}

    Kind kind_;
    double duration_ = 0;
    float opacity_ = 0;
    std::vector<ActionPtr> actions_;
    std::function<void(Node&)> block_;
};

// The progress of one action running on a node (internal to the scene graph).
struct ActionRun {
    std::vector<ActionPtr> steps; // the action's leaves, sequences flattened
    std::size_t next = 0;
    double stepStart = 0;
    bool started = false;
    bool stepBegun = false;
    float fromOpacity = 1;
};

// Advances every action on root and its descendants to `time` (seconds, monotonic). Finished
// actions are dropped; a node removed from the tree by its action is still finished off in
// the same call.
void advanceActions(Node& root, double time);

} // namespace arena
