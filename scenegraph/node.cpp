/*
 * Implements Node, whose setters store a value and, only when it differs, bump revision counters
 * on the node and on every ancestor. Caches compare those counters to decide what to rebuild:
 * name, visibility, attachments and tree structure bump all three, while transform and opacity
 * skip the content counter. Tree edits keep each child's raw parent pointer consistent with the
 * owning NodePtr in its parent's children vector. Transforms are composed on demand by walking
 * parent pointers to the root, lookAt derives an orientation in parent space, and runAction queues
 * a flattened list of action steps.
 */
#include "scenegraph/node.h"

#include "scenegraph/action.h"

#include <algorithm>
#include <stdexcept>

namespace arena {

namespace {

// Assigns and reports whether anything changed, so equal values cost no cache invalidation.
template <typename T>
bool assign(T& field, T value) {
    // Relies on T's operator==. For shared pointers that compares identity, so setting the same
    // geometry again is no change.
    if (field == value)
        return false;
    field = std::move(value);
    return true;
}

} // namespace

Node::Node() = default;

Node::~Node() {
    // Children may outlive us through other owners; they must not point at freed memory.
    for (auto& c : children_)
        c->parent_ = nullptr;
}

NodePtr Node::create(std::string name) {
    auto n = std::make_shared<Node>();
    n->name_ = std::move(name);
    return n;
}

NodePtr Node::create(GeometryPtr geometry) {
    auto n = std::make_shared<Node>();
    n->geometry_ = std::move(geometry);
    return n;
}

void Node::changed(bool content) {
    // Example: a change on a grandchild bumps its own revision_ once and subtreeRevision_ on it,
    // its parent and the root, three nodes in all.
    ++revision_;
    for (Node* n = this; n; n = n->parent_) {
        ++n->subtreeRevision_;
        if (content)
            ++n->subtreeContentRevision_;
    }
}

void Node::setName(std::string name) {
    if (assign(name_, std::move(name)))
        changed(true);
}

void Node::setPosition(Vec3 position) {
    if (assign(position_, position))
        changed(false);
}

void Node::setEulerAngles(Vec3 euler) {
    // The angles are stored exactly as given, so eulerAngles() reads them back unchanged even when
    // they lie outside the range toEuler would return.
    if (euler == euler_)
        return;
    euler_ = euler;
    orientation_ = Quat::fromEuler(euler);
    changed(false);
}

void Node::setOrientation(Quat orientation) {
    // Normalizing before the comparison makes a scaled copy of the current rotation a no-op, and a
    // zero quaternion becomes the identity.
    orientation = orientation.normalized();
    if (orientation == orientation_)
        return;
    orientation_ = orientation;
    euler_ = orientation.toEuler();
    changed(false);
}

void Node::setScale(Vec3 scale) {
    if (assign(scale_, scale))
        changed(false);
}

void Node::setPivot(const Mat4& pivot) {
    if (assign(pivot_, pivot))
        changed(false);
}

void Node::setHidden(bool hidden) {
    if (assign(hidden_, hidden))
        changed(true);
}

void Node::setOpacity(float opacity) {
    if (assign(opacity_, opacity))
        changed(false);
}

void Node::setGeometry(GeometryPtr geometry) {
    if (assign(geometry_, std::move(geometry)))
        changed(true);
}

void Node::setLight(LightPtr light) {
    if (assign(light_, std::move(light)))
        changed(true);
}

void Node::setCamera(CameraPtr camera) {
    if (assign(camera_, std::move(camera)))
        changed(true);
}

void Node::addChild(NodePtr child) {
    insertChild(std::move(child), children_.size());
}

void Node::insertChild(NodePtr child, std::size_t index) {
    // The walk covers this node and every ancestor, so adding this node or any node above it
    // throws before anything changes.
    if (!child)
        throw std::invalid_argument("Cannot add a null node");
    for (const Node* n = this; n; n = n->parent_)
        if (n == child.get())
            throw std::invalid_argument("Cannot add a node below itself");
    // The local child pointer keeps the node alive even if the old parent held the only other
    // reference. Re-adding an existing child removes it first, so index counts positions in the
    // shortened list.
    if (child->parent_)
        child->removeFromParent();
    child->parent_ = this;
    // The index is clamped, so an index past the end, such as children_.size(), appends.
    index = std::min(index, children_.size());
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), std::move(child));
    changed(true);
}

