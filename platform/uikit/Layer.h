#pragma once

#include <memory>
#include <vector>

#include "platform/base/Export.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"
#include "platform/uikit/Geometry.h"

namespace pf {

// The runtime class "CALayer": the geometry a view's frame is made of
// (bounds, position of the centre, z position), its background colour, its
// contents (a UIImage) and the sublayer tree. Main thread
// only, as the views that own layers are.
//
// renderInContext: draws the layer into the current translation of a
// CGContext: the background colour over the bounds, then the contents
// scaled into them, then the visible sublayers in order of z position (equal
// ones in sublayer order). Layers are not clipped to their bounds.
class PF_EXPORT Layer : public Object {
 public:
  static Class* runtimeClass();

 private:
  friend struct LayerAccess;
  CGRect bounds_;
  CGPoint position_;
  double zPosition_ = 0;
  CGColor backgroundColor_;
  bool hidden_ = false;
  Id contents_;
  WeakId delegate_;
  std::weak_ptr<Layer> superlayer_;
  std::vector<std::shared_ptr<Layer>> sublayers_;
};

}  // namespace pf

namespace pf::msg::CALayer {
inline constinit const ClassMessage<Id()> layer{"layer"};
inline constinit const Message<CGRect()> bounds{"bounds"};
inline constinit const Message<void(const CGRect&)> setBounds{"setBounds:"};
inline constinit const Message<CGPoint()> position{"position"};
inline constinit const Message<void(const CGPoint&)> setPosition{"setPosition:"};
// The frame in the superlayer: position less half the bounds' size.
inline constinit const Message<CGRect()> frame{"frame"};
inline constinit const Message<void(const CGRect&)> setFrame{"setFrame:"};
inline constinit const Message<double()> zPosition{"zPosition"};
inline constinit const Message<void(double)> setZPosition{"setZPosition:"};
inline constinit const Message<CGColor()> backgroundColor{"backgroundColor"};
inline constinit const Message<void(const CGColor&)> setBackgroundColor{"setBackgroundColor:"};
inline constinit const Message<bool()> isHidden{"isHidden"};
inline constinit const Message<void(bool)> setHidden{"setHidden:"};
inline constinit const Message<Id()> contents{"contents"};
inline constinit const Message<void(const Id&)> setContents{"setContents:"};
// The view that owns the layer (not retained).
inline constinit const Message<Id()> delegate{"delegate"};
inline constinit const Message<void(const Id&)> setDelegate{"setDelegate:"};
inline constinit const Message<Id()> superlayer{"superlayer"};
inline constinit const Message<std::vector<Id>()> sublayers{"sublayers"};
inline constinit const Message<void(const Id&)> addSublayer{"addSublayer:"};
inline constinit const Message<void(const Id&, unsigned)> insertSublayerAtIndex{"insertSublayer:atIndex:"};
inline constinit const Message<void()> removeFromSuperlayer{"removeFromSuperlayer"};
inline constinit const Message<void(const Id& context)> renderInContext{"renderInContext:"};
}  // namespace pf::msg::CALayer

namespace pf::msg::CALayerDelegate {
// Sent to the layer's delegate that answers it when the layer's hidden state
// changed (with the layer): a window's place on screen follows it, however
// it was hidden or shown.
inline constinit const Message<void(const Id& layer)> layerDidChangeHidden{"_layerDidChangeHidden:"};
}  // namespace pf::msg::CALayerDelegate
