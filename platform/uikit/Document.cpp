/*
 * Saves a document as a chain of runtime messages, so a subclass can replace a single step and
 * keep the rest. A save request is queued on the main queue, where the contents are asked for,
 * written and, on success, the new URL is adopted. The URL held by the document is shared state:
 * the write step reads it as the old location, and the save changes it afterwards.
 */
#include "platform/uikit/Document.h"

#include "platform/dispatch/Queue.h"
#include "platform/files/FileErrors.h"
#include "platform/files/FileOps.h"
#include "platform/foundation/Error.h"
#include "platform/objects/FileWrapper.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"

namespace pf {
namespace {

namespace doc = msg::UIDocument;

// Returns false so that a failing step can return this call directly; a caller that passes no
// error slot still gets the false.
bool failDocumentWrite(ErrorOut error) {
  if (error) *error = Error(NSCocoaErrorDomain, NSFileWriteUnknownError);
  return false;
}

// The kind of contents picks the writer. The original URL matters to a file wrapper alone, as
// plain data is written without it.
bool writeContents(const Id& contents, const URL& url, const std::optional<URL>& original, ErrorOut error) {
  if (const Data* data = objectAs<Data>(contents.get()))
    return Data::writeBytesToURL(data->bytes(), url, NSDataWritingAtomic, error);
  if (objectAs<FileWrapper>(contents.get()))
    return msg::NSFileWrapper::writeToURLOptionsOriginalContentsURL(contents, url, NSFileWrapperWritingAtomic, original,
                                                                    error);
  return failDocumentWrite(error);
}

// The save's steps, each through the runtime, on the main queue.
bool saveNow(Document* self, const URL& url, std::int64_t operation) {
  // Filled by the steps below, but it goes no further than this function: the completion receives
  // just a bool.
  std::optional<Error> error;
  Id contents = doc::contentsForType(self, doc::fileType(self), &error);
  if (!contents) return false;
  if (!doc::writeContentsAndAttributesSafelyToURL(self, contents, PlistDictionary{}, url, operation, &error))
    return false;
  // Must follow the write, which takes the old value as the original location. A failed save
  // returns earlier and leaves the document at its old URL.
  self->fileURL = url;
  return true;
}

}  // namespace

Class* Document::runtimeClass() {
  static Class* cls =
      ClassBuilder("UIDocument")
          .native<Document>()
          .method(doc::initWithFileURL,
                  [](Document* self, Sel, const URL& url) -> Id {
                    self->fileURL = url;
                    return retain(self);
                  })
          .method(doc::fileURL, [](Document* self, Sel) { return self->fileURL; })
          .method(doc::fileType, [](Document*, Sel) { return std::string(kDocumentDefaultFileType); })
          .method(doc::contentsForType,
                  [](Document*, Sel, const std::string&, ErrorOut error) -> Id {
                    failDocumentWrite(error);
                    return nullptr;
                  })
          .method(doc::saveToURL,
                  [](Document* self, Sel, const URL& url, std::int64_t operation, std::function<void(bool)> done) {
                    // The block runs after this method has returned, so it holds copies of the
                    // arguments and a reference that keeps the document alive until then.
                    mainQueue()->async([document = retainAs(self), url, operation, done = std::move(done)] {
                      const bool saved = saveNow(document.get(), url, operation);
                      // Calling an empty std::function would throw.
                      if (done) done(saved);
                    });
                  })
          .method(doc::writeContentsAndAttributesSafelyToURL,
                  [](Document* self, Sel, const Id& contents, const PlistDictionary&, const URL& url,
                     std::int64_t operation, ErrorOut error) -> bool {
                    std::optional<URL> original;
                    // An original exists only when a file is already there: the first save of a
                    // new document passes none, the next one passes the current URL.
                    if (self->fileURL && self->fileURL->isFileURL() && files::itemExists(self->fileURL->path()))
                      original = self->fileURL;
                    return doc::writeContentsToURL(self, contents, url, operation, original, error);
                  })
          .method(
              doc::writeContentsToURL,
              [](Document*, Sel, const Id& contents, const URL& url, std::int64_t, const std::optional<URL>& original,
                 ErrorOut error) -> bool { return writeContents(contents, url, original, error); })
          .build();
  return cls;
}

PF_REGISTER_CLASS("UIDocument", &Document::runtimeClass);

}  // namespace pf
