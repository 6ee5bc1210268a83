#pragma once

// Scene graph node with reference semantics: nodes are held by NodePtr, a parent owns its
// children in insertion order (the runtime export follows that order) and each child points
// back at its parent without owning it.

#include "scenegraph/camera.h"
#include "scenegraph/geometry.h"
#include "scenegraph/light.h"
#include "scenegraph/math.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace arena {

class Node;
class Action;
using NodePtr = std::shared_ptr<Node>;
using ActionPtr = std::shared_ptr<const Action>;
struct ActionRun;

class Node : public std::enable_shared_from_this<Node> {
public:
    Node();
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    static NodePtr create(std::string name = {});
    static NodePtr create(GeometryPtr geometry);

    const std::string& name() const { return name_; }
    void setName(std::string name);

    // Local transform = translate(position) · rotate(orientation) · scale · pivot⁻¹.
    Vec3 position() const { return position_; }
    void setPosition(Vec3 position);
    // x pitch, y yaw, z roll; the rotation is Ry·Rx·Rz. Reading back after setOrientation or
    // lookAt gives the angles recovered from the rotation.
    Vec3 eulerAngles() const { return euler_; }
    void setEulerAngles(Vec3 euler);
    Quat orientation() const { return orientation_; }
    void setOrientation(Quat orientation);
    Vec3 scale() const { return scale_; }
    void setScale(Vec3 scale);
    void setScale(float uniform) { setScale(Vec3{uniform, uniform, uniform}); }
    // The point (and frame) of the node's own content that sits at its position.
    const Mat4& pivot() const { return pivot_; }
    void setPivot(const Mat4& pivot);

    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    // Multiplies with the ancestors' opacity and the materials' transparency.
    float opacity() const { return opacity_; }
    void setOpacity(float opacity);

    const GeometryPtr& geometry() const { return geometry_; }
    void setGeometry(GeometryPtr geometry);
    const LightPtr& light() const { return light_; }
    void setLight(LightPtr light);
    const CameraPtr& camera() const { return camera_; }
    void setCamera(CameraPtr camera);

    // Tree. Adding a node that has a parent moves it; adding the node itself or one of its
    // ancestors throws std::invalid_argument (it would make a cycle).
    Node* parent() const { return parent_; }
    const std::vector<NodePtr>& children() const { return children_; }
    void addChild(NodePtr child);
    void insertChild(NodePtr child, std::size_t index);
    void removeFromParent();
    void removeAllChildren();
    // First direct child with that name (or, recursively, first in depth-first order).
    NodePtr childNamed(std::string_view name, bool recursively = false) const;
    // Every descendant (not this node), depth first, each node before its children, siblings
    // in insertion order. The tree must not be restructured during the walk.
    void enumerateChildNodes(const std::function<void(Node&)>& visit) const;
    // The same walk, stopped as soon as the visitor returns false; false when it was stopped.
    bool enumerateChildNodesWhile(const std::function<bool(Node&)>& visit) const;
    // The top of this node's tree (itself when it has no parent).
    Node* root();

    // A copy of this node and its subtree. Geometry, lights and cameras are shared with the
    // original (as are the geometry's materials); names, transforms, hidden and opacity are
    // copied; running actions are not.
    NodePtr clone() const;

    // Transforms.
    Mat4 transform() const;      // local to parent
    Mat4 worldTransform() const; // local to world (the top of the tree is the world)
    // Conversions between this node's space and another node's; null means world space.
    Vec3 convertPosition(Vec3 p, const Node* to = nullptr) const;
    Vec3 convertVector(Vec3 v, const Node* to = nullptr) const;
    Vec3 worldPosition() const;
    // Turns the node so that its localFront axis points at the world-space target, with the
    // world-space up as close to its local up as possible. When the look direction is parallel
    // to up, any valid roll is chosen. A target at the node's own position changes nothing.
    void lookAt(Vec3 target, Vec3 up = {0, 1, 0}, Vec3 localFront = {0, 0, -1});

    // Hidden here or above; opacity multiplied down from the top.
    bool isHiddenInTree() const;
    float opacityInTree() const;

    // Actions (see action.h). They run while advanceActions visits this node.
    void runAction(ActionPtr action);
    void removeAllActions();
    bool hasActions() const { return !actions_.empty(); }

    // Change counters for caches. revision() counts changes of this node's own fields;
    // subtreeRevision() also counts every change below it, including children added or
    // removed; subtreeContentRevision() does the same but ignores transform and opacity
    // changes, so static batches can survive moving nodes elsewhere in the tree.
    std::uint64_t revision() const { return revision_; }
    std::uint64_t subtreeRevision() const { return subtreeRevision_; }
    std::uint64_t subtreeContentRevision() const { return subtreeContentRevision_; }
    // Marks the node changed when something it refers to (a material, a light) was edited.
    void touch() { changed(true); }

private:
    friend void advanceActions(Node& root, double time);
    void changed(bool content);
    void detachChild(Node* child);
    void updateOrientationFromEuler();

    std::string name_;
    Vec3 position_;
    Vec3 euler_;
    Quat orientation_;
    Vec3 scale_{1, 1, 1};
    Mat4 pivot_;
    bool hidden_ = false;
    float opacity_ = 1;
    GeometryPtr geometry_;
    LightPtr light_;
    CameraPtr camera_;
    Node* parent_ = nullptr;
    std::vector<NodePtr> children_;
    std::vector<std::unique_ptr<ActionRun>> actions_;
    std::uint64_t revision_ = 0;
    std::uint64_t subtreeRevision_ = 0;
    std::uint64_t subtreeContentRevision_ = 0;
};

// A node carrying `light`, placed and turned as given, added as the last child of `parent`.
NodePtr addLightNode(const NodePtr& parent, LightPtr light, Vec3 position = {}, Vec3 eulerAngles = {});

} // namespace arena
