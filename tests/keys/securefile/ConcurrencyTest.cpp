/*
 * Runs writers and short-lived readers against the secure-file calls at once, to show that
 * descriptors do not disturb each other. The threads only count what goes wrong; the main thread
 * judges the totals after joining them all.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/keys/securefile/SecureFileTestSupport.h"

namespace {

class SecureFileConcurrency : public sftest::SecureFileTest {};

// Writers and readers on their own descriptors and files, while other
// threads open and close descriptors on a shared file as fast as they can:
// every byte reads back as written and every churned descriptor sees the
// shared file whole.
TEST_F(SecureFileConcurrency, OwnDescriptorsWithOpenAndCloseChurn) {
  constexpr int kWriters = 4;
  constexpr int kChurners = 3;
  constexpr int kRounds = 20;
  const pf::Bytes shared = pattern(20000, 77);
  ASSERT_TRUE(writeFile(path("shared"), shared));
  std::atomic<int> wrong{0}, churned{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) {
    // The index is captured by value because the loop changes it while threads run; everything
    // else is shared by reference and outlives the joins. Odd threads use the group's keys, even
    // ones the app's.
    threads.emplace_back([&, t] {
      const std::string p = path("own" + std::to_string(t));
      const int fd =
          LWSharedSecureFileOpen(p.c_str(), t % 2 ? "group.example.shared" : nullptr, O_CREAT | O_RDWR, 0600);
      if (fd < 0) {
        wrong++;
        return;
      }
      pf::Bytes expected;
      for (int r = 0; r < kRounds; ++r) {
        // Pieces grow from 5000 to 23943 bytes, and since rounds stay below 100 no two pieces
        // share a seed.
        const pf::Bytes piece = pattern(5000 + 997 * r, static_cast<unsigned>(t * 100 + r));
        if (LWSecureFileWrite(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) wrong++;
        expected.append(piece);
        pf::Bytes back(expected.size());
        // Reading at offset 0 must not move the descriptor's position, or the next round's write
        // would not append.
        if (LWSecureFilePread(fd, back.data(), back.size(), 0) != static_cast<ssize_t>(back.size()) || back != expected)
          wrong++;
      }
      LWSecureFileClose(fd);
    });
  }
  for (int t = 0; t < kChurners; ++t) {
    threads.emplace_back([&] {
      while (!stop) {
        const int fd = LWSecureFileOpen(path("shared").c_str(), O_RDONLY);
        if (fd < 0) {
          wrong++;
          continue;
        }
        pf::Bytes back(shared.size());
        if (LWSecureFileRead(fd, back.data(), back.size()) != static_cast<ssize_t>(back.size()) || back != shared)
          wrong++;
        if (LWSecureFileLastError(fd) != 0) wrong++;
        LWSecureFileClose(fd);
        churned++;
      }
    });
  }
  // Writers finish first, so the churn lasts as long as they do.
  for (int t = 0; t < kWriters; ++t) threads[t].join();
  stop = true;
  for (std::size_t t = kWriters; t < threads.size(); ++t) threads[t].join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_GT(churned.load(), kChurners);
}

}  // namespace
