#pragma once

// The blur filter the stand-in offers in place of the OS's image-processing
// library: a box convolution over RGBA pixels, and a Gaussian-like blur made
// of three of them.

#include "platform/base/Export.h"
#include "platform/uikit/Bitmap.h"

namespace pf {

// The largest box side: sums of a row of it stay exact in 32 bits.
inline constexpr int kMaxBoxKernel = (1 << 23) - 1;

// Each channel of each pixel becomes the rounded mean of the KERNEL_WIDTH x
// KERNEL_HEIGHT pixels centred on it; pixels beyond an edge repeat the edge
// (the "edge extend" mode). Even, non-positive or larger than kMaxBoxKernel
// sizes are refused (answer false, DESTINATION untouched). Linear in the
// pixel count whatever the kernel size.
PF_EXPORT bool boxConvolve(const Bitmap& source, Bitmap& destination, int kernelWidth, int kernelHeight);

// The odd box size that three box passes need to approximate a Gaussian of
// RADIUS pixels (the usual 3·sqrt(2π)/4 rule); at least 1.
PF_EXPORT int boxSizeForGaussianRadius(double radius);

// Three box passes of boxSizeForGaussianRadius(RADIUS): a blur of about
// RADIUS pixels. An empty bitmap or a radius below half a pixel answers the
// source unchanged.
PF_EXPORT Bitmap blurBitmap(const Bitmap& source, double radius);

}  // namespace pf
