/*
 * Keeps one encrypted activity record on the general pasteboard. Writing seals the record and
 * swaps it in among the other items; reading finds it by its type and opens it with the same key.
 */
#include "engine/activity/LWActivityLoggerSharedRecord.h"

#include "base/LWLog.h"
#include "keys/Tools/LWCryptoData.h"
#include "platform/uikit/Pasteboard.h"

namespace {
namespace pb = pf::msg::UIPasteboard;
}

void LWActivitySharedRecord::writeActivityData(pf::ByteView packed, const pf::SecretBytes* key) {
  if (!key) return;
  // Sealing comes before the pasteboard is touched, so a failure leaves the earlier record in
  // place.
  auto sealed = LWAES256GCMEncryptBundle(pf::ByteView(key->data(), key->size()), packed);
  if (!sealed) return;
  pf::Id pasteboard = pf::Pasteboard::general();
  pf::PasteboardItems items;
  // setItems replaces the whole contents, so the other items are collected to be handed back with
  // the new record.
  for (pf::PasteboardItem& item : pb::items(pasteboard)) {
    if (!item.contains(kLWActivityPasteboardType)) items.push_back(std::move(item));
  }
  pf::PasteboardItem record;
  record.set(kLWActivityPasteboardType, pf::Bytes(pf::ByteView(sealed->data(), sealed->size())));
  items.push_back(std::move(record));
  pb::setItems(pasteboard, items);
}

std::optional<std::vector<pf::Bytes>> LWActivitySharedRecord::readActivitiesWithKey(const pf::SecretBytes* key) {
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Reading activity from pasteboard with key starting with %@",
                      LWLog::redactBytes(key ? pf::ByteView(key->data(), key->size()) : pf::ByteView()));
  if (!key) return std::nullopt;
  auto found = pb::dataForPasteboardTypeInItemSet(pf::Pasteboard::general(), kLWActivityPasteboardType, std::nullopt);
  std::vector<pf::Bytes> records;
  if (!found || found->empty()) return records;
  // Only the first match is tried; a record that does not open gives an empty list.
  auto opened = LWAES256GCMDecryptBundle(pf::ByteView(key->data(), key->size()), found->front());
  if (opened) records.emplace_back(opened->view());
  return records;
}
