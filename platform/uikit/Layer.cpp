/*
 * Implements the runtime class CALayer: messages read or change a layer's stored geometry, look
 * and place in a tree, and rendering walks that tree into a graphics context. Changes to the tree
 * go through one detaching and one inserting routine, so that a parent's list and a child's link
 * back stay in step. The frame is not stored but computed from position and bounds. Drawing passes
 * from parent to child by message, with the context's translation carrying the child's place.
 */
#include "platform/uikit/Layer.h"

#include <algorithm>

#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/uikit/GraphicsContext.h"

namespace pf {

// A parent owns its sublayers while a child points back weakly, so these links alone make no
// ownership cycle.
struct LayerAccess {
  static void detach(Layer* layer) {
    auto parent = layer->superlayer_.lock();
    // Cleared before the parent is tested, so a link to a parent already gone is dropped too.
    layer->superlayer_.reset();
    if (!parent) return;
    auto& siblings = parent->sublayers_;
    siblings.erase(
        std::remove_if(siblings.begin(), siblings.end(), [layer](const auto& s) { return s.get() == layer; }),
        siblings.end());
  }

  // A child that already has a parent is moved. INDEX counts positions after the child was taken
  // out, and one past the end means the end: moving a to 3 in [a, b, c] detaches it, clamps 3 to 2
  // and gives [b, c, a].
  static void insert(Layer* self, const Id& child, std::size_t index) {
    auto layer = objectAs<Layer>(child);
    if (!layer || layer.get() == self) return;
    Id keep = child;  // detaching may drop the last other reference
    detach(layer.get());
    index = std::min(index, self->sublayers_.size());
    self->sublayers_.insert(self->sublayers_.begin() + static_cast<std::ptrdiff_t>(index), layer);
    layer->superlayer_ = retainAs(self);
  }

  static CGRect frame(const Layer* l) {
    return CGRect{{l->position_.x - l->bounds_.size.width / 2, l->position_.y - l->bounds_.size.height / 2},
                  l->bounds_.size};
  }

  // Frame {10, 20, 30, 40} gives size 30 by 40 and position (25, 40); the bounds' origin is kept.
  static void setFrame(Layer* l, const CGRect& frame) {
    l->bounds_.size = frame.size;
    l->position_ = {frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
  }

  static void render(Layer* self, GraphicsContext& context) {
    // Returning here leaves out the sublayers as well, whatever their own hidden state.
    if (self->hidden_) return;
    CGRect own{{0, 0}, self->bounds_.size};
    context.fill(own, self->backgroundColor_);
    if (self->contents_) context.draw(bitmapOfImage(self->contents_), own);
    // Sorting a copy leaves the sublayer order itself unchanged and keeps the children alive while
    // they draw.
    std::vector<std::shared_ptr<Layer>> children = self->sublayers_;
    std::stable_sort(children.begin(), children.end(),
                     [](const auto& a, const auto& b) { return a->zPosition_ < b->zPosition_; });
    for (const auto& child : children) {
      CGPoint saved = context.translation();
      CGRect at = frame(child.get());
      // The bounds' origin shifts the sublayers: a child frame at x 40 under bounds starting at x
      // 10 is drawn 30 from the parent's left edge.
      context.translate(at.origin.x - self->bounds_.origin.x, at.origin.y - self->bounds_.origin.y);
      // Sent as a message, so that a subclass's own drawing method is used.
      msg::CALayer::renderInContext(child, retain(&context));
      context.setTranslation(saved);
    }
  }
};

Class* Layer::runtimeClass() {
  namespace caLayer = msg::CALayer;
  using A = LayerAccess;
  static Class* cls =
      ClassBuilder("CALayer")
          .native<Layer>()
          .method(caLayer::layer, [](Class* self, Sel) -> Id { return classCreateInstance(self); })
          .method(caLayer::bounds, [](Layer* self, Sel) { return self->bounds_; })
          .method(caLayer::setBounds, [](Layer* self, Sel, const CGRect& bounds) { self->bounds_ = bounds; })
          .method(caLayer::position, [](Layer* self, Sel) { return self->position_; })
          .method(caLayer::setPosition, [](Layer* self, Sel, const CGPoint& position) { self->position_ = position; })
          .method(caLayer::frame, [](Layer* self, Sel) { return A::frame(self); })
          .method(caLayer::setFrame, [](Layer* self, Sel, const CGRect& frame) { A::setFrame(self, frame); })
          .method(caLayer::zPosition, [](Layer* self, Sel) { return self->zPosition_; })
          .method(caLayer::setZPosition, [](Layer* self, Sel, double z) { self->zPosition_ = z; })
          .method(caLayer::backgroundColor, [](Layer* self, Sel) { return self->backgroundColor_; })
          .method(caLayer::setBackgroundColor, [](Layer* self, Sel, const CGColor& c) { self->backgroundColor_ = c; })
          .method(caLayer::isHidden, [](Layer* self, Sel) { return self->hidden_; })
          .method(caLayer::setHidden,
                  [](Layer* self, Sel, bool hidden) {
                    // Setting the same value again sends nothing to the delegate.
                    if (self->hidden_ == hidden) return;
                    // Stored before the delegate is told, so that it reads the new state.
                    self->hidden_ = hidden;
                    Id owner = self->delegate_.lock();
                    if (owner && respondsToSelector(owner.get(), msg::CALayerDelegate::layerDidChangeHidden))
                      msg::CALayerDelegate::layerDidChangeHidden(owner, retain(self));
                  })
          .method(caLayer::contents, [](Layer* self, Sel) { return self->contents_; })
          .method(caLayer::setContents, [](Layer* self, Sel, const Id& contents) { self->contents_ = contents; })
          .method(caLayer::delegate, [](Layer* self, Sel) { return self->delegate_.lock(); })
          .method(caLayer::setDelegate, [](Layer* self, Sel, const Id& delegate) { self->delegate_ = delegate; })
          .method(caLayer::superlayer, [](Layer* self, Sel) -> Id { return self->superlayer_.lock(); })
          .method(caLayer::sublayers,
                  [](Layer* self, Sel) { return std::vector<Id>(self->sublayers_.begin(), self->sublayers_.end()); })
          .method(caLayer::addSublayer, [](Layer* self, Sel, const Id& child) { A::insert(self, child, SIZE_MAX); })
          .method(caLayer::insertSublayerAtIndex,
                  [](Layer* self, Sel, const Id& child, unsigned index) { A::insert(self, child, index); })
          .method(caLayer::removeFromSuperlayer,
                  [](Layer* self, Sel) {
                    // The parent's list may hold the last reference, so this one keeps the layer
                    // alive until the method returns.
                    Id keep = retain(self);
                    A::detach(self);
                  })
          .method(caLayer::renderInContext,
                  [](Layer* self, Sel, const Id& context) {
                    if (auto target = objectAs<GraphicsContext>(context.get())) A::render(self, *target);
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("CALayer", &Layer::runtimeClass);

}  // namespace pf