void Node::detachChild(Node* child) {
    // Matches by pointer identity; an unknown child is ignored without any revision change.
    auto it =
        std::find_if(children_.begin(), children_.end(), [&](const NodePtr& c) { return c.get() == child; });
    if (it == children_.end())
        return;
    NodePtr keep = std::move(*it); // the child may die with this reference; not before we are done
    children_.erase(it);
    keep->parent_ = nullptr;
    changed(true);
}

void Node::removeFromParent() {
    if (parent_)
        parent_->detachChild(this); // may destroy this node: touch nothing afterwards
}

void Node::removeAllChildren() {
    if (children_.empty())
        return;
    // Parent pointers are cleared before the references are dropped, so children kept alive
    // elsewhere become roots.
    for (auto& c : children_)
        c->parent_ = nullptr;
    children_.clear();
    changed(true);
}

NodePtr Node::childNamed(std::string_view name, bool recursively) const {
    // Each level checks all of its direct children before descending, so a direct child with the
    // name wins over a match deeper in an earlier sibling's subtree.
    for (const auto& c : children_)
        if (c->name_ == name)
            return c;
    if (!recursively)
        return nullptr;
    for (const auto& c : children_)
        if (auto found = c->childNamed(name, true))
            return found;
    return nullptr;
}

bool Node::enumerateChildNodesWhile(const std::function<bool(Node&)>& visit) const {
    // Index loop: a visitor appending children must not invalidate our place.
    for (std::size_t i = 0; i < children_.size(); ++i) {
        Node& c = *children_[i];
        // The visitor sees a node before its children, and a false from any depth ends every
        // enclosing loop.
        if (!visit(c) || !c.enumerateChildNodesWhile(visit))
            return false;
    }
    return true;
}

void Node::enumerateChildNodes(const std::function<void(Node&)>& visit) const {
    enumerateChildNodesWhile([&](Node& n) {
        visit(n);
        return true;
    });
}

Node* Node::root() {
    Node* n = this;
    while (n->parent_)
        n = n->parent_;
    return n;
}

NodePtr Node::clone() const {
    // The clone starts with zero revision counters, no parent and no actions; only the subtree
    // below it is rebuilt, with parent pointers into the copy.
    auto n = std::make_shared<Node>();
    n->name_ = name_;
    n->position_ = position_;
    n->euler_ = euler_;
    n->orientation_ = orientation_;
    n->scale_ = scale_;
    n->pivot_ = pivot_;
    n->hidden_ = hidden_;
    n->opacity_ = opacity_;
    n->geometry_ = geometry_;
    n->light_ = light_;
    n->camera_ = camera_;
    n->children_.reserve(children_.size());
    for (const auto& c : children_) {
        NodePtr copy = c->clone();
        copy->parent_ = n.get();
        n->children_.push_back(std::move(copy));
    }
    return n;
}

Mat4 Node::transform() const {
    Mat4 m = Mat4::trs(position_, orientation_, scale_);
    // The identity pivot skips the inverse. Otherwise pivot⁻¹ acts first: a pivot translating by
    // (1,0,0) puts the content point (1,0,0) at the node's position.
    if (pivot_ == Mat4{})
        return m;
    return m * pivot_.inverse();
}

Mat4 Node::worldTransform() const {
    Mat4 m = transform();
    // Nothing is cached, so each call costs one TRS build per ancestor.
    for (const Node* p = parent_; p; p = p->parent_)
        m = p->transform() * m;
    return m;
}

Vec3 Node::convertPosition(Vec3 p, const Node* to) const {
    Vec3 world = worldTransform().transformPoint(p);
    // Inverts the target's world transform on every call; a singular one gives the identity, so
    // the world point is returned unchanged.
    return to ? to->worldTransform().inverse().transformPoint(world) : world;
}

Vec3 Node::convertVector(Vec3 v, const Node* to) const {
    Vec3 world = worldTransform().transformVector(v);
    return to ? to->worldTransform().inverse().transformVector(world) : world;
}

