#include "platform/uikit/Layer.h"

#include <algorithm>

#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/uikit/GraphicsContext.h"

namespace pf {

struct LayerAccess {
  static void detach(Layer* layer) {
    auto parent = layer->superlayer_.lock();
    layer->superlayer_.reset();
    if (!parent) return;
    auto& siblings = parent->sublayers_;
    siblings.erase(
        std::remove_if(siblings.begin(), siblings.end(), [layer](const auto& s) { return s.get() == layer; }),
        siblings.end());
  }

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

  static void setFrame(Layer* l, const CGRect& frame) {
    l->bounds_.size = frame.size;
    l->position_ = {frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
  }

  static void render(Layer* self, GraphicsContext& context) {
    if (self->hidden_) return;
    CGRect own{{0, 0}, self->bounds_.size};
    context.fill(own, self->backgroundColor_);
    if (self->contents_) context.draw(bitmapOfImage(self->contents_), own);
    std::vector<std::shared_ptr<Layer>> children = self->sublayers_;
    std::stable_sort(children.begin(), children.end(),
                     [](const auto& a, const auto& b) { return a->zPosition_ < b->zPosition_; });
    for (const auto& child : children) {
      CGPoint saved = context.translation();
      CGRect at = frame(child.get());
      context.translate(at.origin.x - self->bounds_.origin.x, at.origin.y - self->bounds_.origin.y);
      msg::CALayer::renderInContext(child, retain(&context));
      context.setTranslation(saved);
    }
  }
};

Class* Layer::runtimeClass() {
  namespace m = msg::CALayer;
  using A = LayerAccess;
  static Class* cls =
      ClassBuilder("CALayer")
          .native<Layer>()
          .method(m::layer, [](Class* self, Sel) -> Id { return classCreateInstance(self); })
          .method(m::bounds, [](Layer* self, Sel) { return self->bounds_; })
          .method(m::setBounds, [](Layer* self, Sel, const CGRect& bounds) { self->bounds_ = bounds; })
          .method(m::position, [](Layer* self, Sel) { return self->position_; })
          .method(m::setPosition, [](Layer* self, Sel, const CGPoint& position) { self->position_ = position; })
          .method(m::frame, [](Layer* self, Sel) { return A::frame(self); })
          .method(m::setFrame, [](Layer* self, Sel, const CGRect& frame) { A::setFrame(self, frame); })
          .method(m::zPosition, [](Layer* self, Sel) { return self->zPosition_; })
          .method(m::setZPosition, [](Layer* self, Sel, double z) { self->zPosition_ = z; })
          .method(m::backgroundColor, [](Layer* self, Sel) { return self->backgroundColor_; })
          .method(m::setBackgroundColor, [](Layer* self, Sel, const CGColor& c) { self->backgroundColor_ = c; })
          .method(m::isHidden, [](Layer* self, Sel) { return self->hidden_; })
          .method(m::setHidden, [](Layer* self, Sel, bool hidden) { self->hidden_ = hidden; })
          .method(m::contents, [](Layer* self, Sel) { return self->contents_; })
          .method(m::setContents, [](Layer* self, Sel, const Id& contents) { self->contents_ = contents; })
          .method(m::delegate, [](Layer* self, Sel) { return self->delegate_.lock(); })
          .method(m::setDelegate, [](Layer* self, Sel, const Id& delegate) { self->delegate_ = delegate; })
          .method(m::superlayer, [](Layer* self, Sel) -> Id { return self->superlayer_.lock(); })
          .method(m::sublayers,
                  [](Layer* self, Sel) { return std::vector<Id>(self->sublayers_.begin(), self->sublayers_.end()); })
          .method(m::addSublayer, [](Layer* self, Sel, const Id& child) { A::insert(self, child, SIZE_MAX); })
          .method(m::insertSublayerAtIndex,
                  [](Layer* self, Sel, const Id& child, unsigned index) { A::insert(self, child, index); })
          .method(m::removeFromSuperlayer,
                  [](Layer* self, Sel) {
                    Id keep = retain(self);
                    A::detach(self);
                  })
          .method(m::renderInContext,
                  [](Layer* self, Sel, const Id& context) {
                    if (auto target = objectAs<GraphicsContext>(context.get())) A::render(self, *target);
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("CALayer", &Layer::runtimeClass);

}  // namespace pf
