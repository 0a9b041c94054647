/*
 * Implements a view that draws by handing its image to its layer as contents. The initializer and
 * the setter both end in ImageViewAccess::set, so the stored image and the layer's contents change
 * together. Only the initializer takes the frame from the image; setting another image later
 * leaves the frame alone.
 */
#include "platform/uikit/ImageView.h"

#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/Image.h"

namespace pf {
namespace imageView = msg::UIImageView;

struct ImageViewAccess {
  static void set(ImageView* self, const Id& image) {
    self->image_ = image;
    msg::CALayer::setContents(msg::UIView::layer(self), image);
  }
  // A null image counts as zero by zero, so a view made without one starts with an empty frame.
  static CGSize sizeOf(const Id& image) { return image ? msg::UIImage::size(image) : CGSize{}; }
};

std::shared_ptr<ImageView> ImageView::make(const Id& image) {
  return objectAs<ImageView>(imageView::initWithImage(msg::NSObject::alloc(runtimeClass()), image));
}

Class* ImageView::runtimeClass() {
  using A = ImageViewAccess;
  static Class* cls =
      ClassBuilder("UIImageView", View::runtimeClass())
          .native<ImageView>()
          .method(imageView::initWithImage,
                  [](ImageView* self, Sel, const Id& image) {
                    Id me = msg::UIView::initWithFrame(self, CGRect{{0, 0}, A::sizeOf(image)});
                    // Sent as a message, so a subclass that overrides setImage: sees the first
                    // image too.
                    imageView::setImage(me, image);
                    return me;
                  })
          .method(imageView::image, [](ImageView* self, Sel) { return self->image_; })
          .method(imageView::setImage, [](ImageView* self, Sel, const Id& image) { A::set(self, image); })
          .build();
  return cls;
}

PF_REGISTER_CLASS("UIImageView", &ImageView::runtimeClass);

}  // namespace pf
