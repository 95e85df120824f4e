/*
 * Checks the base hashing helpers against fixed digests and against each other: one-shot calls,
 * hex variants and streams must agree on the same input. Most tests walk a local table, and
 * SCOPED_TRACE tags a failure with its row while EXPECT lets the later rows run. The stream tests
 * feed uneven pieces and move the stream before finish(), so buffered input and running state must
 * survive both. Random bytes have no expected value, so that test checks properties of the output
 * instead.
 */
#include "base/hashing.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vellumo {
namespace {

// The parentheses pick the count-and-character constructor; braces would ask for a list of two
// characters. repeat('\x0b', 20) gives 20 bytes of 0x0b.
std::string repeat(char byte, std::size_t count) { return std::string(count, byte); }

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string in;
    const char* hex;
  };
  // Inputs of 0, 3 and 56 bytes. SHA-256 padding adds at least one byte and an 8-byte length, so
  // 56 + 9 = 65 no longer fits one 64-byte block and the last case needs a second one.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sha256_hex(c.in), c.hex);
    EXPECT_EQ(to_hex(sha256(c.in)), c.hex);
  }
}

TEST(Sha256, StreamInPiecesMatchesOneShot) {
  // One million "a": the long message of the SHA-2 test suite, fed in uneven pieces.
  const std::string million = repeat('a', 1'000'000);
  Sha256Stream stream;
  // Pieces run 1, 4, 13, 40, 121, 364, 1093, 3280, 1922 and so on, so the cuts fall at varying
  // offsets within a block. pos must advance by the old piece before piece is recomputed, or bytes
  // would be skipped. The + 1 keeps piece at 1 or more, so the loop always moves on.
  for (std::size_t pos = 0, piece = 1; pos < million.size();
       pos += piece, piece = piece * 3 % 7919 + 1) {
    // substr shortens the last piece to what is left, and pos < size() keeps it from throwing.
    stream.update(std::string_view(million).substr(pos, piece));
  }
  // Moved after the last update and before finish(): the digest comes out right only if the move
  // carries the whole state along. From here on only the new object is used.
  Sha256Stream moved = std::move(stream);
  EXPECT_EQ(to_hex(moved.finish()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(sha256_hex(million),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(HmacSha256, StandardTestVectors) {
  // Bytes 0x01 to 0x19, 25 in all. This key starts at 1, unlike the SipHash keys below, which
  // start at 0.
  std::string counting_key;
  for (char byte = 1; byte <= 25; ++byte) {
    counting_key.push_back(byte);
  }
  struct Case {
    const char* name;
    std::string key;
    std::string data;
    const char* hex;
  };
  // HMAC pads a key shorter than the 64-byte block with zeros and hashes a longer one first. The
  // 20-byte keys take the first way, the 131-byte keys the second, and the empty key becomes a
  // block of zeros only.
  const Case cases[] = {
      {"case 1", repeat('\x0b', 20), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"case 2", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"case 3", repeat('\xaa', 20), repeat('\xdd', 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"case 4", counting_key, repeat('\xcd', 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"case 6", repeat('\xaa', 131), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"case 7", repeat('\xaa', 131),
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {"empty key and data", "", "",
       "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hmac_sha256_hex(c.key, c.data), c.hex);
    EXPECT_EQ(to_hex(hmac_sha256(c.key, c.data)), c.hex);
  }
}

// Input of a SipHash case: the bytes 0, 1, 2, ... (mod 251), `length` of them.
std::string counting_bytes(std::size_t length) {
  std::string bytes;
  for (std::size_t i = 0; i < length; ++i) {
    // With a period of 251, which is odd, the pattern never lines up with 8-byte words: byte 250
    // is 250, byte 251 is 0 again and byte 256 is 5. Swapped or repeated words therefore change
    // the input.
    bytes.push_back(static_cast<char>(i % 251));
  }
  return bytes;
}

// Expected values come from two independent implementations: with the zero key, CPython 3.11's
// hash() of bytes under PYTHONHASHSEED=0 (SipHash-1-3, masked to 64 bits); with the key
// 00 01 .. 0f, a reference implementation that reproduces the published SipHash-2-4 vectors
// when run with two and four rounds.
TEST(SipHash13, MatchesIndependentImplementations) {
  // The last two fields are expected hashes, named after the key they belong to; they are not
  // keys.
  struct Case {
    std::size_t length;
    std::uint64_t zero_key;
    std::uint64_t counting_key;
  };
  // SipHash reads 8-byte words and puts the leftover bytes into a last word together with the
  // length modulo 256. Lengths 1 to 20 meet each leftover count from 0 to 7 at least twice, 63 to
  // 65 straddle a word boundary, and 1000 exceeds what the length byte holds (1000 mod 256 = 232).
  const Case cases[] = {
      {1, 0x68a914128e01e473ULL, 0xc9f49bf37d57ca93ULL},
      {2, 0x010bac45c41e3669ULL, 0x82cb9b024dc7d44dULL},
      {3, 0x4d4c9a4a8ef6e0adULL, 0x8bf80ab8e7ddf7fbULL},
      {4, 0x7cc43f98813e4dbdULL, 0xcf75576088d38328ULL},
      {5, 0x5abe2169dff36275ULL, 0xdef9d52f49533b67ULL},
      {6, 0xe3c25f87624f1cdbULL, 0xc50d2b50c59f22a7ULL},
      {7, 0x2f098ab0c751325aULL, 0xd3927d989bb11140ULL},
      {8, 0xead411e67ebe2eeaULL, 0x369095118d299a8eULL},
      {9, 0x75927f9d95124362ULL, 0x25a48eb36c063de4ULL},
      {10, 0xaf9f77a65ab51a1dULL, 0x79de85ee92ff097fULL},
      {11, 0xfe64ce8b6617fcffULL, 0x70c118c1f94dc352ULL},
      {12, 0xa6baf4fb0f9fe1c2ULL, 0x78a384b157b4d9a2ULL},
      {13, 0xa0cf3211850f8e0dULL, 0x306f760c1229ffa7ULL},
      {14, 0x7f86049379fbfe67ULL, 0x605aa111c0f95d34ULL},
      {15, 0xf30eb725bb91c9eaULL, 0xd320d86d2a519956ULL},
      {16, 0x8972188433a5c5b7ULL, 0xcc4fdd1a7d908b66ULL},
      {17, 0x4883c49a2c009c1dULL, 0x9cf2689063dbd80cULL},
      {18, 0xadc2c0b63044067dULL, 0x8ffc389cb473e63eULL},
      {19, 0x091f4a3329f87d19ULL, 0xf21f9de58d297d1cULL},
      {20, 0x639e355ae68c0100ULL, 0xc0dc2f46a6cce040ULL},
      {63, 0x385d3e39e5f37359ULL, 0x9d199062b7bbb3a8ULL},
      {64, 0x75e05fd5bbc870c6ULL, 0xf17997ec4b4a6065ULL},
      {65, 0x9551550c825974c6ULL, 0x5e1e6109660f720eULL},
      {1000, 0xa5c99acabaf7b2faULL, 0xd77fd9228db4050aULL},
  };
  const SipHashKey zero{};
  SipHashKey counting{};
  for (std::size_t i = 0; i < counting.size(); ++i) {
    counting[i] = static_cast<std::uint8_t>(i);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string bytes = counting_bytes(c.length);
    EXPECT_EQ(siphash13(zero, bytes), c.zero_key);
    EXPECT_EQ(siphash13(counting, bytes), c.counting_key);
  }
  EXPECT_EQ(siphash13(zero, "abc"), 0xc03bc3a0042630f2ULL);
}

TEST(SipHash13, StreamInPiecesMatchesOneShot) {
  SipHashKey counting{};
  for (std::size_t i = 0; i < counting.size(); ++i) {
    counting[i] = static_cast<std::uint8_t>(i);
  }
  const std::string bytes = counting_bytes(1000);
  SipHash13Stream stream(counting);
  // Pieces run 1, 4, 13, 40, 60, 59, 56 and stay within 1 to 61. The first cuts fall at offsets 1,
  // 5, 18 and 58, none a multiple of 8, so the stream has to keep part of a word from one update
  // to the next.
  for (std::size_t pos = 0, piece = 1; pos < bytes.size(); pos += piece, piece = piece * 3 % 61 + 1) {
    stream.update(std::string_view(bytes).substr(pos, piece));
  }
  SipHash13Stream moved = std::move(stream);
  // The counting_key value of the length 1000 row in the table above; the two must change
  // together.
  EXPECT_EQ(moved.finish(), 0xd77fd9228db4050aULL);
}

TEST(ConstantTimeEqual, ComparesBytesAndLengths) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  // The explicit length 3 keeps the bytes after the NUL. Built from the bare literal, both strings
  // of the last row would be just "a" and compare equal. The "token " row differs in length only,
  // after an equal prefix.
  const Case cases[] = {
      {"", "", true},
      {"token", "token", true},
      {std::string("a\0b", 3), std::string("a\0b", 3), true},
      {"token", "tokeN", false},
      {"token", "token ", false},
      {"", "x", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(constant_time_equal(c.a, c.b), c.equal);
    // Swapped as well, so that in rows of unequal length the shorter string is tried on both
    // sides.
    EXPECT_EQ(constant_time_equal(c.b, c.a), c.equal);
  }
}

TEST(RandomBytes, FillsEveryByteWithFreshValues) {
  // Both buffers start as zeros, which is what makes an unfilled block recognisable below.
  std::vector<std::uint8_t> first(4096), second(4096);
  // ASSERT, since the comparisons after it mean nothing if no bytes were produced.
  ASSERT_TRUE(random_bytes(first).has_value());
  ASSERT_TRUE(random_bytes(second).has_value());
  EXPECT_NE(first, second);
  // Each 256-byte block is all zero with probability 2^-2048: a block left unfilled shows.
  for (std::size_t block = 0; block < first.size(); block += 256) {
    EXPECT_TRUE(std::any_of(first.begin() + block, first.begin() + block + 256,
                            [](std::uint8_t b) { return b != 0; }));
  }
  // An empty request counts as success, not as an error.
  EXPECT_TRUE(random_bytes({}).has_value());
}

TEST(ToHex, TwoLowerCaseDigitsPerByte) {
  // 0x00 and 0x0f need their leading zero, 0xa0 its trailing one, and 0xa0 and 0xff have the top
  // bit set, where a sign-extended byte would print extra digits.
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff, 0x5c};
  EXPECT_EQ(to_hex(bytes), "000fa0ff5c");
  EXPECT_EQ(to_hex({}), "");
}

}  // namespace
}  // namespace vellumo