Vec3 Node::worldPosition() const {
    return worldTransform().translationPart();
}

void Node::lookAt(Vec3 target, Vec3 up, Vec3 localFront) {
    // Orientation is relative to the parent while target and up arrive in world space, so both are
    // moved into parent space, where position_ already lives.
    if (parent_) {
        Mat4 toParent = parent_->worldTransform().inverse();
        target = toParent.transformPoint(target);
        up = toParent.transformVector(up);
    }
    // Built in double: a camera almost straight above its target (a plan view) has a look
    // direction within a hair of the up vector.
    struct D3 {
        double x, y, z;
    };
    auto sub = [](D3 a, D3 b) { return D3{a.x - b.x, a.y - b.y, a.z - b.z}; };
    auto crs = [](D3 a, D3 b) {
        return D3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    auto len = [](D3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); };
    auto unit = [&](D3 a) {
        double l = len(a);
        return D3{a.x / l, a.y / l, a.z / l};
    };
    D3 dir = sub({target.x, target.y, target.z}, {position_.x, position_.y, position_.z});
    // A target at the node's own position or a zero localFront leaves the orientation untouched.
    if (len(dir) < 1e-12 || len(D3{localFront.x, localFront.y, localFront.z}) == 0)
        return;
    // The matrix's z column points away from the target because its −z axis must face it.
    D3 z = unit(D3{-dir.x, -dir.y, -dir.z});
    D3 x = crs({up.x, up.y, up.z}, z);
    // With up parallel to the look direction, the cross product vanishes and a fixed axis not
    // close to z supplies the roll.
    if (len(x) < 1e-9)
        x = crs(std::fabs(z.x) < 0.9 ? D3{1, 0, 0} : D3{0, 0, 1}, z);
    x = unit(x);
    D3 y = crs(z, x);
    // The columns x, y and z form an orthonormal right-handed basis, which is what
    // fromRotationMatrix expects.
    Mat4 r;
    r(0, 0) = float(x.x), r(1, 0) = float(x.y), r(2, 0) = float(x.z);
    r(0, 1) = float(y.x), r(1, 1) = float(y.y), r(2, 1) = float(y.z);
    r(0, 2) = float(z.x), r(1, 2) = float(z.y), r(2, 2) = float(z.z);
    // r turns −z onto the look direction; first turn the local front onto −z.
    setOrientation(Quat::fromRotationMatrix(r) * Quat::fromTo(localFront, {0, 0, -1}));
}

bool Node::isHiddenInTree() const {
    for (const Node* n = this; n; n = n->parent_)
        if (n->hidden_)
            return true;
    return false;
}

float Node::opacityInTree() const {
    // Example: 0.5 on this node under a parent at 0.5 gives 0.25.
    float o = 1;
    for (const Node* n = this; n; n = n->parent_)
        o *= n->opacity_;
    return o;
}

void Node::runAction(ActionPtr action) {
    // A null action is ignored.
    if (!action)
        return;
    auto run = std::make_unique<ActionRun>();
    std::vector<ActionPtr> pending{std::move(action)};
    // Flatten nested sequences into their leaves, in order.
    while (!pending.empty()) {
        // Children are pushed in reverse so the first is popped first. Sequence[A, Sequence[B, C],
        // D] gives the steps A, B, C, D.
        ActionPtr a = std::move(pending.back());
        pending.pop_back();
        if (a->kind() == Action::Kind::Sequence)
            pending.insert(pending.end(), a->actions().rbegin(), a->actions().rend());
        else
            run->steps.push_back(std::move(a));
    }
    actions_.push_back(std::move(run));
}

void Node::removeAllActions() {
    // Drops every queued run along with its progress.
    actions_.clear();
}

NodePtr addLightNode(const NodePtr& parent, LightPtr light, Vec3 position, Vec3 eulerAngles) {
    // The parent must be non-null. The setters run before attachment, so they do not reach the
    // parent's counters; only addChild bumps them.
    NodePtr node = Node::create();
    node->setLight(std::move(light));
    node->setPosition(position);
    node->setEulerAngles(eulerAngles);
    parent->addChild(node);
    return node;
}

} // namespace arena
