# Edits the classes protoc generated from LanternwaySchema.proto so that they
# follow the layer's rules (see PBLWGeneratedHooks.h). Run as
#   cmake -DHEADER=<.pb.h> -DSOURCE=<.pb.cc> -P PatchGeneratedSchema.cmake
# Each edit must apply: a protoc that generates other code stops the build.

function(lw_patch var pattern replacement what)
  string(REGEX MATCHALL "${pattern}" found "${${var}}")
  if(NOT found)
    message(FATAL_ERROR "PatchGeneratedSchema: no ${what} in the generated code")
  endif()
  string(REGEX REPLACE "${pattern}" "${replacement}" patched "${${var}}")
  set(${var} "${patched}" PARENT_SCOPE)
endfunction()

file(READ "${HEADER}" header)
lw_patch(header "#include <string>\n" "#include <string>\n\n#include \"policy/PBLWGeneratedHooks.h\"\n"
         "include of <string>")
# Singular string and bytes setters.
lw_patch(header "\\.(Set|SetBytes)\\(static_cast<ArgT0 &&>\\(arg0\\), args\\.\\.\\., GetArenaForAllocation\\(\\)\\)"
         ".\\1(::lwpb::wire::textOrEmpty(static_cast<ArgT0 &&>(arg0), args...), GetArenaForAllocation())"
         "string setter")
# C-string setters and adders of repeated strings.
lw_patch(header "GOOGLE_DCHECK\\(value != nullptr\\);\n( +_impl_\\.[a-z0-9_]+\\.(Add\\(\\)|Mutable\\(index\\)))->assign\\(value\\);"
         "\\1->assign(::lwpb::wire::textOrEmpty(value));" "C-string list setter")
# libprotobuf's parse calls, private in every class.
set(parse_calls
    ParseFromCodedStream ParsePartialFromCodedStream ParseFromZeroCopyStream ParsePartialFromZeroCopyStream
    ParseFromFileDescriptor ParsePartialFromFileDescriptor ParseFromIstream ParsePartialFromIstream
    MergePartialFromBoundedZeroCopyStream MergeFromBoundedZeroCopyStream ParseFromBoundedZeroCopyStream
    ParsePartialFromBoundedZeroCopyStream ParseFromString ParsePartialFromString ParseFromArray
    ParsePartialFromArray MergeFromCodedStream MergePartialFromCodedStream MergeFromString)
set(hidden " private:\n")
foreach(call IN LISTS parse_calls)
  string(APPEND hidden "  using ::PROTOBUF_NAMESPACE_ID::MessageLite::${call};\n")
endforeach()
lw_patch(header "(  // @@protoc_insertion_point\\(class_scope:[A-Za-z0-9_.]+\\)\n)" "${hidden} public:\n\\1"
         "class scope")
file(WRITE "${HEADER}" "${header}")

file(READ "${SOURCE}" source)
lw_patch(source "(\n  )(_this->_impl_\\._extensions_\\.MergeFrom\\()"
         "\\1::lwpb::wire::clearExtensionsSetIn(*_this, from);\\1\\2" "extension merge")
file(WRITE "${SOURCE}" "${source}")
