// The disk recall key digest. Expected digests were computed with Python's hashlib:
//   hashlib.sha256(b"vellumo-disk-recall-v1:" + key.lower().encode()).hexdigest()
#include "agents/disk_recall_key.h"

#include <gtest/gtest.h>

#include <string>

#include "secret_scan.h"

namespace vellumo::agents {
namespace {

// The tests turn a conversation key into a digest that does not depend on letter case, and refuse
// keys of the wrong form. Keys that pass are compared with fixed digests, and refused ones share a
// single error text.
const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kDigest = "cc966c6e8bf9bf973fd677170690fb30e2bc6ca3358192f64466af4dda169e5c";
// One differing character at the end is enough to pass, while 64 times the same letter is refused
// below.
const std::string kNearlyRepeated = std::string(63, 'a') + "b";
const std::string kNearlyRepeatedDigest =
    "0db4f9b96ea6fa250b69c54e82740f58e9c5d4c7f0a4659842ffedea2259d5bc";

using DiskRecallKey = SecretScanTest;

TEST_F(DiskRecallKey, DigestIgnoresLetterCase) {
  remember_secret(kKey);
  remember_secret(kNearlyRepeated);
  EXPECT_EQ(disk_recall_key_digest(kKey).value(), kDigest);
  EXPECT_EQ(disk_recall_key_digest(ascii_upper(kKey)).value(), kDigest);
  EXPECT_EQ(disk_recall_key_digest(kNearlyRepeated).value(), kNearlyRepeatedDigest);
}

TEST_F(DiskRecallKey, RefusesKeysThatAreNotUniqueSixtyFourHex) {
  remember_secret(kKey);
  // The keys starting with "g" and with a blank still have 64 characters, so they fail on that
  // character and not on length. The blank is not trimmed away.
  for (const std::string& key :
       {std::string(64, 'a'), std::string(64, 'F'), std::string(64, '0'), kKey.substr(1),
        kKey + "0", "g" + kKey.substr(1), " " + kKey.substr(1), std::string()}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(error_of(disk_recall_key_digest(key)),
              "Disk recall requires a unique random 64-hex-character conversation key");
  }
}

}  // namespace
}  // namespace vellumo::agents
