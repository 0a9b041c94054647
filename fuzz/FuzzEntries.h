#pragma once

// The fuzz entry points: each feeds one input to a reader of outside bytes
// and checks what the reader promises beyond not crashing (a refusal says
// why, whatever is accepted writes back and reads again the same). A broken
// promise ends the process with a message, which both libFuzzer and the
// corpus test report. They answer 0, as libFuzzer expects.
//
// The libFuzzer programs (FuzzerMain.cpp) and the corpus test
// (tests/fuzz/) call the same functions.

#include <cstddef>
#include <cstdint>

// Property lists, binary and XML (pf::Plist::read).
int lwFuzzPlist(const std::uint8_t* data, std::size_t size);
// URL texts (pf::URL, pf::URLComponents, percent-decoding).
int lwFuzzURL(const std::uint8_t* data, std::size_t size);
// The wire schema's root messages (lwpb parse and merge).
int lwFuzzWire(const std::uint8_t* data, std::size_t size);
// The keychain file body (pf::detail::decodeKeychainItems).
int lwFuzzKeychain(const std::uint8_t* data, std::size_t size);
// Keyed archives (NSKeyedUnarchiver with secure coding over the value classes).
int lwFuzzKeyedArchive(const std::uint8_t* data, std::size_t size);
// Wrapped keystores ("QVKI"): the framing and the keystore list inside.
int lwFuzzWrappedKeystore(const std::uint8_t* data, std::size_t size);
// Wrapped documents ("QVFE"): the framing (LWReadWrappedDocumentParts).
int lwFuzzWrappedDocument(const std::uint8_t* data, std::size_t size);
// Secure-file headers (LWSFBValidateHdr) under fixed keys.
int lwFuzzSecureFileHeader(const std::uint8_t* data, std::size_t size);
// Images, PNG or JPEG (UIImage's decoders, and its encoders on what they read).
int lwFuzzImage(const std::uint8_t* data, std::size_t size);
// The query of the client app's check-in answer (LWReadBusAnswerQuery).
int lwFuzzBusAnswer(const std::uint8_t* data, std::size_t size);
// A pasteboard's file as the device's pasteboard store reads it.
int lwFuzzPasteboardStore(const std::uint8_t* data, std::size_t size);
// A drag load request file as the serving source handles it (pf::detail::takeDragRequest).
int lwFuzzDragLoadRequest(const std::uint8_t* data, std::size_t size);
// A drag load answer file as the waiting receiver takes and replays it.
int lwFuzzDragLoadAnswer(const std::uint8_t* data, std::size_t size);
// The device's drag session file as a drop in another process reads it.
int lwFuzzDragSession(const std::uint8_t* data, std::size_t size);
// An extension request file, with files handed over beside it, as the
// extension's process takes it (pf::detail::takeExtensionRequest).
int lwFuzzExtensionRequest(const std::uint8_t* data, std::size_t size);
// The example gateway's file, as the example client app reads it
// (example::parseGatewayText).
int lwFuzzGatewayFile(const std::uint8_t* data, std::size_t size);
// The policy file, as the reference client app reads it
// (example::parsePolicyText).
int lwFuzzPolicyFile(const std::uint8_t* data, std::size_t size);
